/*
 * These tests feed known signals to the grain synthesiser and check the delay, the window weights
 * and the pitch of what it lays into the output ring. The harness runs it sample by sample with a
 * pitch marker, while the weight test calls it directly, one grain at a time. In both, synthesis
 * time decides when a grain is due, and each output slot must be cleared after it is read because
 * grains overlap there. The last test checks the series for small window weights against the
 * cosine formula.
 */
#include "VoiceSignals.h"
#include "engine/GrainSynthesiser.h"
#include "engine/HannWindowWeight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voiceSignals;

namespace
{
constexpr double rate = 44100.0;
// Must be a power of two, since masking with ringSize - 1 stands in for the modulo: position 4096
// goes back to slot 0.
constexpr int ringSize = 4096;
constexpr int extraDelay = 430;
constexpr int grainLatency = 1622;

// The engine's per-sample loop around the synthesiser, for one channel: store, place marks,
// lay grains, read and clear the output slot.
struct GrainHarness
{
    std::vector<float> input = std::vector<float> (ringSize, 0.0f);
    std::vector<float> output = std::vector<float> (ringSize, 0.0f);
    PitchMarker marker;
    GrainSynthesiser synthesiser;

    GrainHarness (double period)
    {
        marker.prepare (rate, 538.0, period);
        synthesiser.prepare (rate, extraDelay, grainLatency);
    }

