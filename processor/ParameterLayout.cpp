/*
 * Builds the framework's parameters from the parameter table and writes plain values into them.
 * The layout walks the table once, so a row's position becomes the parameter's index, which the
 * preset code relies on when it matches parameters to rows.
 */
#include "processor/ParameterLayout.h"

namespace
{
constexpr int versionHint = 1;

juce::StringArray choiceTexts (const ParameterRow& row)
{
    juce::StringArray texts;
    for (int i = 0; i < row.numChoices; ++i)
        texts.add (row.choices[i].text);
    return texts;
}
} // namespace

std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterRow& row)
{
    const juce::ParameterID id{row.id, versionHint};
    // For a choice row the default is an index into its texts, hence the cast.
    if (row.kind == ParameterKind::choice)
        return std::make_unique<juce::AudioParameterChoice> (id, row.name, choiceTexts (row),
                                                             (int)row.defaultValue);

    // Only the label is set: hosts see the framework's own value texts.
    return std::make_unique<juce::AudioParameterFloat> (
        id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.step), row.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (row.unit));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterTable)
        layout.add (createParameter (row));
    return layout;
}

void setPlainValueNotifyingHost (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue,
                                 bool asGesture)
{
    auto* param = state.getParameter (id);
    if (param == nullptr)
        return;
    const auto& range = state.getParameterRange (id);
    if (asGesture)
        param->beginChangeGesture();
    // Snapping happens in plain units, before normalising: in a linear range of 0 to 10 with step
    // 1, 3.4 becomes 3 and the host is told 0.3.
    param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    if (asGesture)
        param->endChangeGesture();
}
