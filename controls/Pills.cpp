/*
 * Builds one button per value of a discrete parameter and keeps the two in step through the
 * parameter alone. A click writes the parameter and leaves the selection as it is; refresh, which
 * the owner must call regularly, reads the value back and marks the matching button.
 */
#include "controls/Pills.h"

namespace
{
constexpr int captionStrip = 24;
constexpr int captionHeight = 20;
constexpr int rowHeight = 38;
constexpr float captionFontHeight = 12.0f;
// Many choices (the twelve keys) need narrower gaps to keep the pills readable.
constexpr int fewChoices = 6;
constexpr int wideGap = 6;
constexpr int narrowGap = 3;
} // namespace

Pills::Pills (juce::RangedAudioParameter& parameter, const juce::String& labelText,
              const Typefaces& typefacesToUse, const Theme* const* themeAddress)
    : label (labelText), param (parameter), typefaces (typefacesToUse), theme (themeAddress)
{
    jassert (param.isDiscrete());
    const auto choices = param.getAllValueStrings();
    for (int i = 0; i < choices.size(); ++i)
    {
        auto* button = buttons.add (new juce::TextButton (choices[i].toUpperCase()));
        // The button's place in the array equals the choice index, which choose and refresh both
        // rely on.
        button->onClick = [this, i] { choose (i); };
        addAndMakeVisible (button);
    }
    refresh();
}

Pills::~Pills() = default;

// The gesture brackets the change so that a host can record the click as one complete edit.
void Pills::choose (int index)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (param.convertTo0to1 ((float)index));
    param.endChangeGesture();
}

void Pills::refresh()
{
    const int index = (int)param.convertFrom0to1 (param.getValue());
    // Without dontSendNotification, showing a value could fire onClick and write the parameter
    // again.
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState (i == index, juce::dontSendNotification);
}

void Pills::paint (juce::Graphics& g)
{
    g.setFont (makeFont (typefaces[spaceMonoRegular], captionFontHeight));
    g.setColour ((*theme)->textDim);
    g.drawText (label, 0, 0, getWidth(), juce::jmin (getHeight(), captionHeight),
                juce::Justification::centredLeft, true);
}

void Pills::resized()
{
    const int n = buttons.size();
    if (n == 0)
        return;
    const int width = getWidth();
    const int height = getHeight();
    const int gap = n <= fewChoices ? wideGap : narrowGap;
    // Whole units only: twelve pills in 572 get (572 - 33) / 12 = 44 each, leaving 11 free at the
    // right.
    const int bw = (width - gap * (n - 1)) / n;
    const int top = juce::jmin (height, captionStrip);
    const int rowY = top + (height - top - rowHeight) / 2;

    int x = 0;
    int left = width;
    for (auto* button : buttons)
    {
        const int slot = juce::jmin (left, bw);
        button->setBounds (x + (slot - bw) / 2, rowY, bw, rowHeight);
        const int skip = juce::jmin (left - slot, gap);
        x += slot + skip;
        left -= slot + skip;
    }
}
