/*
 * Covers choosing a factory preset, by the host, by the editor or by matching values, and the mark
 * that tells whether the current preset was edited. On the message thread setCurrentProgram acts
 * at once; from another thread it leaves a request that runTimerTick later carries out. After a
 * restored state, the first request for the program already current keeps the restored values, and
 * the next one applies the preset. The tests call the tick by hand, so its order against requests
 * and edits is fixed.
 */
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <thread>

namespace
{
// Compares the live parameters with the table row. Key and scale are left out because presets do
// not touch them, and output is compared with a fixed 0 because each preset resets it. The index
// must be within the table, as it is used unchecked.
void expectRowApplied (OrvoProcessor& processor, int index)
{
    const FactoryPreset& row = factoryPresets[(size_t)index];
    EXPECT_EQ (processor.getCurrentProgram(), index);
    EXPECT_EQ (processor.getPresetState().getName(), juce::String (row.name));
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::mode), row.valueOf (Parameter::mode)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), row.valueOf (Parameter::pitch)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::formant), row.valueOf (Parameter::formant)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::link), row.valueOf (Parameter::link)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::drive), row.valueOf (Parameter::drive)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::mix), row.valueOf (Parameter::mix)) << row.name;
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::output), 0.0f) << row.name;
}

void processOneBlock (OrvoProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// A saved block of OCTAVE DOWN whose pitch was edited after the preset was chosen.
juce::MemoryBlock editedOctaveDownState()
{
    OrvoProcessor source;
    source.getPresetState().applyProgram (3);
    // The edit must differ from the preset's own pitch of -12: a later reading of -3.5 means the
    // restored values were kept, and -12 means the preset was applied over them.
    setPlainValue (source, ParamIds::pitch, -3.5f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

void restore (OrvoProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int)block.getSize());
}
} // namespace

TEST (Programs, NamesClampToTheTable)
{
    OrvoProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 13);
    // With 13 rows the valid indices are 0 to 12, so 13 is the first one past the end. The integer
    // extremes show that the clamp holds for whatever a host may pass.
    const std::pair<int, const char*> cases[] = {
        {INT_MIN, "DEFAULT"}, {-1, "DEFAULT"},   {0, "DEFAULT"},    {1, "DEMON"},
        {5, "THICK DOUBLE"},  {12, "HARD TUNE"}, {13, "HARD TUNE"}, {INT_MAX, "HARD TUNE"},
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ (processor.getProgramName (index), juce::String (name)) << index;
}

TEST (Programs, ThickDoubleSetsExactlyItsRowAndLeavesKeyAndScale)
{
    OrvoProcessor processor;
    // The values are moved away from the defaults first, so that a parameter the preset should set
    // but skips would keep its old value and be noticed.
    setPlainValue (processor, ParamIds::mode, 2.0f);
    setPlainValue (processor, ParamIds::pitch, 5.0f);
    setPlainValue (processor, ParamIds::formant, 3.0f);
    setPlainValue (processor, ParamIds::link, 1.0f);
    setPlainValue (processor, ParamIds::key, 9.0f);
    setPlainValue (processor, ParamIds::scale, 1.0f);
    setPlainValue (processor, ParamIds::drive, 50.0f);
    setPlainValue (processor, ParamIds::output, 3.0f);

    processor.getPresetState().applyProgram (5);

    expectRowApplied (processor, 5);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::mix), 20.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), -1.0f);
    // Key and scale keep the 9 and 1 set above, since the song's key should survive a change of
    // voice.
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::key), 9.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::scale), 1.0f);
}

TEST (Programs, EveryRowAppliesItsValuesAndName)
{
    OrvoProcessor processor;
    // Runs from the last row down to 0. A new processor already holds row 0, so applying DEFAULT
    // last, over another preset's values, proves that it really writes them. The size is cast to
    // int because an unsigned counter would never fall below zero and end the loop.
    for (int i = (int)factoryPresets.size() - 1; i >= 0; --i)
    {
        processor.getPresetState().applyProgram (i);
        expectRowApplied (processor, i);
        EXPECT_FALSE (processor.getPresetState().isModified()) << i;
    }
}

TEST (Programs, MessageThreadSelectionAppliesAtOnceWithClamping)
{
    OrvoProcessor processor;
    // There are 13 programs, so 99 ends at 12 and -4 at 0. No tick is run in between: on this
    // thread the change must be visible on return.
    processor.setCurrentProgram (99);
    expectRowApplied (processor, 12);
    processor.setCurrentProgram (-4);
    expectRowApplied (processor, 0);
}

TEST (PresetMark, FollowsEveryParameterButKeyAndScale)
{
    struct Case
    {
        const char* what;
        std::function<void (OrvoProcessor&)> edit;
        bool modified;
    };
    const Case cases[] = {
        {"key", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::key, 7.0f); }, false},
        {"scale", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::scale, 2.0f); }, false},
        {"pitch one step", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::pitch, -11.9f); }, true},
        {"pitch there and back",
         [] (OrvoProcessor& p)
         {
             setPlainValue (p, ParamIds::pitch, -11.9f);
             setPlainValue (p, ParamIds::pitch, -12.0f);
         },
         false},
        {"output", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::output, 0.1f); }, true},
        {"mode", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::mode, 1.0f); }, true},
        {"link", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::link, 1.0f); }, true},
        {"mix", [] (OrvoProcessor& p) { setPlainValue (p, ParamIds::mix, 99.0f); }, true},
    };
    for (const auto& c : cases)
    {
        // A new processor for each case keeps one edit from marking the next.
        OrvoProcessor processor;
        processor.getPresetState().applyProgram (1);
        c.edit (processor);
        EXPECT_EQ (processor.getPresetState().isModified(), c.modified) << c.what;
    }
}

