#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ToneSignals.h"

// Deterministic voice-like signals and independent measurements for the shifter tests.
namespace voiceSignals
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline double noteToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}
inline double hzToNote (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

struct Formant
{
    double hz;
    double width;
    double gain;
};

// A sung vowel: harmonics of f0 under a spectral envelope of Gaussian formants on a low floor.
// `vibratoCents` and `vibratoHz` modulate f0 slowly; harmonic phases follow the modulated f0.
// A glottal-like source tilts the harmonics down by `tiltDbPerOctave`; breathy phonation lifts
// the first harmonic to `firstOverSecondDb` above the second. `jitter` moves f0 afresh in every
// period by up to that fraction, as a real voice's periods differ.
struct VowelTone
{
    double f0 = 220.0;
    float amplitude = 0.3f;
    double vibratoCents = 0.0;
    double vibratoHz = 0.0;
    std::vector<Formant> formants{{700.0, 130.0, 1.0}, {1200.0, 170.0, 0.6}, {2600.0, 250.0, 0.25}};
    double floor = 0.05;
    double tiltDbPerOctave = 0.0;
    std::optional<double> firstOverSecondDb;
    double jitter = 0.0;

    double envelope (double hz) const
    {
        double e = floor;
        for (const auto& f : formants)
            e += f.gain * std::exp (-0.5 * std::pow ((hz - f.hz) / f.width, 2.0));
        return e;
    }

    std::vector<float> render (double sampleRate, int length) const
    {
        std::vector<double> out ((size_t)length, 0.0);
        const int harmonics = (int)std::min (40.0, 0.45 * sampleRate / (f0 * 1.06));
        std::vector<double> gains ((size_t)harmonics + 1);
        double norm = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            gains[(size_t)h] = envelope (h * f0) * std::pow (10.0, tiltDbPerOctave * std::log2 (h) / 20.0);
        if (firstOverSecondDb && harmonics >= 2)
            gains[1] = gains[2] * std::pow (10.0, *firstOverSecondDb / 20.0);
        for (int h = 1; h <= harmonics; ++h)
            norm += gains[(size_t)h];
        double phase = 0.0, periodEnd = twoPi, deviation = 0.0;
        uint32_t seed = 7u;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            if (phase >= periodEnd)
            {
                periodEnd += twoPi;
                seed = seed * 1664525u + 1013904223u;
                deviation = jitter * ((double)(seed >> 8) / 8388608.0 - 1.0);
            }
            const double hz = f0 * (1.0 + deviation) *
                              std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * vibratoHz * t));
            double v = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                v += gains[(size_t)h] * std::sin (h * phase + 0.7 * h);
            out[(size_t)i] = v / norm;
            phase += twoPi * hz / sampleRate;
        }
        double peak = 1e-12;
        for (double v : out)
            peak = std::max (peak, std::fabs (v));
        std::vector<float> result ((size_t)length);
        for (int i = 0; i < length; ++i)
            result[(size_t)i] = (float)(amplitude * out[(size_t)i] / peak);
        return result;
    }
};

using toneSignals::whiteNoise;

// The normalised autocorrelation of x[start, start + n) with itself `lag` samples later.
inline double normalisedCorrelation (const std::vector<float>& x, int start, int n, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double a = x[(size_t)(start + i)], b = x[(size_t)(start + i + lag)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt (xx * yy + 1e-30);
}

// The frequency of lag `best` in r, refined by a parabola through it and its neighbours.
inline double refinedLagHz (const std::vector<double>& r, int best, double sampleRate)
{
    const double a = r[(size_t)best - 1], b = r[(size_t)best], c = r[(size_t)best + 1];
    const double den = a - 2.0 * b + c;
    const double offset = std::fabs (den) > 1e-12 ? 0.5 * (a - c) / den : 0.0;
    return sampleRate / (best + offset);
}

// Fundamental of x[start, start + length) by normalised autocorrelation, searched within
// [expectedHz / 1.25, expectedHz * 1.25] and refined by a parabola through the peak.
inline double measurePitchHz (const std::vector<float>& x, int start, int length, double sampleRate,
                              double expectedHz)
{
    const int minLag = (int)std::floor (sampleRate / (expectedHz * 1.25));
    const int maxLag = (int)std::ceil (sampleRate / (expectedHz / 1.25));
    const int n = length - maxLag - 1;
    std::vector<double> r ((size_t)(maxLag + 2));
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        r[(size_t)lag] = normalisedCorrelation (x, start, n, lag);
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[(size_t)lag] > r[(size_t)best])
            best = lag;
    return refinedLagHz (r, best, sampleRate);
}

// Power-weighted mean frequency of the harmonics of f0 between loHz and hiHz, each measured
// by a Hann-windowed single-bin transform over x[start, start + length).
inline double harmonicCentroidHz (const std::vector<float>& x, int start, int length, double sampleRate,
                                  double f0, double loHz, double hiHz)
{
    double weighted = 0.0, total = 0.0;
    for (int h = (int)std::ceil (loHz / f0); h * f0 <= hiHz; ++h)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (twoPi * i / length);
            const double phase = twoPi * h * f0 * i / sampleRate;
            re += w * x[(size_t)(start + i)] * std::cos (phase);
            im += w * x[(size_t)(start + i)] * std::sin (phase);
        }
        const double power = re * re + im * im;
        weighted += power * h * f0;
        total += power;
    }
    return weighted / total;
}

// The pitch of the 40 ms frame centred at `centre` as a listener's tracker sees it: the lag of
// the strongest normalised autocorrelation between floorHz and ceilingHz, shorter lags favoured
// by 0.01 per octave, refined by a parabola; 0 when no lag reaches 0.45 (unvoiced).
inline double framePitchHz (const std::vector<float>& x, int centre, double sampleRate, double floorHz = 75.0,
                            double ceilingHz = 600.0)
{
    const int minLag = (int)std::floor (sampleRate / ceilingHz);
    const int maxLag = (int)std::ceil (sampleRate / floorHz);
    const int n = (int)(0.04 * sampleRate);
    const int start = centre - (n + maxLag) / 2;
    if (start < 0 || start + n + maxLag + 1 >= (int)x.size())
        return 0.0;
    std::vector<double> r ((size_t)maxLag + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        r[(size_t)lag] = normalisedCorrelation (x, start, n, lag);
    int best = -1;
    double bestScore = -1e9;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double score = r[(size_t)lag] - 0.01 * std::log2 (floorHz * lag / sampleRate);
        if (r[(size_t)lag] >= r[(size_t)lag - 1] && r[(size_t)lag] >= r[(size_t)lag + 1] && score > bestScore)
        {
            best = lag;
            bestScore = score;
        }
    }
    if (best < 0 || r[(size_t)best] < 0.45)
        return 0.0;
    return refinedLagHz (r, best, sampleRate);
}

// The amplitude of the component of x at hz over x[start, start + length), Hann-windowed.
inline double componentAmplitude (const std::vector<float>& x, int start, int length, double sampleRate,
                                  double hz)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * i / length);
        const double phase = twoPi * hz * i / sampleRate;
        re += w * x[(size_t)(start + i)] * std::cos (phase);
        im += w * x[(size_t)(start + i)] * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double rmsOf (const std::vector<float>& x, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double)x[(size_t)i] * x[(size_t)i];
    return std::sqrt (sum / length);
}

inline double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}
} // namespace voiceSignals
