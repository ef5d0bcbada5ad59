#include "controls/Knob.h"

#include <cmath>

namespace
{
constexpr int valueBoxWidth = 110;
constexpr int valueBoxHeight = 26;
constexpr int captionStrip = 24;
constexpr int captionHeight = 22;
constexpr float captionFontHeight = 12.0f;
constexpr int dragPixelsForFullRange = 400;
// Below this a value reads as zero and gets no plus sign.
constexpr double plusThreshold = 0.04;

double defaultPlainValue (const juce::RangedAudioParameter& param)
{
    const auto& range = param.getNormalisableRange();
    return range.snapToLegalValue (
        range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, param.getDefaultValue())));
}

juce::String signedOneDecimal (double value)
{
    auto text = juce::String (value, 1);
    // A tiny negative value must not show as "-0.0".
    if (text == "-0.0")
        text = "0.0";
    return (value > plusThreshold ? "+" : "") + text;
}
} // namespace

Knob::Knob (OrvoProcessor& processor, const juce::String& paramId, const juce::String& labelText,
            const Typefaces& typefacesToUse, const Theme* const* themeAddress)
    : label (labelText), typefaces (typefacesToUse), theme (themeAddress)
{
    auto* param = processor.apvts.getParameter (paramId);
    jassert (param != nullptr);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    slider.setDoubleClickReturnValue (true, defaultPlainValue (*param));
    slider.setMouseDragSensitivity (dragPixelsForFullRange);
    addAndMakeVisible (slider);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts,
                                                                                         paramId, slider);
    slider.textFromValueFunction = [paramId] (double value) { return formatValue (paramId, value); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return parseValue (text); };
    slider.updateText();
    applyTextBoxColours();
}

Knob::~Knob() = default;

juce::String Knob::formatValue (const juce::String& paramId, double value)
{
    if (paramId == ParamIds::mix || paramId == ParamIds::drive)
        return juce::String ((int)std::lround (value)) + "%";
    const bool semitones = paramId == ParamIds::pitch || paramId == ParamIds::formant;
    return signedOneDecimal (value) + (semitones ? " ST" : " DB");
}

double Knob::parseValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.startsWithIgnoreCase ("off"))
        return 0.0;
    return trimmed.retainCharacters ("-.0123456789").getDoubleValue();
}

void Knob::applyTextBoxColours()
{
    slider.setColour (juce::Slider::textBoxTextColourId, (*theme)->text);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxHighlightColourId, (*theme)->line);
}

void Knob::lookAndFeelChanged()
{
    applyTextBoxColours();
}

void Knob::paint (juce::Graphics& g)
{
    g.setFont (makeFont (typefaces[spaceMonoRegular], captionFontHeight));
    g.setColour ((*theme)->textDim);
    g.drawText (label, 0, 0, getWidth(), juce::jmin (getHeight(), captionHeight),
                juce::Justification::centred, true);
}

void Knob::resized()
{
    const int top = juce::jmin (getHeight(), captionStrip);
    slider.setBounds (0, top + 2, getWidth(), juce::jmin (getHeight() - top - 4, getWidth() + 14));
}
