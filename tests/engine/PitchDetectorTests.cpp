/*
 * Checks pitch detection one window at a time: each test turns a sample rate into a window length
 * and lag range, prepares a detector, synthesises a window and reads back voicing, lag and
 * clarity. The window must have the length given to prepare, because detect receives only a
 * pointer. Two tables cover voiced and unvoiced signals; the other tests compare the lag and
 * clarity with a directly summed NSDF and sweep pitches beyond the range.
 */
#include "ToneSignals.h"
#include "engine/PitchDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace toneSignals;

struct DetectorConfig
{
    int windowLength;
    int minLag;
    int maxLag;
};

DetectorConfig configFor (double sampleRate)
{
    // The window spans 2.4 periods of 82 Hz, so even the longest lag leaves over half of it
    // overlapping. At 44100 Hz this gives 1290 samples and lags 40 to 538.
    return {(int)(sampleRate / 82.0 * 2.4), std::max (2, (int)(sampleRate / 1100.0)),
            (int)std::ceil (sampleRate / 82.0)};
}

enum class Shape
{
    sine,
    vowel,
    square,
    clipped
};

std::vector<float> makeTone (Shape shape, double sampleRate, double hz, float amplitude, int length)
{
    switch (shape)
    {
    case Shape::vowel:
        return vowel (sampleRate, hz, amplitude, length);
    case Shape::square:
    {
        // Only the sign of this sine survives, so its unit amplitude does not matter; a zero
        // sample counts as positive.
        auto x = sine (sampleRate, hz, 1.0f, length, 0.3);
        for (auto& v : x)
            v = v >= 0.0f ? amplitude : -amplitude;
        return x;
    }
    case Shape::clipped:
    {
        // At four times the limit the sine reaches the clamp about 14.5 degrees into each half
        // cycle, so most of the wave is flat.
        auto x = sine (sampleRate, hz, 4.0f * amplitude, length, 0.3);
        for (auto& v : x)
            v = std::clamp (v, -amplitude, amplitude);
        return x;
    }
    case Shape::sine:
        break;
    }
    return sine (sampleRate, hz, amplitude, length, 0.3);
}

struct ToneCase
{
    const char* name;
    Shape shape;
    double sampleRate;
    double hz;
    double dbfs; // peak level
    bool voiced;
    // Ignored when voiced is false, as is the tolerance; such rows hold 0.
    double lag; // expected period in samples when voiced
    double lagTolerance;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const ToneCase& c)
{
    return out << c.name;
}

class DetectorTones : public testing::TestWithParam<ToneCase>
{
};

TEST_P (DetectorTones, ReportsVoicingAndPeriod)
{
    const auto& c = GetParam();
    const auto config = configFor (c.sampleRate);
    PitchDetector detector;
    detector.prepare (config.windowLength, config.minLag, config.maxLag);
    const auto window = makeTone (c.shape, c.sampleRate, c.hz, dbToGain (c.dbfs), config.windowLength);

    // Neither start value can pass the checks below, so a detector that returns true without
    // writing its results fails.
    float lag = -1.0f;
    float clarity = -1.0f;
    ASSERT_EQ (detector.detect (window.data(), lag, clarity), c.voiced);
    if (c.voiced)
    {
        EXPECT_NEAR (lag, c.lag, c.lagTolerance);
        EXPECT_GT (clarity, 0.9f);
        // An NSDF value cannot exceed 1, but the parabola through its samples and float rounding
        // can overshoot slightly.
        EXPECT_LE (clarity, 1.001f);
    }
}