    std::vector<float> run (const std::vector<float>& signal, const GrainRequest& settings)
    {
        std::vector<float> out (signal.size());
        GrainRings rings{input.data(), input.data(), output.data(), ringSize, 1};
        for (int64_t pos = 0; pos < (int64_t)signal.size(); ++pos)
        {
            const auto slot = (size_t)(pos & (ringSize - 1));
            // The sample is stored before marks are placed and grains are laid, so both work on a
            // ring that is filled up to pos.
            input[slot] = signal[(size_t)pos];
            marker.placeMarks (input.data(), ringSize - 1, pos, settings.period, settings.pitchSynchronous,
                               false);
            GrainRequest request = settings;
            request.writePos = pos;
            // A grain at time t is due once pos reaches t + period + 3: with period 200, t = 1000
            // is laid at 1203. Its first output sample lies near t - 200 + 1622 = 2422, well ahead
            // of the slot read next. Each call has to move synthesis time on, or this loop would
            // not end.
            while (synthesiser.getSynthTime() + settings.period + 3.0 <= (double)pos)
                synthesiser.synthesiseGrain (rings, marker, request);
            out[(size_t)pos] = output[slot];
            output[slot] = 0.0f;
        }
        return out;
    }
};

struct NeutralCase
{
    const char* name;
    double period;
    bool pitchSynchronous;
};

TEST (GrainSynthesiser, UnitRatiosReproduceTheInputDelayedByTheLatency)
{
    const NeutralCase cases[] = {
        {"voiced, whole period", 200.0, true},
        {"voiced, fractional period", 187.3, true},
        {"unvoiced 12 ms grains", 221.0, false},
    };
    const int latency = grainLatency + extraDelay;
    for (const auto& c : cases)
    {
        VowelTone tone;
        tone.f0 = rate / c.period;
        auto signal = tone.render (rate, 12000);
        // A steady tone looks the same one period later, so a grain taken a whole period off could
        // pass unnoticed. The noise makes such a slip show.
        const auto noise = whiteNoise (9u, 0.1f, 12000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] += noise[i];

        GrainHarness harness (c.period);
        GrainRequest request;
        request.period = c.period;
        request.pitchSynchronous = c.pitchSynchronous;
        const auto out = harness.run (signal, request);
        // The first 1622 + 430 = 2052 output samples have no input sample to be compared with.
        for (size_t i = (size_t)latency; i < out.size(); ++i)
            ASSERT_NEAR (out[i], signal[i - (size_t)latency], 2e-6f) << c.name << " at " << i;
    }
}

struct WindowCase
{
    const char* name;
    double period;
    bool pitchSynchronous;
};

// Over a constant input every grain sample is its Hann weight times the amplitude, so each
// weight can be compared bit for bit with the window evaluated at that sample.
TEST (GrainSynthesiser, GrainWeightsAreTheHannWindowRoundedToFloat)
{
    const WindowCase cases[] = {
        {"voiced, fractional period", 187.3, true},
        {"voiced, short period", 41.37, true},
        {"voiced, long period", 537.9, true},
        {"unvoiced 12 ms grains", 221.0, false},
    };
    for (const auto& c : cases)
    {
        std::vector<float> input (ringSize, 1.0f);
        std::vector<float> output (ringSize, 0.0f);
        const GrainRings rings{input.data(), input.data(), output.data(), ringSize, 1};
        // This marker is prepared but never sees a signal. The input is constant, so where a grain
        // is read from does not change its samples.
        PitchMarker noMarks;
        noMarks.prepare (rate, 538.0, c.period);
        GrainSynthesiser synthesiser;
        synthesiser.prepare (rate, extraDelay, grainLatency);

        // A voiced grain reaches one period to each side of its centre. An unvoiced one reaches
        // floor(529.2) = 529 samples, whatever the period.
        const double halfLength = c.pitchSynchronous ? c.period : std::floor (0.012 * rate);
        const auto amplitude = (float)(c.pitchSynchronous ? 1.0 : 0.5);
        int mismatches = 0;
        for (int grain = 0; grain < 400; ++grain)
        {
            // Read before the call, because laying the grain moves synthesis time on to the next
            // centre.
            const double centre = synthesiser.getSynthTime();
            GrainRequest request;
            request.period = c.period;
            request.pitchSynchronous = c.pitchSynchronous;
            request.writePos = (int64_t)std::ceil (centre + c.period + 3.0);
            synthesiser.synthesiseGrain (rings, noMarks, request);

            // Visits the whole samples inside the window: centre 1000.5 and half length 187.3 give
            // 814 to 1187.
            for (auto a = (int64_t)std::ceil (centre - halfLength);
                 a <= (int64_t)std::floor (centre + halfLength); ++a)
            {
                const double w = 0.5 + 0.5 * std::cos (((double)a - centre) * 3.141592653589793 / halfLength);
                const size_t slot = (size_t)((a + grainLatency) & (ringSize - 1));
                // The amplitude is 1 or 0.5, so the product adds no rounding of its own and exact
                // comparison is fair.
                if (output[slot] != (float)w * amplitude)
                    ++mismatches;
                // Neighbouring grains overlap, so the slot is emptied to let the next grain be
                // seen alone.
                output[slot] = 0.0f;
            }
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}

TEST (GrainSynthesiser, RaisedPitchSpacesGrainsByThePeriodOverTheRatio)
{
    const double period = 200.0;
    GrainHarness harness (period);
    GrainRequest request;
    request.period = period;
    request.pitchRatio = 1.5;
    request.pitchSynchronous = true;
    VowelTone tone;
    tone.f0 = rate / period;
    const auto signal = tone.render (rate, 16384);
    const auto out = harness.run (signal, request);
    // Grains 200 / 1.5 = 133.3 samples apart should sound at 330.75 Hz; 5 cents there is a little
    // under 1 Hz.
    const double hz = measurePitchHz (out, 8000, 6000, rate, 1.5 * tone.f0);
    EXPECT_NEAR (centsBetween (hz, 1.5 * tone.f0), 0.0, 5.0);
}
} // namespace

// A grain's window weights near its ends come from a series where its error bound allows: each one
// it gives must be the float of the direct formula, and it must give most of the small ones.
TEST (HannWindowWeight, NearTheEndsTheSeriesGivesTheDirectFormulasFloat)
{
    constexpr double pi = 3.141592653589793;
    int small = 0, given = 0;
    for (const double halfLength : {20.0, 37.3, 150.0, 225.41, 538.0, 1100.7, 4321.5})
        for (const double fraction : {0.0, 0.25, 0.5, 0.731, 0.999})
            for (double offset = std::ceil (-halfLength) - fraction; offset <= halfLength; offset += 1.0)
            {
                const auto direct = (float)(0.5 + 0.5 * std::cos (offset * pi / halfLength));
                float weight = -1.0f;
                if (hannWindow::weightNearEnds (offset, halfLength, weight))
                {
                    ++given;
                    ASSERT_EQ (weight, direct) << "offset " << offset << " of " << halfLength;
                }
                // Only offsets inside the window count, though the loop starts up to a sample
                // before it. For a half length of 538, weights below 1e-3 lie within about 11
                // samples of either end.
                if (std::fabs (offset) <= halfLength && direct < 1e-3f)
                    ++small;
            }
    // Without a minimum count, the share checked next could be met by a handful of weights, or by
    // none.
    EXPECT_GT (small, 500);
    EXPECT_GE (given, small * 9 / 10);
}