TEST (PresetMark, ReapplyingThePresetResetsOutputAndClearsTheMark)
{
    OrvoProcessor processor;
    processor.getPresetState().applyProgram (3);
    setPlainValue (processor, ParamIds::output, 4.0f);
    ASSERT_TRUE (processor.getPresetState().isModified());

    // Choosing the preset that is already current must still write its values; skipping it as
    // unchanged would leave output at 4.
    processor.getPresetState().applyProgram (3);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::output), 0.0f);
    EXPECT_FALSE (processor.getPresetState().isModified());
}

// A host that sets a factory preset's values itself (an LV2 preset of port values) makes it the
// current preset; values that match no factory preset leave the current one as it was.
TEST (Programs, ValuesAFactoryPresetHoldsMakeItCurrent)
{
    OrvoProcessor processor;
    setPlainValue (processor, ParamIds::key, 9.0f);
    // Pitch 7 and link on, with the remaining values at their defaults, are what row 2 holds. The
    // key of 9 must not prevent the match, as presets say nothing about it.
    setPlainValue (processor, ParamIds::pitch, 7.0f);
    setPlainValue (processor, ParamIds::link, 1.0f);
    ASSERT_TRUE (processor.getPresetState().adoptMatchingProgram());
    EXPECT_EQ (processor.getPresetState().getName(), juce::String ("CHIPMUNK"));
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_FALSE (processor.getPresetState().isModified());
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::key), 9.0f) << "a preset leaves the key alone";

    setPlainValue (processor, ParamIds::pitch, 6.0f);
    // Pitch 6 fits no row, so the call returns false and CHIPMUNK stays current, now marked as
    // modified.
    EXPECT_FALSE (processor.getPresetState().adoptMatchingProgram());
    EXPECT_EQ (processor.getPresetState().getName(), juce::String ("CHIPMUNK"));
    EXPECT_TRUE (processor.getPresetState().isModified());
}

TEST (Programs, OffThreadRequestWaitsForTheTimerAndOnlyTheLatestSurvives)
{
    OrvoProcessor processor;
    processor.prepareToPlay (44100.0, 256);

    // The host's audio thread asks twice and keeps processing; nothing may change there.
    std::thread audioThread (
        [&processor]
        {
            processor.setCurrentProgram (1);
            processOneBlock (processor);
            processor.setCurrentProgram (4);
            processOneBlock (processor);
        });
    // Joined before this thread goes on, so processBlock never runs on two threads at once and
    // both requests are in place before the checks.
    audioThread.join();
    processOneBlock (processor);

    // Checked before the tick: two requests and three blocks have passed, and the processor must
    // still be at DEFAULT.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), 0.0f);

    processor.runTimerTick();
    // Program 4 replaced the waiting request for 1, so a single tick goes straight to 4.
    expectRowApplied (processor, 4);

    // The request is used up: a later tick leaves an edit alone.
    setPlainValue (processor, ParamIds::pitch, 2.0f);
    processor.runTimerTick();
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), 2.0f);
}

TEST (RestoredState, SameProgramOnMessageThreadKeepsTheRestoredValuesOnce)
{
    OrvoProcessor processor;
    restore (processor, editedOctaveDownState());

    // A host may select the saved program again after loading a session. That first request must
    // not wipe out the edit, so the pitch stays at -3.5. The mark is clear all the same, although
    // the preset's own pitch is -12.
    processor.setCurrentProgram (3);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), -3.5f);
    EXPECT_FALSE (processor.getPresetState().isModified());

    // The allowance is used up by the first request, so the same call now applies the preset and
    // the pitch returns to -12.
    processor.setCurrentProgram (3);
    expectRowApplied (processor, 3);
}

TEST (RestoredState, OtherProgramOrTheEditorsChoiceAppliesAtOnce)
{
    OrvoProcessor processor;
    restore (processor, editedOctaveDownState());
    processor.setCurrentProgram (5);
    expectRowApplied (processor, 5);

    OrvoProcessor editorChoice;
    restore (editorChoice, editedOctaveDownState());
    // applyProgram is the editor's route and makes no allowance for a restored state: a user who
    // picks the current preset wants its values back at once.
    editorChoice.getPresetState().applyProgram (3);
    expectRowApplied (editorChoice, 3);
}

TEST (RestoredState, TimerAppliesTheSameRuleHoweverLateTheRequestComes)
{
    OrvoProcessor processor;
    restore (processor, editedOctaveDownState());
    // Ticks without a request must not use up the allowance, which lasts until a request arrives
    // and does not run out with time.
    for (int tick = 0; tick < 100; ++tick)
        processor.runTimerTick();

    // The thread is joined before the tick, so the request is certain to be waiting. The second
    // round below finds the allowance spent and gets the full preset.
    std::thread ([&processor] { processor.setCurrentProgram (3); }).join();
    processor.runTimerTick();
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), -3.5f);

    std::thread ([&processor] { processor.setCurrentProgram (3); }).join();
    processor.runTimerTick();
    expectRowApplied (processor, 3);
}