// Expected lags are sampleRate / hz, except at 1200 Hz: that period of 36.75 samples is below the
// shortest lag of 40, so two periods, 73.5, are expected. At 70 Hz the period of 630 samples
// exceeds the longest lag of 538, hence unvoiced.
INSTANTIATE_TEST_SUITE_P (
    Table, DetectorTones,
    testing::Values (
        ToneCase{"A3At44k", Shape::sine, 44100.0, 220.0, -20.0, true, 200.4545, 0.05},
        ToneCase{"A3At48k", Shape::sine, 48000.0, 220.0, -20.0, true, 218.1818, 0.05},
        ToneCase{"A3At96k", Shape::sine, 96000.0, 220.0, -20.0, true, 436.3636, 0.05},
        ToneCase{"Sine1000Hz", Shape::sine, 44100.0, 1000.0, -20.0, true, 44.1, 0.05},
        ToneCase{"Sine1200HzReadsAnOctaveLow", Shape::sine, 44100.0, 1200.0, -20.0, true, 73.5, 0.1},
        ToneCase{"Sine70HzBelowRange", Shape::sine, 44100.0, 70.0, -20.0, false, 0.0, 0.0},
        ToneCase{"LowVoiceAt96k", Shape::sine, 96000.0, 90.0, -6.0, true, 1066.667, 0.2},
        ToneCase{"VowelAtItsFundamental", Shape::vowel, 44100.0, 147.0, -6.0, true, 300.0, 0.3},
        ToneCase{"HighVowelAt48k", Shape::vowel, 48000.0, 392.0, -6.0, true, 122.449, 0.2},
        ToneCase{"SquareAtItsFundamental", Shape::square, 44100.0, 220.0, -6.0, true, 200.4545, 0.3},
        ToneCase{"ClippedAtItsFundamental", Shape::clipped, 44100.0, 220.0, 0.0, true, 200.4545, 0.3}),
    [] (const testing::TestParamInfo<ToneCase>& info) { return std::string (info.param.name); });

TEST (PitchDetector, A3SineGivesNoteA3WithClarityNearOne)
{
    const auto config = configFor (44100.0);
    PitchDetector detector;
    detector.prepare (config.windowLength, config.minLag, config.maxLag);
    EXPECT_EQ (detector.getWindowLength(), 1290);
    // 2048 points leave 758 beyond the window, more than the longest lag of 538, so a circular
    // correlation would not wrap at the lags searched.
    EXPECT_EQ (detector.getFftSize(), 2048);
    const auto window = sine (44100.0, 220.0, dbToGain (-20.0), config.windowLength);
    float lag = 0.0f;
    float clarity = 0.0f;
    ASSERT_TRUE (detector.detect (window.data(), lag, clarity));
    EXPECT_NEAR (12.0 * std::log2 (44100.0 / lag / 440.0) + 69.0, 57.0, 0.01);
    EXPECT_GT (clarity, 0.99f);
}

// The NSDF values around the chosen lag, summed directly in double, give the same parabola.
TEST (PitchDetector, ChosenPeakMatchesTheDirectlySummedNsdf)
{
    const auto config = configFor (44100.0);
    PitchDetector detector;
    detector.prepare (config.windowLength, config.minLag, config.maxLag);
    // The period is about 254.9 samples; the noise keeps the peak from being an ideal, symmetric
    // one.
    auto window = vowel (44100.0, 173.0, 0.5f, config.windowLength);
    const auto noise = whiteNoise (3u, 0.05f, config.windowLength);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] += noise[i];

    float lag = 0.0f;
    float clarity = 0.0f;
    ASSERT_TRUE (detector.detect (window.data(), lag, clarity));

    // Both sums cover only the pairs that overlap at tau, so the normalisation shrinks along with
    // the correlation.
    auto directNsdf = [&] (int tau)
    {
        double r = 0.0;
        double m = 0.0;
        for (int i = 0; i + tau < config.windowLength; ++i)
        {
            r += (double)window[(size_t)i] * window[(size_t)(i + tau)];
            m += (double)window[(size_t)i] * window[(size_t)i] +
                 (double)window[(size_t)(i + tau)] * window[(size_t)(i + tau)];
        }
        return 2.0 * r / m;
    };
    const int p = (int)std::lround (lag);
    const double a = directNsdf (p - 1);
    const double b = directNsdf (p);
    const double c = directNsdf (p + 1);
    // The vertex leans towards the higher neighbour: a = 0.90, b = 0.98, c = 0.94 give delta =
    // 0.167 and a peak of 0.9817.
    const double delta = 0.5 * (a - c) / (a - 2.0 * b + c);
    EXPECT_NEAR (lag, p + delta, 1e-3);
    EXPECT_NEAR (clarity, b - 0.25 * (a - c) * delta, 1e-4);
}

