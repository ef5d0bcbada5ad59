#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// Below this mean square (RMS 0.001, about -60 dBFS) a window counts as silence.
constexpr double silenceMeanSquare = 1e-6;
constexpr double smallestDenominator = 1e-9;
// A key maximum within 90 % of the highest one wins, which prefers the fundamental to its
// sub-octaves; below a clarity of 0.6 the window is too aperiodic to call voiced.
constexpr double keyMaximumShare = 0.9;
constexpr double voicedClarity = 0.6;
constexpr double flatParabola = 1e-12;

float square (float x)
{
    return x * x;
}

int smallestPowerOfTwoAtLeast (int value)
{
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}
} // namespace

void PitchDetector::prepare (int newWindowLength, int newMinLag, int newMaxLag)
{
    windowLength = newWindowLength;
    minLag = std::max (2, newMinLag);
    // The NSDF reads window[W - tau] up to tau = maxLag + 1; a window too short for any lag
    // in range leaves maxLag below minLag and is never voiced.
    maxLag = std::min (newMaxLag, windowLength - 2);

    fftSize = smallestPowerOfTwoAtLeast (std::max (2, windowLength + maxLag + 2));
    const int half = fftSize / 2;
    fft.prepare (half);
    spectrum.assign ((size_t)half, {});
    splitCos.resize ((size_t)half / 2 + 1);
    splitSin.resize ((size_t)half / 2 + 1);
    for (int k = 0; 2 * k <= half; ++k)
    {
        const double angle = -twoPi * k / fftSize;
        splitCos[(size_t)k] = (float)std::cos (angle);
        splitSin[(size_t)k] = (float)std::sin (angle);
    }
    nsdf.assign ((size_t)std::max (0, maxLag + 2), 0.0f);
}

bool PitchDetector::detect (const float* window, float& lag, float& clarity)
{
    if (maxLag < minLag)
        return false;

    const double energy = loadWindow (window);
    if (energy / windowLength < silenceMeanSquare)
        return false;

    computeAutocorrelation();
    computeNsdf (window, energy);

    const int firstNonPositive = findFirstNonPositive();
    if (firstNonPositive < 0)
        return false;

    float highest = 0.0f;
    const int count = collectKeyMaxima (firstNonPositive, highest);
    if (count == 0)
        return false;
    return chooseKeyMaximum (count, highest, lag, clarity);
}

