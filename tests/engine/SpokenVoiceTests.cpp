#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace voiceSignals;

namespace
{
constexpr double rate = 44100.0;

// One stretch of a spoken voice: its fundamental gliding from `fromHz` to `toHz`, and `rough`
// stretches in which every period's length and level wander, as in a creaky or breaking voice.
struct VoicedStretch
{
    double seconds;
    double fromHz;
    double toHz;
    std::vector<std::pair<double, double>> rough; // start and end, in seconds into the stretch
    double amplitude = 0.25;
};

// A low male voice as recordings give it: harmonics under three formants, a glide, rough
// periods here and there, and a small offset, which the recording chain leaves in.
class SpokenVoice
{
public:
    void addWord (const VoicedStretch& word)
    {
        const auto length = (size_t)(word.seconds * rate);
        const size_t start = samples.size();
        samples.resize (start + length, 0.0f);
        voicedFrom.push_back ((int)start);
        voicedTo.push_back ((int)(start + length));

        double phase = 0.0, periodEnd = 0.0, periodHz = word.fromHz, level = 1.0;
        for (size_t i = 0; i < length; ++i)
        {
            const double t = (double)i / rate;
            if (phase >= periodEnd)
            {
                periodEnd += twoPi;
                periodHz = word.fromHz + (word.toHz - word.fromHz) * t / word.seconds;
                level = 1.0;
                for (const auto& [from, to] : word.rough)
                    if (t >= from && t < to)
                    {
                        periodHz *= 1.0 + 0.22 * (nextUniform() - 0.5) * 2.0;
                        level = 0.35 + 0.65 * nextUniform();
                    }
            }
            // Fades of 15 ms at the word's ends.
            const double fade = std::min ({1.0, t / 0.015, (word.seconds - t) / 0.015});
            samples[start + i] = (float)(word.amplitude * level * fade * harmonicSum (phase, periodHz));
            phase += twoPi * periodHz / rate;
        }
    }

    void addPause (double seconds) { samples.resize (samples.size() + (size_t)(seconds * rate), 0.0f); }
    size_t length() const { return samples.size(); }

    std::vector<float> withOffset (float offset) const
    {
        auto out = samples;
        for (auto& v : out)
            v += offset;
        return out;
    }

    // Whether the 40 ms frame centred at `centre` lies inside a word, clear of its ends.
    bool insideWord (int centre) const
    {
        const int margin = (int)(0.035 * rate);
        for (size_t w = 0; w < voicedFrom.size(); ++w)
            if (centre >= voicedFrom[w] + margin && centre < voicedTo[w] - margin)
                return true;
        return false;
    }

private:
    double harmonicSum (double phase, double f0) const
    {
        double v = 0.0, norm = 0.0;
        for (int h = 1; h * f0 < 5000.0; ++h)
        {
            const double hz = h * f0;
            const double gain = 0.03 + std::exp (-0.5 * std::pow ((hz - 500.0) / 120.0, 2.0)) +
                                0.5 * std::exp (-0.5 * std::pow ((hz - 1500.0) / 180.0, 2.0)) +
                                0.2 * std::exp (-0.5 * std::pow ((hz - 2500.0) / 250.0, 2.0));
            v += gain * std::sin (h * phase + 0.9 * h);
            norm += gain;
        }
        return v / norm;
    }

    double nextUniform()
    {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / 16777216.0;
    }

