// Every consumer of the parameter table against every row: the framework layout hosts see, the
// renderer's options, the controls' texts and the factory presets.
#include "controls/Knob.h"
#include "controls/Pills.h"
#include "controls/Theme.h"
#include "controls/Typefaces.h"
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/RenderOptions.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the table's order, because a choice's position is also its parameter value.
juce::StringArray choiceTexts (const ParameterRow& row)
{
    juce::StringArray texts;
    for (int i = 0; i < row.numChoices; ++i)
        texts.add (row.choices[i].text);
    return texts;
}

// What a knob shows: whole numbers for a whole step, else signed with one decimal; then the
// unit in capitals, apart from the number when it is a word.
juce::String knobText (const ParameterRow& row, float value)
{
    const juce::String unit = juce::String (row.unit).toUpperCase();
    const bool word = unit.isNotEmpty() && juce::CharacterFunctions::isLetter (unit[0]);
    // Negative numbers bring their own sign, so only the plus is added; the threshold keeps it off
    // zero. With a step of 0.1 and the unit "st", 3.5 gives "+3.5 ST" and 0 gives "0.0 ST"; with a
    // step of 1 and "%", 40 gives "40%".
    const juce::String number = row.step >= 1.0f ? juce::String (juce::roundToInt (value))
                                                 : (value > 0.04f ? "+" : "") + juce::String (value, 1);
    return number + (word ? " " : "") + unit;
}

juce::Result parseOption (const ParameterRow& row, const juce::String& value, RenderOptions& options)
{
    // Two file names and one option with its value, as on the renderer's command line; the outcome
    // lands in the caller's options.
    return RenderOptions::parse ({"in.wav", "out.wav", juce::String ("--") + row.id, value}, options);
}

// GoogleTest builds a new fixture for each test, so parameter changes in one test do not reach the
// next.
class ParameterTable : public testing::Test
{
protected:
    OrvoProcessor processor;
    Typefaces typefaces = createTypefaces();
    // The controls are handed the address of this pointer, not the theme itself, so it is a member
    // that outlives them.
    const Theme* theme = &themes[0];
};
} // namespace

TEST_F (ParameterTable, TheLayoutHoldsOneParameterPerRowInTableOrder)
{
    const auto& params = processor.getParameters();
    // Fatal on a mismatch, because the loop below indexes the list by table position.
    ASSERT_EQ ((size_t)params.size(), parameterCount);
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto& param = processor.getParameterFor (row.parameter);
        // Compares addresses: the parameter found through the row must be the very object at that
        // place in the list.
        EXPECT_EQ (params[(int)tableIndex (row.parameter)], &param);
        EXPECT_EQ (param.paramID, juce::String (row.id));
        EXPECT_EQ (param.getName (64), juce::String (row.name));
        EXPECT_EQ (param.getLabel(), juce::String (row.unit));
        const auto& range = param.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        // The framework keeps the default on its 0 to 1 scale, the table in plain units, hence the
        // conversion.
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getDefaultValue()), row.defaultValue);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param);
        // Checked both ways: a choice row needs a choice parameter, and a number row must not have
        // one.
        EXPECT_EQ (choice != nullptr, row.kind == ParameterKind::choice);
        if (choice != nullptr)
        {
            EXPECT_EQ (choice->choices, choiceTexts (row));
        }
    }
}

TEST_F (ParameterTable, TheRendererTakesEveryRowWithinItsRange)
{
    const auto help = RenderOptions::helpText();
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        // The spaces around the option make the id match whole; "--key" is not satisfied by a
        // longer option that begins with it.
        EXPECT_TRUE (help.contains (juce::String ("  --") + row.id + " ")) << help;

        RenderOptions options;
        if (row.kind == ParameterKind::number)
        {
            for (const float value : {row.minimum, row.maximum})
            {
                ASSERT_TRUE (parseOption (row, juce::String (value), options).wasOk());
                // The same options object serves every value of the row, so a count of one also
                // shows that a parse replaces the earlier edit instead of adding to it.
                ASSERT_EQ (options.edits.size(), 1u);
                EXPECT_EQ (options.edits[0].parameterId, juce::String (row.id));
                EXPECT_FLOAT_EQ (options.edits[0].value, value);
            }
            // One step beyond either end must be refused with the range message. This relies on a
            // step above zero, since otherwise the value would be the limit itself.
            const auto above = parseOption (row, juce::String (row.maximum + row.step), options);
            EXPECT_TRUE (above.getErrorMessage().contains ("is out of range")) << above.getErrorMessage();
            const auto below = parseOption (row, juce::String (row.minimum - row.step), options);
            EXPECT_TRUE (below.getErrorMessage().contains ("is out of range")) << below.getErrorMessage();
            continue;
        }

        for (int i = 0; i < row.numChoices; ++i)
        {
            ASSERT_TRUE (parseOption (row, row.choices[i].text, options).wasOk()) << row.choices[i].text;
            ASSERT_EQ (options.edits.size(), 1u);
            EXPECT_EQ (options.edits[0].parameterId, juce::String (row.id));
            // The text goes in and the index comes out: the third choice is stored as 2.
            EXPECT_FLOAT_EQ (options.edits[0].value, (float)i);
        }
        EXPECT_TRUE (parseOption (row, "no such choice", options).failed());
    }
}

TEST_F (ParameterTable, TheControlsShowEachRowInItsOwnTexts)
{
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto& param = processor.getParameterFor (row.parameter);
        if (row.kind == ParameterKind::choice)
        {
            Pills pills (param, "P", typefaces, &theme);
            // Fatal on a mismatch, so that the loop does not ask for a button that is not there.
            ASSERT_EQ (pills.getNumButtons(), row.numChoices);
            for (int i = 0; i < row.numChoices; ++i)
                EXPECT_EQ (pills.getButton (i).getButtonText(),
                           juce::String (row.choices[i].text).toUpperCase());
            continue;
        }

        Knob knob (param, "K", typefaces, &theme);
        for (const float value : {row.minimum, row.defaultValue, row.maximum})
        {
            // The host call takes the 0 to 1 scale, while the slider's text function below is
            // given the plain value.
            param.setValueNotifyingHost (param.convertTo0to1 (value));
            EXPECT_EQ (knob.getSlider().getTextFromValue (value), knobText (row, value)) << value;
        }
    }
}

TEST_F (ParameterTable, EveryPresetGivesEveryRowALegalValueAndOnlyRecallsWhatPresetsOwn)
{
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        // The program number is the preset's distance from the start of the array, so the loop
        // must go by reference; a copy's address would give no index. The third preset gives 2.
        processor.getPresetState().applyProgram ((int)(&preset - factoryPresets.data()));
        for (const auto& row : parameterTable)
        {
            SCOPED_TRACE (row.id);
            const float value = preset.valueOf (row.parameter);
            const auto& range = processor.getParameterFor (row.parameter).getNormalisableRange();
            // Snapping leaves a value alone only if it lies in the range and on a step: with 0 to
            // 100 in steps of 1, 40 stays, but 40.5 and 101 would move.
            EXPECT_FLOAT_EQ (range.snapToLegalValue (value), value);
            // The raw value is in plain units, so it compares directly with the preset's.
            const float applied = processor.getValueTreeState().getRawParameterValue (row.id)->load();
            if (row.recalledByPresets)
            {
                EXPECT_FLOAT_EQ (applied, value);
            }
            else
            {
                // For a row that presets do not recall, the applied value is not compared; the
                // preset's own entry must simply hold the default.
                EXPECT_FLOAT_EQ (value, row.defaultValue) << "a preset never sets " << row.id;
            }
        }
    }
}
