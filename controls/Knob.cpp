/*
 * Ties a rotary slider to one parameter and converts between its values and the text in its box.
 * The theme is reached through a pointer to the owner's pointer, so `paint` picks up a switch by
 * itself. The slider keeps copies of its colours, so `lookAndFeelChanged` has to set them again.
 */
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

// The parameter gives its default on the 0 to 1 scale, while the slider works in plain units, so
// it is clamped, converted and snapped to a legal step.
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
    // 3.2 gives "+3.2", while 0.03 gives "0.0" without a sign.
    return (value > plusThreshold ? "+" : "") + text;
}
} // namespace

Knob::Knob (juce::RangedAudioParameter& parameter, const juce::String& labelText,
            const Typefaces& typefacesToUse, const Theme* const* themeAddress)
    : label (labelText), typefaces (typefacesToUse), theme (themeAddress)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // Angles run clockwise from the top, so this is a 270 degree sweep from lower left to lower
    // right; `true` stops a drag at the ends.
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    slider.setDoubleClickReturnValue (true, defaultPlainValue (parameter));
    slider.setMouseDragSensitivity (dragPixelsForFullRange);
    addAndMakeVisible (slider);

    // The attachment installs its own text functions on the slider, so ours must be set after it.
    // The box already shows the attachment's text by then, hence `updateText`. The lambda holds a
    // reference, so the parameter must outlive the knob.
    attachment = std::make_unique<juce::SliderParameterAttachment> (parameter, slider);
    slider.textFromValueFunction = [&parameter] (double value) { return formatValue (parameter, value); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return parseValue (text); };
    slider.updateText();
    applyTextBoxColours();
}

// Members are destroyed in reverse order, so the attachment detaches while the slider still
// exists.
Knob::~Knob() = default;

juce::String Knob::formatValue (const juce::RangedAudioParameter& parameter, double value)
{
    const auto number = parameter.getNormalisableRange().interval >= 1.0f
                            ? juce::String ((int)std::lround (value))
                            : signedOneDecimal (value);
    // A unit word stands apart from the number; a sign such as "%" does not.
    const auto unit = parameter.getLabel().toUpperCase();
    const bool word = unit.isNotEmpty() && juce::CharacterFunctions::isLetter (unit[0]);
    return number + (word ? " " : "") + unit;
}

double Knob::parseValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.startsWithIgnoreCase ("off"))
        return 0.0;
    // Dropping the plus sign and the unit lets the output of `formatValue` be read back: "+3.2 ST"
    // becomes 3.2.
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
    // At 110 by 150 the slider starts at 26 and is min(122, 124) = 122 tall. The cap of width plus
    // 14 stops it growing in a tall, narrow knob.
    const int top = juce::jmin (getHeight(), captionStrip);
    slider.setBounds (0, top + 2, getWidth(), juce::jmin (getHeight() - top - 4, getWidth() + 14));
}