    std::vector<float> samples;
    std::vector<int> voicedFrom, voicedTo;
    uint32_t seed = 2027u;
};

std::vector<float> processMono (VoiceEngine& engine, std::vector<float> signal, const VoiceSettings& settings)
{
    constexpr size_t blockSize = 256;
    for (size_t start = 0; start < signal.size(); start += blockSize)
    {
        float* channel[] = {signal.data() + start};
        engine.process (channel, 1, (int)std::min (blockSize, signal.size() - start), settings);
    }
    return signal;
}

// The input shifted in SHIFT mode, run on for the engine's latency so that every input sample
// has come out.
struct ShiftedVoice
{
    std::vector<float> output;
    int latency = 0;
};

ShiftedVoice shiftWhole (const std::vector<float>& input, float semitones)
{
    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    auto padded = input;
    padded.resize (input.size() + (size_t)latency, 0.0f);
    return {processMono (engine, padded, voiceSettingsFor (VoiceMode::shift, semitones)), latency};
}

// Two words: a higher one, a pause, then a low one with rough periods inside its vowel.
SpokenVoice twoSpokenWords()
{
    SpokenVoice voice;
    voice.addPause (0.2);
    voice.addWord ({0.30, 175.0, 160.0, {}});
    voice.addPause (0.12);
    voice.addWord ({0.80,
                    112.0,
                    96.0,
                    {{0.12, 0.135}, {0.24, 0.26}, {0.36, 0.375}, {0.47, 0.49}, {0.58, 0.6}, {0.68, 0.695}},
                    0.1});
    voice.addPause (0.2);
    return voice;
}

class SpokenWordShift : public testing::TestWithParam<float>
{
};

// Inside the words every frame of the output carries the shifted voice: a listener's pitch
// tracker finds a pitch there, on the target, through the rough periods, the offset and the
// second word's onset after the first word's period.
TEST_P (SpokenWordShift, OutputKeepsTheShiftedPitchThroughTheDetectorsGaps)
{
    const float semitones = GetParam();
    const SpokenVoice voice = twoSpokenWords();
    const auto input = voice.withOffset (0.003f);

    const auto [output, latency] = shiftWhole (input, semitones);

    const int step = (int)(0.01 * rate);
    int frames = 0, onTarget = 0;
    for (int centre = step; centre + step < (int)input.size(); centre += step)
    {
        if (!voice.insideWord (centre))
            continue;
        const double sung = framePitchHz (input, centre, rate);
        if (sung <= 0.0)
            continue;
        ++frames;
        const double heard = framePitchHz (output, centre + latency, rate, 50.0, 600.0);
        if (heard > 0.0 && std::fabs (centsBetween (heard, sung) - 100.0 * semitones) <= 50.0)
            ++onTarget;
    }
    ASSERT_GT (frames, 80);
    EXPECT_GE ((double)onTarget / frames, 0.95) << onTarget << " of " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P (Shifts, SpokenWordShift, testing::Values (-7.0f, 7.0f));

// A vowel running straight into a hiss as loud: the voice is not held over the consonant, whose
// output stays as unpitched as its input once the vowel's grains have passed.
TEST_P (SpokenWordShift, AConsonantAfterAVowelStaysUnpitched)
{
    const float semitones = GetParam();
    SpokenVoice voice;
    voice.addPause (0.1);
    voice.addWord ({0.3, 110.0, 105.0, {}});
    auto input = voice.withOffset (0.0f);
    const size_t hissFrom = input.size();
    const auto hiss = toneSignals::whiteNoise (41u, 0.1f, (int)(0.25 * rate));
    input.insert (input.end(), hiss.begin(), hiss.end());
    input.resize (input.size() + (size_t)(0.1 * rate), 0.0f);

    const auto [output, latency] = shiftWhole (input, semitones);

    const int step = (int)(0.01 * rate);
    int frames = 0, pitched = 0;
    for (auto centre = (int)(hissFrom + 0.04 * rate); centre < (int)(hissFrom + 0.22 * rate); centre += step)
    {
        ASSERT_EQ (framePitchHz (input, centre, rate), 0.0);
        ++frames;
        pitched += framePitchHz (output, centre + latency, rate, 50.0, 600.0) > 0.0 ? 1 : 0;
    }
    EXPECT_EQ (pitched, 0) << "of " << frames << " frames";
}

// Words after silence, low to high: the output carries the shifted voice from a word's first
// periods on, not the input's own pitch for the milliseconds the detector needs to find it.
TEST_P (SpokenWordShift, AWordAfterSilenceComesOutShiftedFromItsStart)
{
    const float semitones = GetParam();
    SpokenVoice voice;
    std::vector<std::pair<int, double>> onsets;
    for (const double hz : {105.0, 150.0, 230.0})
    {
        voice.addPause (0.2);
        onsets.emplace_back ((int)voice.length(), hz);
        voice.addWord ({0.25, hz, hz * 0.95, {}});
    }
    voice.addPause (0.2);
    const auto input = voice.withOffset (0.0f);

    const auto [output, latency] = shiftWhole (input, semitones);

    // Frames centred 5 and 15 ms into a word: the first holds a half of silence.
    for (const auto& [onset, hz] : onsets)
        for (const double after : {0.005, 0.015})
        {
            const int centre = onset + (int)(after * rate);
            const double sung = framePitchHz (input, centre, rate);
            ASSERT_GT (sung, 0.0) << hz;
            const double heard = framePitchHz (output, centre + latency, rate, 50.0, 600.0);
            EXPECT_NEAR (heard > 0.0 ? centsBetween (heard, sung) : 0.0, 100.0 * semitones, 50.0)
                << hz << " Hz word, " << after * 1000.0 << " ms in";
        }
}

// Speech glides fast, an octave in half a second here: the output's pitch moves with the input's,
// neither ahead nor behind, so on average it sits on the shifted glide, not sharp of a falling one.
TEST_P (SpokenWordShift, OutputPitchFollowsAFastGlideWithoutLag)
{
    const float semitones = GetParam();
    SpokenVoice voice;
    voice.addPause (0.1);
    voice.addWord ({0.5, 220.0, 110.0, {}});
    voice.addPause (0.1);
    const auto input = voice.withOffset (0.0f);

    const auto [output, latency] = shiftWhole (input, semitones);

    const int step = (int)(0.01 * rate);
    double errorSum = 0.0;
    int frames = 0;
    for (int centre = step; centre + step < (int)input.size(); centre += step)
    {
        const double sung = framePitchHz (input, centre, rate);
        const double heard = framePitchHz (output, centre + latency, rate, 50.0, 600.0);
        if (!voice.insideWord (centre) || sung <= 0.0 || heard <= 0.0)
            continue;
        errorSum += centsBetween (heard, sung) - 100.0 * semitones;
        ++frames;
    }
    ASSERT_GT (frames, 30);
    EXPECT_NEAR (errorSum / frames, 0.0, 8.0) << frames << " frames";
}
} // namespace
