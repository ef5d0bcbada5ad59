#pragma once

#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The help drawn over the window: a translucent sheet and one card over the meter and over each
// knob and selector. The top row gets no card; the meter's card explains it.
struct HelpCard
{
    const char* title;
    const char* body;
};

inline constexpr int helpCardCount = 10;

// In card order: meter, the five knobs (pitch, formant, drive, mix, output), then the pills
// (mode, link, key, scale).
extern const std::array<HelpCard, helpCardCount> helpCards;

// The controls the cards lie over, in the order of `helpCards`.
using HelpTargets = std::array<const juce::Component*, helpCardCount>;

// A control's rectangle in the editor's design space: its bounds in the parent mapped back
// through the inverse of its transform, rounded outward.
juce::Rectangle<int> designBounds (const juce::Component& control);

// A card's body laid out top left in `area`: wrapped at `font` when it fits there in at most 12
// lines, otherwise as the framework's fitted text places it.
juce::GlyphArrangement arrangeHelpBody (const juce::String& body, const juce::Font& font,
                                        juce::Rectangle<int> area);

// One card: a rounded box in `surface` outlined in `accent`, the title and the wrapped body.
void drawHelpCard (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& title,
                   const juce::String& body, const Typefaces& typefaces, const Theme& theme);

// The whole sheet, in window units; `uiScale` maps the design space to the window.
void drawHelpSheet (juce::Graphics& g, float uiScale, const Theme& theme, const Typefaces& typefaces,
                    const HelpTargets& targets);
