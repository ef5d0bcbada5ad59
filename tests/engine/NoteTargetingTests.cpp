#include "engine/NoteTargeting.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// One hop of 128 samples, about 2.9 ms.
constexpr float hopMs44k = 128.0f * 1000.0f / 44100.0f;

VoiceSettings settingsFor (VoiceMode mode, float pitch = 0.0f, EngineScale scale = EngineScale::major,
                           int32_t key = 0)
{
    // Fields not set here keep the defaults of VoiceSettings.
    VoiceSettings s;
    s.mode = mode;
    s.pitch = pitch;
    s.scale = scale;
    s.key = key;
    return s;
}

struct NearestCase
{
    float sung;
    int key;
    EngineScale scale;
    int expected;
};

TEST (NearestScaleNote, PicksTheClosestScaleNoteAndTheLowerOnATie)
{
    // Worked example for the sixth row: in C minor 63.9 lies 0.9 above E flat 63 and 1.1 below F
    // 65, so it goes down even though 64 is the nearest semitone. In the last row, -3 is pitch
    // class 9, an A.
    const NearestCase cases[] = {
        {61.4f, 0, EngineScale::major, 62},     // C 60 is 1.4 away, D 62 only 0.6
        {64.5f, 0, EngineScale::major, 64},     // halfway between E and F: the lower
        {61.4f, 0, EngineScale::chromatic, 61}, // every semitone belongs
        {61.5f, 0, EngineScale::chromatic, 61},
        {63.2f, 0, EngineScale::minor, 63}, // E flat belongs to C minor
        {63.9f, 0, EngineScale::minor, 63},
        {66.0f, 7, EngineScale::major, 66}, // F sharp in G major
        {66.0f, 0, EngineScale::major, 65}, // F sharp in C major: F and G tie, F wins
        {-3.3f, 0, EngineScale::major, -3}, // below MIDI 0 the pitch classes still wrap
    };
    // The scale's enumerator value is used as the index into the masks, so the two must stay in
    // the same order.
    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.sung, c.key, scaleMasks[(size_t)c.scale]), c.expected)
            << c.sung << " key " << c.key << " scale " << c.scale;
    EXPECT_EQ (nearestScaleNote (61.7f, 0, 0u), 62) << "an empty mask gives the rounded note";
    // Just below one half: rounding the note plus one half in float would round up to 1.
    EXPECT_EQ (nearestScaleNote (std::nextafter (0.5f, 0.0f), 0, 0u), 0);
}

struct SnapStep
{
    float sung;
    int expectedTarget;
};

struct SnapCase
{
    const char* name;
    EngineScale scale;
    std::vector<SnapStep> steps;
};

TEST (Snap, HoldsTargetUntilClearlyCloser)
{
    // A new note must win by a margin. At 64.55, F is only 0.1 closer than the held E and the
    // target stays; at 64.6 it is 0.2 closer and the target moves. The way down mirrors this, so a
    // voice hovering near the middle does not flip between two notes.
    const SnapCase cases[] = {
        {"major from 61.4", EngineScale::major, {{61.4f, 62}}},
        {"E holds at 64.55, moves to F at 64.6",
         EngineScale::major,
         {{64.0f, 64}, {64.55f, 64}, {64.6f, 65}}},
        {"F holds on the way back down to 64.45",
         EngineScale::major,
         {{65.0f, 65}, {64.45f, 65}, {64.4f, 64}}},
        {"chromatic hysteresis 0.15",
         EngineScale::chromatic,
         {{60.0f, 60}, {60.55f, 60}, {60.6f, 61}, {60.45f, 61}, {60.4f, 60}}},
    };
    for (const auto& c : cases)
    {
        NoteTargeting targeting;
        targeting.prepare (hopMs44k);
        for (const auto& step : c.steps)
        {
            targeting.targetVoicedHop (step.sung, settingsFor (VoiceMode::snap, 0.0f, c.scale));
            EXPECT_EQ (targeting.getTargetNote(), step.expectedTarget) << c.name << " at " << step.sung;
            // The shift takes up the whole distance at once: 62 - 61.4 = 0.6 on the very first
            // hop.
            EXPECT_FLOAT_EQ (targeting.getShiftSemitones(), (float)step.expectedTarget - step.sung) << c.name;
        }
    }
}

