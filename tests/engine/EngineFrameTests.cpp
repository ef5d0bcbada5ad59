/*
 * Checks what surrounds the pitch shifter in the engine: the latency, the dry path, mix and output
 * gain, bypass, drive and the handling of blocks. A test prepares a fresh engine and passes
 * channel pointers and settings to process, which overwrites the samples with output delayed by
 * the latency that prepare returned. Neutral settings reduce this to a pure delay, so several
 * checks can ask for exact equality. Ramps and fades run on across calls, so tests of a change
 * first let the engine settle under one set of settings and then switch to another.
 */
#include "engine/VoiceEngine.h"
#include "support/AllocationCounter.h"
#include "support/ReadableCaseName.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

// One row of the configuration table: the latency, hop and window, in samples, that prepare must
// choose for a sample rate.
struct RateCase
{
    double sampleRate;
    int latency;
    int hop;
    int window;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const RateCase& c)
{
    return out << c.sampleRate << " Hz";
}

class EngineConfiguration : public testing::TestWithParam<RateCase>
{
};

TEST_P (EngineConfiguration, PrepareFollowsTheConfigurationTable)
{
    const auto& c = GetParam();
    VoiceEngine engine;
    EXPECT_EQ (engine.prepare (c.sampleRate, 2), c.latency);
    EXPECT_EQ (engine.getLatencySamples(), c.latency);
    EXPECT_EQ (engine.getHopSize(), c.hop);
    EXPECT_EQ (engine.getWindowLength(), c.window);
}

// The sizes follow the rate so that their durations hold: 2052 samples at 44100 Hz and 4457 at
// 96000 Hz are both about 46.5 ms, and the windows all last about 29 ms. The hop is about 2.9 ms
// except at 8000 Hz, where scaling would give 23 samples but 32 are expected.
INSTANTIATE_TEST_SUITE_P (Rates, EngineConfiguration,
                          testing::Values (RateCase{44100.0, 2052, 128, 1290},
                                           RateCase{48000.0, 2234, 139, 1404},
                                           RateCase{96000.0, 4457, 279, 2809},
                                           RateCase{8000.0, 380, 32, 234}),
                          ReadableCaseName());

// A voiced-like test signal: a few harmonics of a 196 Hz note.
std::vector<float> voiceSignal (int length, double sampleRate = rate)
{
    std::vector<float> s ((size_t)length);
    for (int i = 0; i < length; ++i)
    {
        // The phase counts from sample zero, so equal arguments give equal samples and a test can
        // build the signal again to compare. The three amplitudes add up to 0.53, which keeps the
        // signal well below full scale.
        const double t = 2.0 * M_PI * 196.0 * i / sampleRate;
        s[(size_t)i] =
            (float)(0.3 * std::sin (t) + 0.15 * std::sin (2 * t + 0.3) + 0.08 * std::sin (3 * t + 1.1));
    }
    return s;
}

// Runs one channel through a fresh engine in blocks of the given size.
std::vector<float> runMono (const std::vector<float>& input, const VoiceSettings& settings,
                            int blockSize = 512)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    std::vector<float> out = input;
    for (size_t start = 0; start < out.size(); start += (size_t)blockSize)
    {
        float* ch[] = {out.data() + start};
        // The last block may be shorter, so the count is cut to what is left and the engine does
        // not run past the end of the buffer.
        engine.process (ch, 1, (int)std::min ((size_t)blockSize, out.size() - start), settings);
    }
    return out;
}

TEST (EngineFrame, ConstructedEngineReportsNoLatency)
{
    // Nothing is prepared here: the getters must give usable values before the first prepare.
    VoiceEngine engine;
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_FALSE (engine.pitchPresent.load());
}

TEST (EngineFrame, NeutralSettingsDelayTheInputExactlyByTheLatency)
{
    for (double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        VoiceEngine engine;
        const int latency = engine.prepare (sampleRate, 2);
        const int total = latency + 3000;
        const auto left = voiceSignal (total, sampleRate);
        std::vector<float> right (left.size());
        for (size_t i = 0; i < right.size(); ++i)
            right[i] = -0.5f * left[i] + 0.01f;
        // The right channel is inverted, halved and offset, so swapped channels, a copied channel
        // or a removed offset would all show.
        auto outL = left, outR = right;
        float* ch[] = {outL.data(), outR.data()};
        engine.process (ch, 2, total, neutralVoiceSettings);
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (outL[(size_t)i], 0.0f);
        // Input sample 0 comes out at index latency. The comparison is exact, so neutral settings
        // may not even round a sample.
        for (int i = latency; i < total; ++i)
        {
            ASSERT_EQ (outL[(size_t)i], left[(size_t)(i - latency)]) << sampleRate << " " << i;
            ASSERT_EQ (outR[(size_t)i], right[(size_t)(i - latency)]) << sampleRate << " " << i;
        }
    }
}

