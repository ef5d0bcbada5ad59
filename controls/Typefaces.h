#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The four embedded typefaces, always in this order.
enum TypefaceIndex
{
    interMedium,
    interExtraBold,
    spaceMonoRegular,
    spaceMonoBold
};

using Typefaces = std::array<juce::Typeface::Ptr, 4>;

// Creates the typefaces from the fonts compiled into the plug-in.
Typefaces createTypefaces();

// A font on one typeface; the height is in the framework's font-height units, not points.
// Hides the difference between the framework's font constructors across major versions.
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);