TEST (Snap, PitchKnobTransposesTheSnappedNoteAndTheRatioStaysWithinAnOctave)
{
    NoteTargeting targeting;
    targeting.prepare (hopMs44k);
    targeting.targetVoicedHop (61.4f, settingsFor (VoiceMode::snap, 12.0f));
    // 61.4 snaps to 62 and the knob lifts that to 74, hence 12.6 semitones. The shift is reported
    // in full, but the ratio, which would be about 2.07, stops at 2.
    EXPECT_FLOAT_EQ (targeting.getShiftSemitones(), 12.6f);
    EXPECT_EQ (targeting.getPitchRatio(), 2.0);
}

struct RobotStep
{
    float pitchKnob;
    float sung;
    float expectedRobot;
};

TEST (Robot, HoldsOneNoteAndChangesOctaveOnlyWhenTheVoiceIsFarAway)
{
    // With the knob at zero the robot sings a C. A held 48 survives a voice 7 semitones away but
    // not one 11.6 away. Turning the knob moves the held note at once, from 48 to 50. A first note
    // halfway between two octaves takes the upper one, as 90 gives 96. At the far ends the held
    // note stays put: 96 for a voice at 120, and 36 for one at 20.
    const std::vector<RobotStep> cases[] = {
        {{0.0f, 48.0f, 48.0f}, {0.0f, 55.0f, 48.0f}, {0.0f, 59.6f, 60.0f}},
        {{0.0f, 48.0f, 48.0f}, {2.0f, 48.0f, 50.0f}, {2.0f, 62.0f, 62.0f}},
        {{0.0f, 90.0f, 96.0f}, {0.0f, 110.0f, 96.0f}, {0.0f, 120.0f, 96.0f}},
        {{0.0f, 102.0f, 108.0f}},
        {{0.0f, 40.0f, 36.0f}, {0.0f, 20.0f, 36.0f}},
    };
    for (const auto& steps : cases)
    {
        NoteTargeting targeting;
        targeting.prepare (hopMs44k);
        for (const auto& step : steps)
        {
            targeting.targetVoicedHop (step.sung, settingsFor (VoiceMode::robot, step.pitchKnob));
            EXPECT_FLOAT_EQ (targeting.getRobotNote(), step.expectedRobot) << "sung " << step.sung;
            EXPECT_EQ (targeting.getTargetNote(), (int)step.expectedRobot);
            EXPECT_FLOAT_EQ (targeting.getShiftSemitones(), step.expectedRobot - step.sung);
        }
    }
}

struct GapStep
{
    float sung;
    bool afterGap;
    float expectedOutput; // the note put out: targeted note plus shift
};

struct GapCase
{
    const char* name;
    VoiceMode mode;
    std::vector<GapStep> steps;
};

