#include "ToneSignals.h"
#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/ReadableCaseName.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace voiceSignals;

namespace
{
constexpr double rate = 44100.0;

std::vector<float> processMono (VoiceEngine& engine, std::vector<float> signal, const VoiceSettings& settings,
                                int blockSize = 512)
{
    for (size_t start = 0; start < signal.size(); start += (size_t)blockSize)
    {
        float* channel[] = {signal.data() + start};
        engine.process (channel, 1, (int)std::min ((size_t)blockSize, signal.size() - start), settings);
    }
    return signal;
}

struct ShiftCase
{
    float semitones;
    double vibratoCents;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const ShiftCase& c)
{
    return out << c.semitones << " st, vibrato " << c.vibratoCents << " cents";
}

class ShiftEndToEnd : public testing::TestWithParam<ShiftCase>
{
};

// Frames late enough that the onset and the 20 ms glide are over; the output pitch of each is
// compared with the input pitch of the frame it was made from, measured the same way.
TEST_P (ShiftEndToEnd, OutputPitchFollowsTheRequestedShift)
{
    const auto& c = GetParam();
    VowelTone tone;
    tone.f0 = 220.0;
    tone.vibratoCents = c.vibratoCents;
    tone.vibratoHz = 1.5;
    const int length = (int)(1.2 * rate);
    const auto input = tone.render (rate, length);

    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, c.semitones));

    const double ratio = std::pow (2.0, c.semitones / 12.0);
    const int frame = 2048;
    for (int start = (int)(0.6 * rate); start + frame < length; start += 2 * frame)
    {
        const double sungHz = measurePitchHz (input, start - latency, frame, rate, tone.f0);
        const double outHz = measurePitchHz (output, start, frame, rate, sungHz * ratio);
        EXPECT_NEAR (centsBetween (outHz, sungHz * ratio), 0.0, 10.0) << "frame at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (Shifts, ShiftEndToEnd,
                          testing::Values (ShiftCase{-12.0f, 0.0}, ShiftCase{-5.0f, 0.0},
                                           ShiftCase{7.0f, 0.0}, ShiftCase{12.0f, 0.0},
                                           ShiftCase{-12.0f, 30.0}, ShiftCase{-5.0f, 30.0},
                                           ShiftCase{7.0f, 30.0}, ShiftCase{12.0f, 30.0}),
                          ReadableCaseName());

struct NoteCase
{
    const char* name;
    VoiceSettings settings;
    double sungNote;
    double expectedNote;
};

std::ostream& operator<< (std::ostream& out, const NoteCase& c)
{
    return out << c.name;
}

VoiceSettings modeSettings (VoiceMode mode, EngineScale scale = EngineScale::major)
{
    VoiceSettings s;
    s.mode = mode;
    s.scale = scale;
    return s;
}

class NoteModeEndToEnd : public testing::TestWithParam<NoteCase>
{
};

TEST_P (NoteModeEndToEnd, OutputLandsOnTheTargetNote)
{
    const auto& c = GetParam();
    VowelTone tone;
    tone.f0 = noteToHz (c.sungNote);
    const int length = (int)(1.0 * rate);
    const auto input = tone.render (rate, length);

    VoiceEngine engine;
    engine.prepare (rate, 1);
    const auto output = processMono (engine, input, c.settings);

    const double expectedHz = noteToHz (c.expectedNote);
    for (int start = (int)(0.5 * rate); start + 4096 < length; start += 8192)
        EXPECT_NEAR (centsBetween (measurePitchHz (output, start, 4096, rate, expectedHz), expectedHz), 0.0,
                     10.0)
            << c.name;
    EXPECT_NEAR (engine.sungNote.load(), c.sungNote, 0.02) << c.name;
    EXPECT_NEAR (engine.outputNote.load(), c.expectedNote, 0.02) << c.name;
    EXPECT_TRUE (engine.pitchPresent.load()) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Modes, NoteModeEndToEnd,
    testing::Values (NoteCase{"SNAP C major moves 61.4 to D", modeSettings (VoiceMode::snap), 61.4, 62.0},
                     NoteCase{"SNAP C minor moves 64.4 to F",
                              modeSettings (VoiceMode::snap, EngineScale::minor), 64.4, 65.0},
                     NoteCase{"ROBOT holds a C below 57.3", modeSettings (VoiceMode::robot), 57.3, 60.0},
                     NoteCase{"ROBOT holds the C above 67", modeSettings (VoiceMode::robot), 67.0, 72.0}),
    ReadableCaseName());