// Packs the even samples into the real parts and the odd ones into the imaginary parts.
double PitchDetector::loadWindow (const float* window)
{
    auto* packed = reinterpret_cast<float*> (spectrum.data());
    std::copy (window, window + windowLength, packed);
    std::fill (packed + windowLength, packed + fftSize, 0.0f);

    // Four partial sums keep the additions from waiting on each other.
    double partial[4] = {};
    int i = 0;
    for (; i + 4 <= windowLength; i += 4)
        for (int lane = 0; lane < 4; ++lane)
            partial[lane] += (double)window[i + lane] * (double)window[i + lane];
    for (; i < windowLength; ++i)
        partial[0] += (double)window[i] * (double)window[i];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// The window is real, so its N-point autocorrelation runs through two N/2-point transforms.
// Forward: Z is the transform of the packed samples, and the window's own transform is
// X[k] = E + w O with E = (Z[k] + conj Z[N/2-k]) / 2, O = (Z[k] - conj Z[N/2-k]) / 2i and
// w = exp(-2 pi i k / N). Back: the power P[k] = |X[k]|^2 is real and even, and the N/2-point
// inverse of Y[k] = (P[k] + P[N/2-k]) + i conj(w) (P[k] - P[N/2-k]) is r(2n) + i r(2n+1).
// Bins k and N/2-k share their terms, so each step handles both, in place.
// Leaves N times the autocorrelation r(tau) as the tau-th float of spectrum.
void PitchDetector::computeAutocorrelation()
{
    fft.transform (spectrum.data(), false);
    auto* z = reinterpret_cast<float*> (spectrum.data());
    const int half = fftSize / 2;

    const float first = (z[0] + z[1]) * (z[0] + z[1]);
    const float last = (z[0] - z[1]) * (z[0] - z[1]);
    z[0] = first + last;
    z[1] = first - last;

    for (int k = 1; 2 * k <= half; ++k)
    {
        float* u = z + 2 * k;
        float* v = z + 2 * (half - k);
        const float evenRe = 0.5f * (u[0] + v[0]), evenIm = 0.5f * (u[1] - v[1]);
        const float oddRe = 0.5f * (u[1] + v[1]), oddIm = 0.5f * (v[0] - u[0]);
        const float wr = splitCos[(size_t)k], wi = splitSin[(size_t)k];
        const float turnedRe = wr * oddRe - wi * oddIm;
        const float turnedIm = wr * oddIm + wi * oddRe;

        // w for bin N/2-k is -conj(w), which flips the signs below.
        const float powerLow = square (evenRe + turnedRe) + square (evenIm + turnedIm);
        const float powerHigh = square (evenRe - turnedRe) + square (turnedIm - evenIm);
        const float sum = powerLow + powerHigh;
        const float difference = powerLow - powerHigh;
        u[0] = sum + wi * difference;
        u[1] = wr * difference;
        v[0] = sum - wi * difference;
        v[1] = wr * difference;
    }
    fft.transform (spectrum.data(), true);
}

void PitchDetector::computeNsdf (const float* window, double energy)
{
    const float inverseSize = 1.0f / (float)fftSize;
    const auto* autocorrelation = reinterpret_cast<const float*> (spectrum.data());
    nsdf[0] = 1.0f;
    double m = 2.0 * energy;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        const double tail = window[windowLength - tau];
        const double head = window[tau - 1];
        m -= tail * tail + head * head;
        const float r = autocorrelation[tau] * inverseSize;
        nsdf[(size_t)tau] = m > smallestDenominator ? (float)(2.0 * r / m) : 0.0f;
    }
}

int PitchDetector::findFirstNonPositive() const
{
    for (int tau = 1; tau <= maxLag; ++tau)
        if (nsdf[(size_t)tau] <= 0.0f)
            return tau;
    return -1;
}

int PitchDetector::collectKeyMaxima (int start, float& highest)
{
    int count = 0;
    int tau = start;
    while (tau <= maxLag)
    {
        while (tau <= maxLag && nsdf[(size_t)tau] <= 0.0f)
            ++tau;
        if (tau > maxLag)
            break;

        int best = tau;
        while (tau <= maxLag && nsdf[(size_t)tau] > 0.0f)
        {
            if (nsdf[(size_t)tau] > nsdf[(size_t)best])
                best = tau;
            ++tau;
        }

        const float value = nsdf[(size_t)best];
        const bool isPeak = nsdf[(size_t)best - 1] <= value && value >= nsdf[(size_t)best + 1];
        if (best >= minLag && isPeak && count < maxKeyMaxima)
        {
            keyMaxima[count++] = best;
            if (value > highest)
                highest = value;
        }
    }
    return count;
}

bool PitchDetector::chooseKeyMaximum (int count, float highest, float& lag, float& clarity) const
{
    for (int i = 0; i < count; ++i)
    {
        const auto p = (size_t)keyMaxima[i];
        const float b = nsdf[p];
        if ((double)b < keyMaximumShare * (double)highest)
            continue;

        const float a = nsdf[p - 1];
        const float c = nsdf[p + 1];
        const float den = a - 2.0f * b + c;
        const float delta = std::fabs ((double)den) > flatParabola ? 0.5f * (a - c) / den : 0.0f;
        lag = (float)p + delta;
        clarity = b - 0.25f * (a - c) * delta;
        return (double)clarity > voicedClarity;
    }
    return false;
}
