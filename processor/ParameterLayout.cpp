#include "processor/ParameterLayout.h"

namespace
{
constexpr int versionHint = 1;

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float lo, float hi,
                                                      float step, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, versionHint}, name, juce::NormalisableRange<float> (lo, hi, step), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id, versionHint}, name, choices,
                                                         0);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (
        makeChoice (ParamIds::mode, "Mode", {"Shift", "Robot", "Snap"}),
        makeFloat (ParamIds::pitch, "Pitch", -12.0f, 12.0f, 0.1f, 0.0f, "st"),
        makeFloat (ParamIds::formant, "Formant", -12.0f, 12.0f, 0.1f, 0.0f, "st"),
        makeChoice (ParamIds::link, "Link", {"Off", "Link"}),
        makeChoice (ParamIds::key, "Key", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}),
        makeChoice (ParamIds::scale, "Scale", {"Major", "Minor", "Chromatic"}),
        makeFloat (ParamIds::drive, "Drive", 0.0f, 100.0f, 1.0f, 0.0f, "%"),
        makeFloat (ParamIds::mix, "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%"),
        makeFloat (ParamIds::output, "Output", -12.0f, 12.0f, 0.1f, 0.0f, "dB"));
    return layout;
}