class FormantEndToEnd : public testing::TestWithParam<float>
{
};

// A low voice with one clear formant, so its harmonics trace the envelope finely.
TEST_P (FormantEndToEnd, EnvelopeMovesByTheFormantRatioWhileThePitchStays)
{
    const float semitones = GetParam();
    VowelTone tone;
    tone.f0 = 110.0;
    tone.formants = {{1000.0, 250.0, 1.0}};
    tone.floor = 0.01;
    const int length = (int)(1.0 * rate);
    const auto input = tone.render (rate, length);

    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, 0.0f, semitones));

    const int start = (int)(0.6 * rate);
    const int frame = 8192;
    const double sungHz = measurePitchHz (input, start - latency, frame, rate, tone.f0);
    EXPECT_NEAR (centsBetween (measurePitchHz (output, start, frame, rate, sungHz), sungHz), 0.0, 10.0);

    const double dryCentroid =
        harmonicCentroidHz (input, start - latency, frame, rate, sungHz, 300.0, 3000.0);
    const double wetCentroid = harmonicCentroidHz (output, start, frame, rate, sungHz, 300.0, 3000.0);
    EXPECT_NEAR (wetCentroid / dryCentroid, std::pow (2.0, semitones / 12.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P (Formants, FormantEndToEnd, testing::Values (-5.0f, 5.0f), ReadableCaseName());
// ROBOT holds 48 for a sung 48; 59 is within 11.5 of it, so only a fresh start picks 60.
TEST (RobotEndToEnd, OnlyAPauseLongerThanEightHopsChoosesTheOctaveAfresh)
{
    const struct
    {
        double pauseSeconds;
        double expectedNote;
    } cases[] = {{0.004, 48.0}, {0.25, 60.0}};
    for (const auto& c : cases)
    {
        VowelTone low, high;
        low.f0 = noteToHz (48.0);
        high.f0 = noteToHz (59.0);
        auto signal = low.render (rate, (int)(0.4 * rate));
        signal.resize (signal.size() + (size_t)(c.pauseSeconds * rate), 0.0f);
        const auto second = high.render (rate, (int)(0.4 * rate));
        signal.insert (signal.end(), second.begin(), second.end());

        VoiceEngine engine;
        engine.prepare (rate, 1);
        processMono (engine, signal, modeSettings (VoiceMode::robot));
        EXPECT_NEAR (engine.sungNote.load(), 59.0, 0.05) << c.pauseSeconds;
        EXPECT_NEAR (engine.outputNote.load(), c.expectedNote, 0.01) << c.pauseSeconds;
    }
}
// A vowel at A3, a short silence, and the vowel again with a click of 1.1 kHz on its first 3 ms:
// the tracker reads the click on the one hop after the gap, where its jump guard does not look.
// ROBOT's note (C4) and SNAP's (A3) stay where they are. The silence's length moves the click
// across the hop grid.
TEST (RobotEndToEnd, AMisreadHopAfterAGapLeavesTheOutputNote)
{
    const struct
    {
        VoiceMode mode;
        double expectedNote;
    } modes[] = {{VoiceMode::robot, 60.0}, {VoiceMode::snap, 57.0}};
    for (const auto& m : modes)
        for (int silence = 1500; silence < 1628; silence += 16)
        {
            VowelTone tone;
            tone.f0 = noteToHz (57.0);
            auto signal = tone.render (rate, (int)(0.4 * rate));
            signal.resize (signal.size() + (size_t)silence, 0.0f);
            auto again = tone.render (rate, (int)(0.3 * rate));
            const auto click = toneSignals::sine (rate, 1100.0, 0.5f, 128);
            for (size_t i = 0; i < click.size(); ++i)
                again[i] += click[i];
            signal.insert (signal.end(), again.begin(), again.end());

            VoiceEngine engine;
            engine.prepare (rate, 1);
            const size_t hop = 128;
            const size_t settled = (size_t)(0.1 * rate);
            for (size_t start = 0; start < signal.size(); start += hop)
            {
                float* channel[] = {signal.data() + start};
                engine.process (channel, 1, (int)std::min (hop, signal.size() - start),
                                modeSettings (m.mode));
                if (start > settled)
                    ASSERT_NEAR (engine.outputNote.load(), m.expectedNote, 0.01)
                        << "mode " << (int)m.mode << ", silence " << silence << ", at sample " << start;
            }
        }
}

// While listening, every voiced hop adds its length to the sung pitch class, silence nothing.
TEST (ListeningEndToEnd, VoicedHopsAddTheirTimeToTheSungPitchClass)
{
    VowelTone tone;
    tone.f0 = noteToHz (57.0);
    auto signal = tone.render (rate, (int)(1.0 * rate));
    signal.resize (signal.size() + (size_t)(0.5 * rate), 0.0f);

    VoiceEngine engine;
    engine.prepare (rate, 1);
    engine.listener.listenRequested.store (true);
    processMono (engine, signal, modeSettings (VoiceMode::snap));

    const auto& totals = engine.listener.pitchClassMs;
    EXPECT_NEAR (totals[9], 1000.0f, 40.0f) << "about a second of A";
    float others = 0.0f;
    for (size_t pc = 0; pc < totals.size(); ++pc)
        others += pc == 9 ? 0.0f : totals[pc];
    EXPECT_EQ (others, 0.0f);
}
} // namespace

// A low male voice in breathy phonation: a glottal-like source whose first harmonic stands 25 dB
// above its second, through the formants of an open vowel, with a little vibrato and jitter and
// some breath noise.
std::vector<float> breathyVoice (int length)
{
    VowelTone tone;
    tone.f0 = 130.0;
    tone.vibratoCents = 20.0;
    tone.vibratoHz = 5.0;
    tone.jitter = 0.005;
    tone.formants = {{730.0, 90.0, 1.0}, {1090.0, 110.0, 0.5}, {2440.0, 160.0, 0.2}};
    tone.floor = 0.008;
    tone.tiltDbPerOctave = -12.0;
    tone.firstOverSecondDb = 25.0;
    auto voice = tone.render (rate, length);
    const auto breath = whiteNoise (3u, 0.005f, length);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] += breath[i];
    return voice;
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// Each 40 ms output frame on a 10 ms grid against the input frame it was made from: levels, the
// component at the shifted fundamental, and the pitch a tracker hears.
struct ShiftedFrames
{
    double levelDb = 0.0;
    double fundamentalDb = 0.0;
    double inputFirstOverSecondDb = 0.0;
    double pitchHitRate = 0.0;
};

ShiftedFrames measureShift (const std::vector<float>& input, const std::vector<float>& output, int latency,
                            double ratio)
{
    const int frame = (int)(0.04 * rate);
    double outFundamental = 0.0, inFirst = 0.0, inSecond = 0.0;
    int frames = 0, hits = 0;
    const int first = (int)(0.4 * rate), end = (int)input.size() - 3000;
    for (int t = first; t < end; t += (int)(0.01 * rate))
    {
        const double sungHz = framePitchHz (input, t - latency, rate);
        const double heardHz = framePitchHz (output, t, rate);
        ++frames;
        hits += heardHz > 0.0 && std::fabs (centsBetween (heardHz, sungHz * ratio)) < 50.0 ? 1 : 0;
        outFundamental +=
            std::pow (componentAmplitude (output, t - frame / 2, frame, rate, sungHz * ratio), 2.0);
        inFirst += std::pow (componentAmplitude (input, t - latency - frame / 2, frame, rate, sungHz), 2.0);
        inSecond +=
            std::pow (componentAmplitude (input, t - latency - frame / 2, frame, rate, 2.0 * sungHz), 2.0);
    }
    ShiftedFrames m;
    m.levelDb = decibels (rmsOf (output, first, end - first) / rmsOf (input, first - latency, end - first));
    m.fundamentalDb = 0.5 * decibels (outFundamental / inFirst);
    m.inputFirstOverSecondDb = 0.5 * decibels (inFirst / inSecond);
    m.pitchHitRate = (double)hits / frames;
    return m;
}

// A grain two periods long laid down half a period apart has its spectral null on the input's
// fundamental: the output's fundamental would keep only the second harmonic's level.
TEST (OctaveUpEndToEnd, BreathyVoiceKeepsItsLevelItsFundamentalAndItsPitch)
{
    const auto input = breathyVoice ((int)(2.0 * rate));
    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, 12.0f));

    const auto m = measureShift (input, output, latency, 2.0);
    ASSERT_NEAR (m.inputFirstOverSecondDb, 25.0, 1.0);
    EXPECT_NEAR (m.levelDb, 0.0, 3.0);
    EXPECT_GT (m.fundamentalDb, -12.0) << "the output's fundamental against the input's";
    EXPECT_GE (m.pitchHitRate, 0.95);
}

