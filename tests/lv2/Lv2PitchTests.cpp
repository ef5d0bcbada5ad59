// The pitch an LV2 host hears when it sets the PITCH port, measured in the test itself.
#include "Lv2TestSupport.h"
#include "engine/ToneSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lv2Test;

namespace
{
// Pitch by normalised autocorrelation over `length` samples from `from`: the shortest lag whose peak comes
// close to the best one (so a period is never taken for two), refined by a parabola through its neighbours.
double measuredPitchHz (const std::vector<float>& signal, size_t from, size_t length)
{
    const int shortestLag = (int)(sampleRate / 1000.0), longestLag = (int)(sampleRate / 70.0);
    std::vector<double> correlation ((size_t)longestLag + 2, 0.0);
    for (int lag = shortestLag - 1; lag <= longestLag + 1; ++lag)
    {
        double product = 0.0, energyA = 0.0, energyB = 0.0;
        for (size_t i = from; i < from + length; ++i)
        {
            const double a = signal[i], b = signal[i + (size_t)lag];
            product += a * b;
            energyA += a * a;
            energyB += b * b;
        }
        correlation[(size_t)lag] = product / std::sqrt (energyA * energyB + 1e-20);
    }
    const double best = *std::max_element (correlation.begin() + shortestLag, correlation.end() - 1);
    for (int lag = shortestLag; lag <= longestLag; ++lag)
    {
        const double before = correlation[(size_t)lag - 1], here = correlation[(size_t)lag],
                     after = correlation[(size_t)lag + 1];
        if (here < 0.9 * best || here < before || here < after)
            continue;
        const double bend = before - 2.0 * here + after;
        const double offset = bend != 0.0 ? 0.5 * (before - after) / bend : 0.0;
        return sampleRate / (lag + offset);
    }
    return 0.0;
}

double centsBetween (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

constexpr double sungHz = 196.0;

// The cents by which the output of a rendered tone misses a shift of `semitones`.
double centsOffShift (const Lv2Host::Stereo& output, double semitones)
{
    const size_t from = (size_t)(sampleRate * 0.6), length = 4096;
    const double expectedHz = sungHz * std::pow (2.0, semitones / 12.0);
    return std::fmax (std::fabs (centsBetween (measuredPitchHz (output.left, from, length), expectedHz)),
                      std::fabs (centsBetween (measuredPitchHz (output.right, from, length), expectedHz)));
}

const std::vector<float> tone = toneSignals::vowel (sampleRate, sungHz, 0.5f, (int)sampleRate);
} // namespace

TEST (Lv2Pitch, PitchSevenRaisesAHarmonicToneSevenSemitones)
{
    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
    ASSERT_TRUE (host.isReady());
    ASSERT_NEAR (centsBetween (measuredPitchHz (tone, (size_t)(sampleRate * 0.6), 4096), sungHz), 0.0, 1.0);

    host.setControl ("pitch", 7.0f);
    EXPECT_LT (centsOffShift (host.process ({tone, tone}, maxBlockLength), 7.0), 10.0);
}

// A host that keeps one instance for several renders (Audacity does) writes each render's values
// into a new array of ports and activates the instance again: every render plays its own values,
// also after a preset applied through the ports.
TEST (Lv2Pitch, EachActivationPlaysTheValuesItsPortsHold)
{
    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
    ASSERT_TRUE (host.isReady());
    ASSERT_TRUE (host.applyPreset ("VOICE UP"));
    EXPECT_LT (centsOffShift (host.process ({tone, tone}, maxBlockLength), 4.0), 10.0);

    for (const float semitones : {7.0f, -5.0f, -5.0f, 0.0f})
    {
        SCOPED_TRACE (semitones);
        host.deactivateAndReconnectControls();
        host.setControl ("pitch", semitones);
        host.setControl ("formant", 0.0f);
        host.activate();
        EXPECT_LT (centsOffShift (host.process ({tone, tone}, maxBlockLength), semitones), 10.0);
    }
}
