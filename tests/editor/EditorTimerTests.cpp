/*
 * Checks what the editor shows after a timer tick: status line, listen button, pills, meter
 * history and preset name. The fixture prepares the processor at a fixed rate and opens the
 * editor. Tests then change parameters, engine fields or processor state and call tick() before
 * reading the controls, since the display catches up on a tick. Where time must pass, blocks of
 * silence are run through the processor instead of waiting.
 */
#include "support/EditorFixture.h"
#include "support/TestAccess.h"

namespace
{
// A 441-sample block lasts exactly 10 ms at this rate, so whole seconds divide into whole blocks.
constexpr double rate = 44100.0;

class EditorTimerTest : public EditorTest
{
protected:
    void SetUp() override
    {
        // Preparation comes before open(), so the editor starts with a processor that already has
        // its rate and latency.
        processor.prepareToPlay (rate, 441);
        open();
    }

    // Runs whole blocks until the time is covered, so 3 seconds is 300 blocks, while a duration
    // that is no multiple of 10 ms is rounded up.
    void processSeconds (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, 441);
        juce::MidiBuffer midi;
        for (int done = 0; done < (int)(seconds * rate); done += buffer.getNumSamples())
        {
            // processBlock writes its output into the same buffer, so without clearing, that
            // output would be the next block's input.
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    // The processor hands out a const engine; the cast lets a test set pitch results directly,
    // with no audio to detect them in.
    VoiceEngine& engine() { return const_cast<VoiceEngine&> (processor.getEngine()); }
};
} // namespace

TEST_F (EditorTimerTest, LatencyOf2052SamplesAt44kReadsAs47Milliseconds)
{
    ASSERT_EQ (processor.getLatencySamples(), 2052);
    tick();
    // 2052 / 44100 is 46.53 ms, shown rounded to 47.
    EXPECT_EQ (TestAccess::statusText (*editor), "SHIFT   DELAY 47 MS");
}

TEST_F (EditorTimerTest, StatusLineNamesKeyAndScaleOnlyInSnap)
{
    // The first two rows hold A minor as well, so a key shown outside SNAP would make them fail.
    const struct
    {
        float mode, key, scale;
        const char* message;
        const char* expected;
    } cases[] = {
        {0, 9, 1, "", "SHIFT   DELAY 47 MS"},
        {1, 9, 1, "", "ROBOT   DELAY 47 MS"},
        {2, 0, 0, "", "SNAP  C MAJOR   DELAY 47 MS"},
        {2, 9, 1, "HEARD A MINOR", "SNAP  A MINOR   DELAY 47 MS   HEARD A MINOR"},
        {2, 6, 2, "", "SNAP  F# CHROMATIC   DELAY 47 MS"},
    };
    for (const auto& c : cases)
    {
        setPlain (ParamIds::mode, c.mode);
        setPlain (ParamIds::key, c.key);
        setPlain (ParamIds::scale, c.scale);
        // Set in every round, even when empty, or the message of the fourth case would carry over
        // into the fifth.
        TestAccess::setKeyMessage (processor, c.message);
        tick();
        EXPECT_EQ (TestAccess::statusText (*editor), c.expected);
        EXPECT_EQ (TestAccess::shownStatusText (*editor), c.expected);
    }
}

// The standalone says where the delay goes when its audio device plays nothing.
TEST_F (EditorTimerTest, AnAudioDeviceNoteTakesTheDelaysPlace)
{
    const struct
    {
        float mode;
        const char* note;
        const char* message;
        const char* expected;
    } cases[] = {
        {0, "NO AUDIO DEVICE", "", "SHIFT   NO AUDIO DEVICE"},
        {2, "WAITING FOR JACK", "HEARD C MAJOR", "SNAP  C MAJOR   WAITING FOR JACK   HEARD C MAJOR"},
        {1, "", "", "ROBOT   DELAY 47 MS"},
    };
    for (const auto& c : cases)
    {
        setPlain (ParamIds::mode, c.mode);
        processor.setAudioDeviceNote (c.note);
        TestAccess::setKeyMessage (processor, c.message);
        tick();
        EXPECT_EQ (TestAccess::statusText (*editor), c.expected);
        EXPECT_EQ (TestAccess::shownStatusText (*editor), c.expected);
    }
}

TEST_F (EditorTimerTest, ListeningShowsProgressAndTheInstruction)
{
    // A mode other than SNAP is chosen and an old message planted, to show that listening replaces
    // that message.
    setPlain (ParamIds::mode, 1);
    TestAccess::setKeyMessage (processor, "HEARD C MAJOR");
    processor.requestListen();
    tick();
    EXPECT_EQ (TestAccess::listenButton (*editor).getButtonText(), "LISTENING 0%");
    EXPECT_TRUE (TestAccess::listenButton (*editor).getToggleState());
    EXPECT_EQ (TestAccess::statusText (*editor),
               "ROBOT   DELAY 47 MS   LISTENING: PLAY A SUNG PART FOR 6 SECONDS, IT SETS THE KEY FOR SNAP");

    // Progress follows the samples processed, not the clock: 3 of the 6 seconds give 50%.
    processSeconds (3.0);
    tick();
    EXPECT_EQ (TestAccess::listenButton (*editor).getButtonText(), "LISTENING 50%");

    processSeconds (3.0);
    tick();
    EXPECT_EQ (TestAccess::listenButton (*editor).getButtonText(), "LISTEN");
    EXPECT_FALSE (TestAccess::listenButton (*editor).getToggleState());
    // Silence yields no key, and the earlier HEARD C MAJOR must not return.
    EXPECT_EQ (TestAccess::statusText (*editor), "ROBOT   DELAY 47 MS");
}

TEST_F (EditorTimerTest, KeyAndScaleRowsAreDimmedOutsideSnap)
{
    tick();
    // JUCE keeps alpha in 8 bits, so 0.35 reads back as 89 / 255, about 0.349.
    EXPECT_NEAR (TestAccess::keyPills (*editor).getAlpha(), 0.35f, 0.005f);
    EXPECT_NEAR (TestAccess::scalePills (*editor).getAlpha(), 0.35f, 0.005f);

    setPlain (ParamIds::mode, 2);
    tick();
    EXPECT_FLOAT_EQ (TestAccess::keyPills (*editor).getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (TestAccess::scalePills (*editor).getAlpha(), 1.0f);
}

TEST_F (EditorTimerTest, PillsFollowParameterChangesOnTheNextTick)
{
    setPlain (ParamIds::key, 7);
    tick();
    for (int i = 0; i < TestAccess::keyPills (*editor).getNumButtons(); ++i)
        EXPECT_EQ (TestAccess::keyPills (*editor).getButton (i).getToggleState(), i == 7);
}

TEST_F (EditorTimerTest, MeterHistoryTakesNotesOnlyWhileVoiced)
{
    engine().pitchPresent = true;
    engine().sungNote = 60.5f;
    engine().outputNote = 67.0f;
    tick();
    const auto first = (size_t)TestAccess::meter (*editor).getNewest();
    EXPECT_TRUE (TestAccess::meter (*editor).isVoiced());
    EXPECT_FLOAT_EQ (TestAccess::meter (*editor).getSungHistory()[first], 60.5f);
    EXPECT_FLOAT_EQ (TestAccess::meter (*editor).getOutHistory()[first], 67.0f);

    // The engine's notes keep their values here, so the zeros below must come from the pitch flag
    // alone.
    engine().pitchPresent = false;
    tick();
    const auto second = (size_t)TestAccess::meter (*editor).getNewest();
    // The history is a ring with one entry per tick, so after the last slot it wraps to 0.
    EXPECT_EQ (second, (first + 1) % Meter::historySize);
    EXPECT_FALSE (TestAccess::meter (*editor).isVoiced());
    EXPECT_FLOAT_EQ (TestAccess::meter (*editor).getSungHistory()[second], 0.0f);
    EXPECT_FLOAT_EQ (TestAccess::meter (*editor).getOutHistory()[second], 0.0f);
}

TEST_F (EditorTimerTest, StarAppearsAndDisappearsWithinOneTick)
{
    tick();
    EXPECT_EQ (TestAccess::presetBox (*editor).getText(), "DEFAULT");

    setPlain (ParamIds::pitch, 3.0f);
    tick();
    EXPECT_EQ (TestAccess::presetBox (*editor).getText(), "DEFAULT *");
    // The starred text matches no item, so the box reports 0, its value for no selection.
    EXPECT_EQ (TestAccess::presetBox (*editor).getSelectedId(), 0);

    // Restoring the value alone must remove the star, with no preset loaded again.
    setPlain (ParamIds::pitch, 0.0f);
    tick();
    EXPECT_EQ (TestAccess::presetBox (*editor).getText(), "DEFAULT");
    EXPECT_EQ (TestAccess::presetBox (*editor).getSelectedId(), 1);
}

TEST_F (EditorTimerTest, HostProgramChangeSelectsTheMatchingItem)
{
    processor.setCurrentProgram (12);
    tick();
    // Programs count from 0 and item ids from 1, since 0 means no selection.
    EXPECT_EQ (TestAccess::presetBox (*editor).getSelectedId(), 13);
    EXPECT_EQ (TestAccess::presetBox (*editor).getText(), "HARD TUNE");
}