struct EnvelopeCase
{
    double f0;
    std::vector<Formant> formants;
};

std::ostream& operator<< (std::ostream& out, const EnvelopeCase& c)
{
    out << c.f0 << " Hz, formants at";
    for (const auto& f : c.formants)
        out << " " << f.hz;
    return out << " Hz";
}

class OctaveUpEnvelope : public testing::TestWithParam<EnvelopeCase>
{
};

// Sustained vowels with broad formants, whose harmonics at twice the spacing still trace the
// envelope: shortening the grains must not smear it, nor lift the fundamental above it.
TEST_P (OctaveUpEnvelope, FormantsStayAndTheFundamentalFollowsTheEnvelope)
{
    VowelTone tone;
    tone.f0 = GetParam().f0;
    tone.formants = GetParam().formants;
    tone.floor = 0.01;
    const int length = (int)(1.0 * rate);
    const auto input = tone.render (rate, length);

    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, 12.0f));

    const int start = (int)(0.6 * rate);
    const int frame = 8192;
    const double sungHz = measurePitchHz (input, start - latency, frame, rate, tone.f0);
    const double dryCentroid =
        harmonicCentroidHz (input, start - latency, frame, rate, sungHz, 300.0, 3000.0);
    const double wetCentroid = harmonicCentroidHz (output, start, frame, rate, 2.0 * sungHz, 300.0, 3000.0);
    EXPECT_NEAR (12.0 * std::log2 (wetCentroid / dryCentroid), 0.0, 0.5);

    // The envelope at twice the sung pitch is the input's second harmonic.
    const double envelopeDb =
        decibels (componentAmplitude (output, start, frame, rate, 2.0 * sungHz) /
                  componentAmplitude (input, start - latency, frame, rate, 2.0 * sungHz));
    EXPECT_NEAR (envelopeDb, 0.0, 6.0);
}