TEST (EngineFrame, MixZeroGivesTheDelayedDryTimesTheGain)
{
    VoiceSettings settings;
    settings.pitch = 7.0f;
    settings.mix = 0.0f;
    settings.outputDb = -6.0f;
    const auto in = voiceSignal (8000);
    const auto out = runMono (in, settings);
    // Computed in float because the comparison below is exact: a gain worked out in double could
    // differ in its last bit. -6 dB is a factor of about 0.501.
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 2052; i < 8000; ++i)
        ASSERT_EQ (out[(size_t)i], in[(size_t)(i - 2052)] * gain) << i;
    for (int i = 0; i < 2052; ++i)
        ASSERT_EQ (out[(size_t)i], 0.0f) << "the undelayed input leaked at " << i;
}

TEST (EngineFrame, OutputGainRampsWithTwentyMillisecondTimeConstant)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    // Longer than the latency of 2052 samples, so the constant 0.25 has reached the output and
    // dividing the next block by 0.25 reads the gain directly.
    const int settle = 4000;
    std::vector<float> block ((size_t)settle, 0.25f);
    float* ch[] = {block.data()};
    engine.process (ch, 1, settle, neutralVoiceSettings);

    VoiceSettings louder;
    louder.outputDb = 12.0f;
    const int length = 882; // 20 ms
    std::vector<float> ramp ((size_t)length, 0.25f);
    float* rampCh[] = {ramp.data()};
    engine.process (rampCh, 1, length, louder);

    const double target = std::pow (10.0, 12.0 / 20.0);
    // The share of the remaining distance that is left after one sample, exp (-1/882) or about
    // 0.99887. From gain 1 towards 3.981 the first sample is at about 1.003, and the 882nd, one
    // time constant later, at about 2.884.
    const double a = std::exp (-1.0 / (0.02 * rate));
    EXPECT_NEAR (ramp[0] / 0.25, target + (1.0 - target) * a, 1e-4) << "no jump in one step";
    EXPECT_NEAR (ramp[(size_t)length - 1] / 0.25, target + (1.0 - target) * std::exp (-1.0), 2e-3);
}

// Mix does not touch the shifter, so a run at MIX 100 % gives the wet voice and one at 0 % the dry
// one: stepped from 100 to 0, the output must glide from the first to the second.
TEST (EngineFrame, MixStepRampsWithTwentyMillisecondTimeConstant)
{
    const int settle = 8000; // past the latency, with the shifted voice playing
    const int length = 882;  // 20 ms
    const auto in = voiceSignal (settle + length);
    VoiceSettings wetOnly;
    wetOnly.pitch = 7.0f;
    VoiceSettings dryOnly = wetOnly;
    dryOnly.mix = 0.0f;

    // Processes the whole signal in a fresh engine, changing the settings at sample settle, and
    // returns only the samples after the change. The three runs share their input and shifter
    // settings, so they differ in the mix alone.
    auto runStepped = [&] (const VoiceSettings& first, const VoiceSettings& second)
    {
        VoiceEngine engine;
        engine.prepare (rate, 1);
        auto out = in;
        float* before[] = {out.data()};
        engine.process (before, 1, settle, first);
        float* after[] = {out.data() + settle};
        engine.process (after, 1, length, second);
        return std::vector<float> (out.begin() + settle, out.end());
    };
    const auto wet = runStepped (wetOnly, wetOnly);
    const auto dry = runStepped (dryOnly, dryOnly);
    const auto stepped = runStepped (wetOnly, dryOnly);

    const double a = std::exp (-1.0 / (0.02 * rate));
    double largestDifference = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const auto i = (size_t)k;
        // The first sample after the change has already taken one step, hence k + 1. At k = 881
        // the wet share is down to exp (-1), about 0.37.
        const double mix = std::pow (a, k + 1);
        ASSERT_NEAR (stepped[i], dry[i] + (wet[i] - dry[i]) * mix, 1e-4) << "sample " << k << " of the glide";
        largestDifference = std::max (largestDifference, (double)std::fabs (wet[i] - dry[i]));
    }
    // Were wet and dry almost equal, the comparison above would pass for any mix curve.
    EXPECT_GT (largestDifference, 0.05) << "wet and dry must differ for the glide to show";
}