struct UnvoicedCase
{
    const char* name;
    // A plain function pointer suffices because the table's lambdas capture nothing; the length is
    // known only once the test has its config.
    std::vector<float> (*make) (int length);
};

std::ostream& operator<< (std::ostream& out, const UnvoicedCase& c)
{
    return out << c.name;
}

class DetectorUnvoiced : public testing::TestWithParam<UnvoicedCase>
{
};

TEST_P (DetectorUnvoiced, LeavesLagAndClarityAlone)
{
    const auto config = configFor (44100.0);
    PitchDetector detector;
    detector.prepare (config.windowLength, config.minLag, config.maxLag);
    const auto window = GetParam().make (config.windowLength);
    // Finite start values mean that a NaN or infinity found afterwards came from the detector.
    float lag = 123.0f;
    float clarity = 0.5f;
    const bool voiced = detector.detect (window.data(), lag, clarity);
    EXPECT_FALSE (voiced);
    EXPECT_TRUE (std::isfinite (lag));
    EXPECT_TRUE (std::isfinite (clarity));
    EXPECT_LE (clarity, 0.6f);
}

// The quiet sine is perfectly periodic, so only its level can make it unvoiced; the root of 2
// turns RMS into peak. Constant DC correlates fully at every lag, so high correlation alone must
// not count as voice.
INSTANTIATE_TEST_SUITE_P (
    Table, DetectorUnvoiced,
    testing::Values (UnvoicedCase{"Silence", [] (int n) { return std::vector<float> ((size_t)n, 0.0f); }},
                     UnvoicedCase{"SineAtMinus70DbRms", [] (int n)
                                  { return sine (44100.0, 220.0, dbToGain (-70.0) * std::sqrt (2.0f), n); }},
                     UnvoicedCase{"WhiteNoise", [] (int n) { return whiteNoise (12345u, 0.5f, n); }},
                     UnvoicedCase{"FullScaleDc", [] (int n) { return std::vector<float> ((size_t)n, 1.0f); }},
                     UnvoicedCase{"NotANumber",
                                  [] (int n) { return std::vector<float> ((size_t)n, std::nanf ("")); }}),
    [] (const testing::TestParamInfo<UnvoicedCase>& info) { return std::string (info.param.name); });

// Above 1100 Hz the lobes crowd in; past about 6 kHz more than 64 key maxima fit below maxLag.
TEST (PitchDetector, PeriodicSignalsOfAnyPitchGiveLagsInRange)
{
    const auto config = configFor (44100.0);
    PitchDetector detector;
    detector.prepare (config.windowLength, config.minLag, config.maxLag);
    // Steps of 13 percent give 46 pitches, from below the 82 Hz limit to far above 1100 Hz. Either
    // voicing result is accepted; only reported lags are checked.
    for (double hz = 60.0; hz < 16000.0; hz *= 1.13)
        for (const Shape shape : {Shape::sine, Shape::square, Shape::clipped})
        {
            const auto window = makeTone (shape, 44100.0, hz, 1.0f, config.windowLength);
            float lag = 0.0f;
            float clarity = 0.0f;
            if (detector.detect (window.data(), lag, clarity))
            {
                // The half sample allows for interpolation around a whole lag at the edge of the
                // range, so 39.5 to 538.5 passes.
                EXPECT_GE (lag, config.minLag - 0.5f) << hz;
                EXPECT_LE (lag, config.maxLag + 0.5f) << hz;
                EXPECT_TRUE (std::isfinite (clarity)) << hz;
            }
        }
}
} // namespace