INSTANTIATE_TEST_SUITE_P (Vowels, OctaveUpEnvelope,
                          testing::Values (EnvelopeCase{110.0, {{1000.0, 250.0, 1.0}}},
                                           EnvelopeCase{130.0, {{1000.0, 250.0, 1.0}}},
                                           EnvelopeCase{130.0, {{650.0, 200.0, 1.0}, {1400.0, 300.0, 0.6}}}),
                          ReadableCaseName());

// FNV-1a over the samples' bits.
uint64_t renderingHash (const std::vector<float>& samples)
{
    uint64_t hash = 14695981039346656037ull;
    for (float v : samples)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

struct ResamplingCase
{
    const char* name;
    VoiceSettings settings;
    uint64_t hash;
};

std::ostream& operator<< (std::ostream& out, const ResamplingCase& c)
{
    return out << c.name;
}

VoiceSettings linked (VoiceSettings s)
{
    s.link = true;
    return s;
}

class OctaveUpResampling : public testing::TestWithParam<ResamplingCase>
{
};

// With the formants moved as far as the pitch, a grain is a plain resampling, which keeps the
// fundamental: its rendering is pinned bit for bit, so that no change to the grains' shortening or
// fundamental reaches it unnoticed.
TEST_P (OctaveUpResampling, RendersBitForBitAsBefore)
{
    VoiceEngine engine;
    engine.prepare (rate, 1);
    const auto output = processMono (engine, breathyVoice ((int)(1.0 * rate)), GetParam().settings);
    EXPECT_EQ (renderingHash (output), GetParam().hash) << std::hex << renderingHash (output);
}

INSTANTIATE_TEST_SUITE_P (
    Resamplings, OctaveUpResampling,
    testing::Values (ResamplingCase{"Link", linked (voiceSettingsFor (VoiceMode::shift, 12.0f)),
                                    3464376767803313212u},
                     ResamplingCase{"FormantAsPitch", voiceSettingsFor (VoiceMode::shift, 12.0f, 12.0f),
                                    17247092972021914638u}),
    [] (const testing::TestParamInfo<ResamplingCase>& c) { return std::string (c.param.name); });

// The signal below 20 Hz: two 50 ms moving averages, whose nulls fall on 20 Hz and its multiples.
std::vector<double> below20Hz (const std::vector<float>& x)
{
    const int width = (int)(0.05 * rate);
    std::vector<double> y (x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<double> averaged (y.size(), 0.0);
        double sum = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            sum += y[i] - (i >= (size_t)width ? y[i - (size_t)width] : 0.0);
            averaged[i] = sum / width;
        }
        y.swap (averaged);
    }
    return y;
}