// Nothing has played before the first block, so there is no old value to glide from. A ramp from
// other starting values would miss the exact gain from the first sample on.
TEST (EngineFrame, FirstBlockStartsMixAndGainAtTheirTargets)
{
    VoiceSettings settings;
    settings.outputDb = -12.0f;
    settings.mix = 0.5f;
    const auto in = voiceSignal (4000);
    const auto out = runMono (in, settings);
    const float gain = std::pow (10.0f, -12.0f / 20.0f);
    // Neutral settings keep the shifter silent, so wet and dry are both the delayed input.
    for (int i = 2052; i < 4000; ++i)
        ASSERT_FLOAT_EQ (out[(size_t)i], in[(size_t)(i - 2052)] * gain) << i;
}

TEST (EngineFrame, BypassFadesTheShifterOutAndReachesExactlyZero)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    VoiceSettings shifted;
    shifted.pitch = 5.0f;
    auto in = voiceSignal (20000);
    float* ch[] = {in.data()};
    engine.process (ch, 1, 20000, shifted);
    EXPECT_GT (engine.getWetAmount(), 0.999f);

    // Blocks of one sample let the loop stop at the very sample where the wet amount reaches zero.
    // The limit of 20000 ends the test if it never does.
    std::vector<float> silence (1, 0.0f);
    float* one[] = {silence.data()};
    int samples = 0;
    while (engine.getWetAmount() > 0.0f && samples < 20000)
    {
        engine.process (one, 1, 1, neutralVoiceSettings);
        ++samples;
    }
    EXPECT_EQ (engine.getWetAmount(), 0.0f);
    // 0.184 s is about 8114 samples. An exponential with a time constant of 20 ms is down to about
    // 0.0001 by then, and the fade must end at exactly zero instead of creeping on.
    EXPECT_NEAR (samples / rate, 0.184, 0.003);
}

TEST (EngineFrame, OneSampleBlocksEqualLargeBlocks)
{
    VoiceSettings settings;
    settings.pitch = 5.0f;
    settings.drive = 0.3f;
    settings.mix = 0.8f;
    // The same input is cut into blocks of 512, 1 and 77 samples. Exact equality means that no
    // smoothing, grain or drive state may depend on where a block begins.
    const auto in = voiceSignal (9000);
    const auto large = runMono (in, settings, 512);
    const auto single = runMono (in, settings, 1);
    const auto odd = runMono (in, settings, 77);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ (single[i], large[i]) << i;
        ASSERT_EQ (odd[i], large[i]) << i;
    }
}

TEST (EngineFrame, DriveZeroLeavesTheDcBlockerAtRest)
{
    VoiceSettings driven;
    driven.drive = 0.6f;
    VoiceSettings clean;
    // The drive fades out within 0.19 s; six blocks of 2048 are 0.28 s.
    constexpr int cleanBlocks = 6;
    const auto in = voiceSignal ((cleanBlocks + 2) * 2048);

    // Block 0 runs with the given settings, blocks 1 to 6 without drive and block 7 with drive,
    // and only block 7 is returned. Two runs therefore differ only in block 0, and any state that
    // outlived the clean blocks would show once drive is back.
    auto run = [&] (const VoiceSettings& first)
    {
        VoiceEngine engine;
        engine.prepare (rate, 1);
        auto out = in;
        for (int b = 0; b < cleanBlocks + 2; ++b)
        {
            float* ch[] = {out.data() + b * 2048};
            engine.process (ch, 1, 2048, b == 0 ? first : b <= cleanBlocks ? clean : driven);
        }
        return std::vector<float> (out.end() - 2048, out.end());
    };
    // Whatever ran before, drive 0 leaves the stage as if drive had never been on.
    EXPECT_EQ (run (driven), run (clean));
}

TEST (EngineFrame, DriveOutputStaysBoundedAndCentred)
{
    VoiceSettings settings;
    settings.drive = 1.0f;
    const auto out = runMono (voiceSignal (44100), settings);
    double sum = 0.0;
    // Starts after the latency, because the leading zeros would pull the mean towards zero and
    // hide part of an offset.
    for (size_t i = 2052; i < out.size(); ++i)
    {
        ASSERT_LE (std::fabs (out[i]), 2.5f);
        sum += out[i];
    }
    EXPECT_NEAR (sum / (double)(out.size() - 2052), 0.0, 0.01);
}