// The tracker's jump guard does not look at the first voiced hop after a gap, so a misreading
// there (1.1 kHz or 65 Hz for a voice at 220 Hz) reaches targeting, and the tracker then holds the
// return to the true note as a jump, reporting the misreading once more.
TEST (Targeting, AMisreadingAfterAGapMovesNeitherRobotNorSnap)
{
    const GapCase cases[] = {
        {"robot, 1.1 kHz",
         VoiceMode::robot,
         {{57.0f, false, 60.0f},
          {57.1f, false, 60.0f},
          {85.0f, true, 60.0f},
          {85.0f, false, 60.0f},
          {57.1f, false, 60.0f}}},
        {"robot, 65 Hz",
         VoiceMode::robot,
         {{57.0f, false, 60.0f}, {36.0f, true, 60.0f}, {36.0f, false, 60.0f}, {57.0f, false, 60.0f}}},
        {"snap, an octave up",
         VoiceMode::snap,
         {{64.2f, false, 64.0f}, {76.2f, true, 64.0f}, {76.2f, false, 64.0f}, {64.3f, false, 64.0f}}},
        // A real leap across a gap moves the note once three hops agree on it.
        {"snap, a real leap",
         VoiceMode::snap,
         {{64.2f, false, 64.0f}, {71.1f, true, 64.0f}, {71.1f, false, 64.0f}, {71.2f, false, 71.0f}}},
        // Within a voiced run the tracker has confirmed a jump already: it is taken at once.
        {"robot, a jump within a run", VoiceMode::robot, {{48.0f, false, 48.0f}, {59.6f, false, 60.0f}}},
    };
    for (const auto& c : cases)
    {
        NoteTargeting targeting;
        targeting.prepare (hopMs44k);
        for (const auto& step : c.steps)
        {
            targeting.targetVoicedHop (step.sung, settingsFor (c.mode), step.afterGap);
            const float output = targeting.getTargetedNote() + targeting.getShiftSemitones();
            EXPECT_NEAR (output, step.expectedOutput, 1e-4f) << c.name << ", sung " << step.sung;
            EXPECT_NEAR (targeting.getPitchRatio(),
                         std::pow (2.0, (step.expectedOutput - targeting.getTargetedNote()) / 12.0), 1e-5)
                << c.name << ", sung " << step.sung;
        }
    }
}

struct RobotRun
{
    float sung;
    int hops;
    float expectedRobot; // on the run's last hop
};

// An octave misreading that lasts a few hops (the tracker confirms it after two) moves the robot
// with it, which keeps the voice's own pitch right; once the reading is back, the robot is back.
// Only a move that lasts keeps the new octave.
TEST (Robot, KeepsANewOctaveOnlyOnceItHasLasted)
{
    const std::vector<RobotRun> cases[] = {
        {{61.0f, 5, 60.0f}, {73.0f, 10, 72.0f}, {62.0f, 1, 60.0f}},
        {{61.0f, 5, 60.0f}, {48.0f, 10, 48.0f}, {58.0f, 1, 60.0f}},
        {{61.0f, 5, 60.0f}, {73.0f, 30, 72.0f}, {62.0f, 1, 72.0f}},
    };
    for (const auto& runs : cases)
    {
        NoteTargeting targeting;
        targeting.prepare (hopMs44k);
        for (const auto& run : runs)
        {
            for (int hop = 0; hop < run.hops; ++hop)
                targeting.targetVoicedHop (run.sung, settingsFor (VoiceMode::robot));
            EXPECT_FLOAT_EQ (targeting.getRobotNote(), run.expectedRobot)
                << "after " << run.hops << " hops of " << run.sung;
            EXPECT_FLOAT_EQ (targeting.getShiftSemitones(), run.expectedRobot - run.sung);
        }
    }
}

TEST (Targeting, RestartChoosesAfreshAndSilenceRestsSnapAndRobot)
{
    NoteTargeting targeting;
    targeting.prepare (hopMs44k);
    targeting.targetVoicedHop (48.0f, settingsFor (VoiceMode::robot));
    // 11 semitones from the held 48 is not yet far enough to change octave. After the restart
    // below, the same 59 has nothing held to cling to and takes the nearer 60.
    targeting.targetVoicedHop (59.0f, settingsFor (VoiceMode::robot));
    EXPECT_FLOAT_EQ (targeting.getRobotNote(), 48.0f);

    targeting.targetSilentHop (settingsFor (VoiceMode::robot));
    EXPECT_EQ (targeting.getShiftSemitones(), 0.0f);
    EXPECT_EQ (targeting.getPitchRatio(), 1.0);

    targeting.restart (VoiceMode::robot);
    // -1 stands for no target until the next voiced hop picks one.
    EXPECT_EQ (targeting.getTargetNote(), -1);
    targeting.targetVoicedHop (59.0f, settingsFor (VoiceMode::robot));
    EXPECT_FLOAT_EQ (targeting.getRobotNote(), 60.0f);

    // Any other mode value is SHIFT, whose glide a restart leaves alone.
    targeting.targetVoicedHop (59.0f, settingsFor (static_cast<VoiceMode> (7), 5.0f));
    const float shift = targeting.getShiftSemitones();
    targeting.restart (static_cast<VoiceMode> (7));
    EXPECT_EQ (targeting.getShiftSemitones(), shift);
}

