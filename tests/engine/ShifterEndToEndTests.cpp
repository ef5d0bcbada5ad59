#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>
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
                                           ShiftCase{7.0f, 30.0}, ShiftCase{12.0f, 30.0}));

struct NoteCase
{
    const char* name;
    VoiceSettings settings;
    double sungNote;
    double expectedNote;
};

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
                     NoteCase{"ROBOT holds the C above 67", modeSettings (VoiceMode::robot), 67.0, 72.0}));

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

INSTANTIATE_TEST_SUITE_P (Formants, FormantEndToEnd, testing::Values (-5.0f, 5.0f));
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
