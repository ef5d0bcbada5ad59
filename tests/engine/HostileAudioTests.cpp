/*
 * Feeds the whole VoiceEngine with input that tends to break audio code, such as denormals,
 * full-scale steps and non-finite bursts, and checks that the output stays finite, bounded and
 * still follows the voice. A table of signals is crossed with a table of settings, each pair on a
 * freshly prepared engine so that no state carries over. The engine overwrites the buffers it is
 * given, so each test reads its results from where the input was. A last test keeps one engine
 * running for thirty seconds to catch drift.
 */
#include "engine/ToneSignals.h"
#include "engine/VoiceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Overlapping grains, the drive's DC blocker and the mix may each lift a peak a little above
// full scale (the worst seen, a full-scale DC step through the drive, reaches 1.8 times the
// output gain); nothing may come near this factor.
constexpr float peakFactor = 2.5f;

VoiceSettings make (VoiceMode mode, float pitch, float formant, bool link, int key, EngineScale scale,
                    float drive, float mix, float outputDb)
{
    // Filled by position, so the parameters must keep the order of the fields in VoiceSettings.
    return {mode, pitch, formant, link, key, scale, drive, mix, outputDb};
}

struct NamedSettings
{
    const char* name;
    VoiceSettings settings;
};

// Takes in shift, robot and snap, the drive from off to full, a partial mix, and output gains on
// both sides of 0 dB.
const NamedSettings settingsTable[] = {
    {"neutral", neutralVoiceSettings},
    {"octave up, linked",
     make (VoiceMode::shift, 12.0f, 0.0f, true, 0, EngineScale::major, 0.0f, 1.0f, 0.0f)},
    {"octave and formants down",
     make (VoiceMode::shift, -12.0f, -12.0f, false, 0, EngineScale::major, 0.4f, 1.0f, 0.0f)},
    {"robot, full drive, +12 dB",
     make (VoiceMode::robot, 5.0f, 3.0f, false, 0, EngineScale::major, 1.0f, 1.0f, 12.0f)},
    {"snap minor, half mix",
     make (VoiceMode::snap, 0.0f, -2.0f, false, 9, EngineScale::minor, 0.3f, 0.5f, -6.0f)},
};

struct HostileSignal
{
    const char* name;
    // A generator rather than a buffer, so that the test decides the length.
    std::function<std::vector<float> (int length)> make;
};

std::vector<float> voiceWithBursts (int length, float value, int burstLength)
{
    auto s = toneSignals::vowel (rate, 196.0, 0.8f, length);
    // For 72000 samples the bursts start at 14400, 32400, 50400 and 68400. The condition keeps
    // each one inside the buffer with some voice after it, so the engine must also recover every
    // time.
    for (int start = length / 5; start + burstLength < length; start += length / 4)
        std::fill (s.begin() + start, s.begin() + start + burstLength, value);
    return s;
}

const HostileSignal signalTable[] = {
    {"denormals",
     [] (int length)
     {
         std::vector<float> s ((size_t)length);
         for (int i = 0; i < length; ++i)
             s[(size_t)i] =
                 (i % 2 ? -1.0f : 1.0f) * std::numeric_limits<float>::denorm_min() * (float)(1 + i % 5000);
         return s;
     }},
    {"full-scale noise", [] (int length) { return toneSignals::whiteNoise (99u, 1.0f, length); }},
    {"full-scale square",
     [] (int length)
     {
         std::vector<float> s ((size_t)length);
         for (int i = 0; i < length; ++i)
             s[(size_t)i] = (i / 160) % 2 ? 1.0f : -1.0f;
         return s;
     }},
    {"DC steps",
     [] (int length)
     {
         std::vector<float> s ((size_t)length, 1.0f);
         // Halfway through, the level jumps from +1 to -1, twice full scale in one sample.
         std::fill (s.begin() + length / 2, s.end(), -1.0f);
         return s;
     }},
    {"clicks",
     [] (int length)
     {
         std::vector<float> s ((size_t)length, 0.0f);
         // 997 has no factor in common with the block size of 480, so the clicks keep falling at
         // different places within a block.
         for (int i = 0; i < length; i += 997)
             s[(size_t)i] = 1.0f;
         return s;
     }},
    {"NaN bursts", [] (int length) { return voiceWithBursts (length, nan, 700); }},
    {"infinity bursts", [] (int length) { return voiceWithBursts (length, inf, 64); }},
    {"negative infinity bursts", [] (int length) { return voiceWithBursts (length, -inf, 3000); }},
};

struct Outcome
{
    bool finite = true;
    float peak = 0.0f;
};

Outcome runStereo (const std::vector<float>& input, const VoiceSettings& settings, int blockSize)
{
    VoiceEngine engine;
    engine.prepare (rate, 2);
    std::vector<float> left = input, right = input;
    // The right channel is the left one inverted: a plain sum of the two would be silence, while
    // each is as loud as the other.
    for (auto& x : right)
        x = -x;
    Outcome outcome;
    for (size_t start = 0; start < left.size(); start += (size_t)blockSize)
    {
        // The last block is cut short when the length is not a multiple of the block size.
        const int n = (int)std::min ((size_t)blockSize, left.size() - start);
        float* channels[] = {left.data() + start, right.data() + start};
        engine.process (channels, 2, n, settings);
    }
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Finiteness needs its own flag, because a NaN compares false with everything and would
        // leave the peak untouched. Once false, the flag stays false.
        outcome.finite = outcome.finite && std::isfinite (left[i]) && std::isfinite (right[i]);
        outcome.peak = std::max ({outcome.peak, std::abs (left[i]), std::abs (right[i])});
    }
    return outcome;
}