TEST (Shift, GlideLandsExactlyOnTheKnobAfterAboutSixtyTwoHops)
{
    NoteTargeting targeting;
    targeting.prepare (hopMs44k);
    int hops = 0;
    float previous = 0.0f;
    // Exact equality works only because the glide ends on the knob's value instead of creeping
    // towards it for ever. The limit on hops turns a glide that never lands into a failure rather
    // than a hang.
    while (targeting.getShiftSemitones() != 7.0f && hops < 1000)
    {
        targeting.targetVoicedHop (57.0f, settingsFor (VoiceMode::shift, 7.0f));
        EXPECT_GT (targeting.getShiftSemitones(), previous);
        previous = targeting.getShiftSemitones();
        ++hops;
    }
    // About 62 hops of 2.9 ms make a glide of roughly 180 ms.
    EXPECT_NEAR (hops, 62, 2);
    EXPECT_DOUBLE_EQ (targeting.getPitchRatio(), std::pow (2.0, 7.0 / 12.0));

    // The glide goes on through a long silence, so the knob acts in pauses too.
    targeting.targetSilentHop (settingsFor (VoiceMode::shift, -5.0f));
    // A single hop covers just part of the way from 7 to -5, so the value must lie strictly
    // between them.
    EXPECT_LT (targeting.getShiftSemitones(), 7.0f);
    EXPECT_GT (targeting.getShiftSemitones(), -5.0f);
}

struct FormantCase
{
    float pitch;
    float formant;
    bool link;
    double expectedRatio;
};

TEST (Formant, SettlesOnTheKnobTimesTheLinkedPitchRatioWithinAnOctave)
{
    // When linked, the pitch ratio multiplies the knob's: an octave down and 12 semitones up
    // cancel to 1, while an octave up with 5 more would give about 2.67 and stops at 2. Unlinked,
    // the pitch has no effect. -30 semitones would be about 0.18 and stops at 0.5.
    const FormantCase cases[] = {
        {-12.0f, 12.0f, true, 1.0},
        {12.0f, 0.0f, true, 2.0},
        {12.0f, 5.0f, true, 2.0},
        {12.0f, 0.0f, false, 1.0},
        {0.0f, -5.0f, false, std::pow (2.0, -5.0 / 12.0)},
        {0.0f, -30.0f, false, 0.5},
    };
    for (const auto& c : cases)
    {
        NoteTargeting targeting;
        targeting.prepare (hopMs44k);
        VoiceSettings s = settingsFor (VoiceMode::shift, c.pitch);
        s.formant = c.formant;
        s.link = c.link;
        // 400 hops are about 1.2 s, enough for the glides to finish so that the ratio can be
        // compared without a tolerance.
        for (int hop = 0; hop < 400; ++hop)
        {
            // The pitch is targeted first, because a linked formant builds on the pitch ratio.
            targeting.targetVoicedHop (57.0f, s);
            targeting.updateFormant (s);
        }
        EXPECT_DOUBLE_EQ (targeting.getFormantRatio(), c.expectedRatio)
            << "pitch " << c.pitch << " formant " << c.formant << " link " << c.link;
    }
}
} // namespace