TEST (EngineFrame, NonFiniteInputIsTreatedAsSilence)
{
    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto clean = voiceSignal (12000);
    auto in = clean;
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[1001] = std::numeric_limits<float>::infinity();
    in[1002] = -std::numeric_limits<float>::infinity();
    auto out = in;
    float* ch[] = {out.data()};
    engine.process (ch, 1, (int)out.size(), neutralVoiceSettings);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out[i])) << i;
    // The last bad sample, input 1002, comes out at latency + 1002. From the next one on the
    // output must match the clean signal exactly, so nothing of the bad values may remain.
    for (int i = latency + 1003; i < (int)out.size(); ++i)
        ASSERT_EQ (out[(size_t)i], clean[(size_t)(i - latency)]) << i;

    // With the shifter at work the input also reaches pitch and formant processing, where a single
    // NaN kept in running state could spoil all later output. The burst alternates infinity at
    // even and NaN at odd indices.
    VoiceSettings shifted;
    shifted.pitch = 7.0f;
    shifted.formant = 3.0f;
    auto burst = voiceSignal (20000);
    for (int i = 5000; i < 5100; ++i)
        burst[(size_t)i] =
            (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const auto shiftedOut = runMono (burst, shifted);
    for (size_t i = 0; i < shiftedOut.size(); ++i)
        ASSERT_TRUE (std::isfinite (shiftedOut[i])) << i;
}

// A mix of 7 must act as 1 and a gain of 40 dB as 12 dB, so both runs give identical samples.
TEST (EngineFrame, OutOfRangeSettingsAreClamped)
{
    VoiceSettings wild;
    wild.mix = 7.0f;
    wild.outputDb = 40.0f;
    VoiceSettings limit;
    limit.mix = 1.0f;
    limit.outputDb = 12.0f;
    const auto in = voiceSignal (5000);
    EXPECT_EQ (runMono (in, wild), runMono (in, limit));
}

TEST (EngineFrame, ExtraChannelsBeyondThePreparedCountAreUntouched)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    auto a = voiceSignal (3000);
    auto b = a;
    float* ch[] = {a.data(), b.data()};
    engine.process (ch, 2, 3000, neutralVoiceSettings);
    // The second channel still equals a freshly built signal, while the first has been delayed and
    // so no longer matches it.
    EXPECT_EQ (b, voiceSignal (3000));
    EXPECT_NE (a, b);
}

TEST (EngineFrame, ZeroSampleBlockOnlyTakesTheBlockStartSteps)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    engine.listener.listenRequested.store (true);
    // With no samples to process the channel array may be null, so it must not be read. The listen
    // request is still taken up, which sets listening and clears the request.
    engine.process (nullptr, 1, 0, neutralVoiceSettings);
    EXPECT_TRUE (engine.listener.listening.load());
    EXPECT_FALSE (engine.listener.listenRequested.load());
}

TEST (EngineFrame, ProcessAllocatesNothingAfterPrepare)
{
    // The neutral case is joined by one for each of the shift, robot and snap modes with various
    // other settings, so that different paths through the engine are covered.
    const VoiceSettings cases[] = {
        neutralVoiceSettings,
        {VoiceMode::shift, 7.0f, 5.0f, true, 0, EngineScale::major, 0.5f, 0.7f, 3.0f},
        {VoiceMode::robot, 0.0f, 0.0f, false, 0, EngineScale::major, 0.15f, 1.0f, 0.0f},
        {VoiceMode::snap, 0.0f, -3.0f, false, 9, EngineScale::minor, 0.3f, 1.0f, 0.0f},
    };
    for (const auto& settings : cases)
    {
        VoiceEngine engine;
        engine.prepare (rate, 2);
        auto left = voiceSignal (8192), right = left;
        float* ch[] = {left.data(), right.data()};
        // Created after prepare and after the signals are built, since those may allocate. The
        // pointer array in the loop lives on the stack, so what is counted comes from process.
        AllocationCounter counter;
        for (int start = 0; start < 8192; start += 256)
        {
            float* block[] = {ch[0] + start, ch[1] + start};
            engine.process (block, 2, 256, settings);
        }
        EXPECT_EQ (counter.count(), 0) << "mode " << settings.mode;
    }
}
} // namespace