TEST (HostileAudio, OutputStaysFiniteAndBoundedByTheOutputGain)
{
    const int length = (int)(rate * 1.5);
    for (const auto& signal : signalTable)
    {
        const auto input = signal.make (length);
        for (const auto& named : settingsTable)
        {
            const Outcome outcome = runStereo (input, named.settings, 480);
            // The bound follows the output setting: +12 dB is a gain of 3.98 and allows a peak of
            // about 9.95, while -6 dB allows about 1.25.
            const float gain = std::pow (10.0f, std::clamp (named.settings.outputDb, -12.0f, 12.0f) / 20.0f);
            EXPECT_TRUE (outcome.finite) << signal.name << ", " << named.name;
            EXPECT_LE (outcome.peak, peakFactor * gain) << signal.name << ", " << named.name;
        }
    }
}

TEST (HostileAudio, VoiceComesBackCleanAfterANonFiniteBurst)
{
    const int length = (int)(rate * 2.0);
    auto input = toneSignals::vowel (rate, 220.0, 0.5f, length);
    const auto clean = input;
    // The burst covers samples 24000 to 28095, about 85 ms of a two-second note.
    const int burstStart = (int)(rate * 0.5);
    std::fill (input.begin() + burstStart, input.begin() + burstStart + 4096, nan);

    for (const auto& named : settingsTable)
    {
        // Both engines start fresh for each setting and get the same blocks, so the only
        // difference between them is NaN against zeros in the burst. That is what makes an exact
        // comparison possible.
        VoiceEngine poisoned, reference;
        poisoned.prepare (rate, 1);
        reference.prepare (rate, 1);
        auto out = input;
        auto expected = clean;
        std::fill (expected.begin() + burstStart, expected.begin() + burstStart + 4096, 0.0f);
        for (int start = 0; start < length; start += 512)
        {
            const int n = std::min (512, length - start);
            float* a[] = {out.data() + start};
            float* b[] = {expected.data() + start};
            poisoned.process (a, 1, n, named.settings);
            reference.process (b, 1, n, named.settings);
        }
        // A burst reads as silence: from then on the engine behaves as if it had heard silence.
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (out[(size_t)i], expected[(size_t)i]) << named.name << " at " << i;
        // Two silent outputs would also be equal, so the voice must be audible as well. The last
        // second begins about 0.4 s after the burst ends.
        float lastSecondPeak = 0.0f;
        for (int i = length - (int)rate; i < length; ++i)
            lastSecondPeak = std::max (lastSecondPeak, std::abs (out[(size_t)i]));
        EXPECT_GT (lastSecondPeak, 0.05f) << named.name << ": the voice is heard again";
    }
}

// A shorter stand-in for the hour-long run of the benchmark: half a minute of singing in odd
// blocks, then the engine still follows the voice and stays within bounds.
TEST (HostileAudio, HalfMinuteOfSingingKeepsTrackingAndStaysBounded)
{
    const int seconds = 30;
    const int chunk = (int)rate;
    VoiceEngine engine;
    engine.prepare (rate, 1);
    const VoiceSettings settings =
        make (VoiceMode::snap, 0.0f, 0.0f, false, 0, EngineScale::major, 0.2f, 1.0f, 0.0f);
    std::vector<float> buffer ((size_t)chunk);
    bool finite = true;
    float peak = 0.0f;
    // Summed sample by sample and kept across the chunks, so the tone glides without a jump in
    // phase at any boundary.
    double phase = 0.0;
    // Over the thirty seconds the sine's argument only reaches 1.5, so the pitch rises all the
    // way, from 180 Hz to nearly 220 Hz.
    auto sungHz = [] (int sample) { return 180.0 + 40.0 * std::sin (0.05 * sample / rate); };
    for (int s = 0; s < seconds; ++s)
    {
        for (int i = 0; i < chunk; ++i)
        {
            const double hz = sungHz (s * chunk + i);
            phase += toneSignals::twoPi * hz / rate;
            buffer[(size_t)i] = (float)(0.5 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.5));
        }
        // A second does not divide by 333: 144 full blocks are followed by one of 48 samples.
        for (int start = 0; start < chunk; start += 333)
        {
            float* channels[] = {buffer.data() + start};
            engine.process (channels, 1, std::min (333, chunk - start), settings);
        }
        for (float x : buffer)
        {
            finite = finite && std::isfinite (x);
            peak = std::max (peak, std::abs (x));
        }

        // Every second to the end, the tracker follows the slow glide (a tenth of a semitone
        // per second at most, so the analysis window's delay is of no account) and SNAP keeps
        // the output within a semitone of it.
        const double sungNote = 69.0 + 12.0 * std::log2 (sungHz ((s + 1) * chunk) / 440.0);
        EXPECT_TRUE (engine.pitchPresent.load()) << "second " << s;
        EXPECT_NEAR (engine.sungNote.load(), sungNote, 0.2) << "second " << s;
        // Neighbouring notes of a major scale are at most two semitones apart, so the nearest is
        // at most one away.
        EXPECT_NEAR (engine.outputNote.load(), sungNote, 1.0) << "second " << s;
    }
    EXPECT_TRUE (finite);
    EXPECT_LE (peak, peakFactor);
    // Silence would pass the two checks above, so some sound is required too.
    EXPECT_GT (peak, 0.1f);
}
} // namespace
