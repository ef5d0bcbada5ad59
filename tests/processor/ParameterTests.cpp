/*
 * Pins down the parameters as a host sees them: their order, names, ranges and defaults, how
 * values snap to steps, and how they read as text. JUCE hands hosts values from 0 to 1, so the
 * tests convert to and from plain units through each parameter's own range. The expected values
 * are written out here rather than taken from the processor, so a change there has to be repeated
 * here.
 */
#include "processor/OrvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One expected parameter. Numbers are in plain units; a choice counts its entries from 0 in steps
// of 1, so the twelve keys run from 0 to 11.
struct ParameterCase
{
    const char* id;
    const char* name;
    bool isChoice;
    float lo, hi, step, defaultValue;
    const char* label;
    juce::StringArray choices;
};

// The row order is part of the check, since row i is compared with parameter i. Moving a parameter
// changes the index under which listeners hear of it.
const ParameterCase parameterTable[] = {
    {"mode", "Mode", true, 0, 2, 1, 0, "", {"Shift", "Robot", "Snap"}},
    {"pitch", "Pitch", false, -12, 12, 0.1f, 0, "st", {}},
    {"formant", "Formant", false, -12, 12, 0.1f, 0, "st", {}},
    {"link", "Link", true, 0, 1, 1, 0, "", {"Off", "Link"}},
    {"key", "Key", true, 0, 11, 1, 0, "", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
    {"scale", "Scale", true, 0, 2, 1, 0, "", {"Major", "Minor", "Chromatic"}},
    {"drive", "Drive", false, 0, 100, 1, 0, "%", {}},
    {"mix", "Mix", false, 0, 100, 1, 100, "%", {}},
    {"output", "Output", false, -12, 12, 0.1f, 0, "dB", {}},
};

TEST (Parameters, HostSeesTheNineParametersAsTabled)
{
    OrvoProcessor processor;
    const auto& params = processor.getParameters();
    // Stops the test on a mismatch, because the loop below indexes nine entries.
    ASSERT_EQ (params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& expected = parameterTable[i];
        SCOPED_TRACE (expected.id);
        // The ID and the range belong to JUCE's RangedAudioParameter, not to the base type in the
        // list.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, juce::String (expected.id));
        EXPECT_EQ (withId->getName (64), juce::String (expected.name));
        EXPECT_EQ (withId->getLabel(), juce::String (expected.label));
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_FALSE (withId->isBoolean());
        EXPECT_EQ (withId->getVersionHint(), 1);

        const auto& range = withId->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.lo);
        EXPECT_FLOAT_EQ (range.end, expected.hi);
        EXPECT_FLOAT_EQ (range.interval, expected.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The default is stored from 0 to 1, so mix gives 1.0 and converts back to 100.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (withId->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue (expected.id)->load(),
                         expected.defaultValue);

        // The class is checked as well as the range, since a float parameter with step 1 would
        // pass the range checks but offer no named choices.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (withId))
        {
            EXPECT_TRUE (expected.isChoice);
            EXPECT_EQ (choice->choices, expected.choices);
        }
        else
        {
            EXPECT_FALSE (expected.isChoice);
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr);
        }
    }
}

TEST (Parameters, ValuesSnapToTheirSteps)
{
    OrvoProcessor processor;
    // Each case holds the value set and the value expected. Steps count from the range's start:
    // 3.14 is 151.4 steps of 0.1 above -12, which rounds to 151 and gives 3.1. Formant 30 and
    // drive -5 lie outside their ranges and end at the nearest limit.
    const std::pair<const char*, std::pair<float, float>> cases[] = {
        {"pitch", {3.14f, 3.1f}},    {"mix", {49.6f, 50.0f}},  {"output", {-7.77f, -7.8f}},
        {"formant", {30.0f, 12.0f}}, {"drive", {-5.0f, 0.0f}},
    };
    for (const auto& [id, values] : cases)
    {
        auto* param = processor.getValueTreeState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (values.first));
        // The tolerance covers float rounding on the way through 0 to 1 and back.
        EXPECT_NEAR (processor.getValueTreeState().getRawParameterValue (id)->load(), values.second, 1e-5f)
            << id;
    }
}

TEST (Parameters, HostTextsAreTheFrameworkDefaults)
{
    OrvoProcessor processor;
    auto* pitch = processor.getValueTreeState().getParameter ("pitch");
    // The decimals shown follow the step: one for pitch's 0.1, none for mix's 1 below.
    EXPECT_EQ (pitch->getText (pitch->convertTo0to1 (-3.5f), 16), "-3.5");
    // Typed text snaps too: 2.04 is 140.4 steps above -12, so it becomes 2.0.
    EXPECT_NEAR (pitch->convertFrom0to1 (pitch->getValueForText ("2.04")), 2.0f, 1e-5f);
    auto* link = processor.getValueTreeState().getParameter ("link");
    // Link is a choice with two entries, so its texts are the entry names at the two ends of 0 to
    // 1.
    EXPECT_EQ (link->getNumSteps(), 2);
    EXPECT_EQ (link->getText (1.0f, 16), "Link");
    EXPECT_EQ (link->getText (0.0f, 16), "Off");
    auto* mix = processor.getValueTreeState().getParameter ("mix");
    EXPECT_EQ (mix->getText (mix->convertTo0to1 (42.0f), 16), "42");
}
} // namespace