// Shortened grains span too few periods for their own mean to vanish.
TEST (OctaveUpEndToEnd, AddsNoOffsetBelow20Hz)
{
    const auto input = breathyVoice ((int)(2.0 * rate));
    for (const float formant : {0.0f, -12.0f})
    {
        VoiceEngine engine;
        const int latency = engine.prepare (rate, 1);
        const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, 12.0f, formant));
        const auto dry = below20Hz (input), wet = below20Hz (output);
        double dryPeak = 0.0, wetPeak = 0.0;
        for (size_t i = (size_t)(0.4 * rate); i < input.size(); ++i)
        {
            dryPeak = std::max (dryPeak, std::fabs (dry[i - (size_t)latency]));
            wetPeak = std::max (wetPeak, std::fabs (wet[i]));
        }
        EXPECT_LT (wetPeak, 1.25 * dryPeak) << "formant " << formant << ", input " << dryPeak;
    }
}

// A spoken male vowel: a glottal-like source whose first harmonic stands 10 dB above its second,
// as in relaxed speech, under weak formants, so the fundamental holds three quarters of its power.
std::vector<float> spokenVowel (int length)
{
    VowelTone tone;
    tone.f0 = 120.0;
    tone.vibratoCents = 15.0;
    tone.vibratoHz = 3.0;
    tone.jitter = 0.003;
    tone.formants = {{600.0, 90.0, 0.3}, {1000.0, 110.0, 0.15}, {2450.0, 160.0, 0.06}};
    tone.floor = 0.05;
    tone.tiltDbPerOctave = -12.0;
    tone.firstOverSecondDb = 10.0;
    return tone.render (rate, length);
}

class FundamentalLevel : public testing::TestWithParam<float>
{
};

// Between an input harmonic and the next, where the output's fundamental lands at most shifts, a
// two-period grain passes only part of each: this voice lost 3.6 dB at +7 and its fundamental as
// much. The fundamental must keep the input's level wherever it lands, within 3 dB (near an octave
// the second harmonic the window passes adds to it), and the voice's level within 2 dB: the 1.5 dB
// allowed on speech beyond the peer's change, which keeps each harmonic on the envelope, plus the
// envelope's own change between the harmonics.
TEST_P (FundamentalLevel, VoiceDominatedByItsFundamentalKeepsItsLevelAtEveryShift)
{
    const float semitones = GetParam();
    const auto input = spokenVowel ((int)(1.5 * rate));
    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    const auto output = processMono (engine, input, voiceSettingsFor (VoiceMode::shift, semitones));

    const auto m = measureShift (input, output, latency, std::pow (2.0, semitones / 12.0));
    ASSERT_NEAR (m.inputFirstOverSecondDb, 10.0, 1.0);
    EXPECT_NEAR (m.levelDb, 0.0, 2.0) << semitones << " semitones";
    EXPECT_NEAR (m.fundamentalDb, 0.0, 3.0) << "the output's fundamental against the input's";
    EXPECT_GE (m.pitchHitRate, 0.95);
}

INSTANTIATE_TEST_SUITE_P (Shifts, FundamentalLevel, testing::Values (-7.0f, 3.0f, 5.0f, 7.0f, 10.0f, 12.0f));
