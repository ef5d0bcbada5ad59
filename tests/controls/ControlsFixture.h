#pragma once

#include "controls/OrvoLook.h"
#include "controls/Theme.h"
#include "controls/Typefaces.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Points the settings folder (HOME on Linux, the application-data folder on Windows) at a fresh
// empty directory for the lifetime of the object, so that each test starts without a settings
// file. The framework puts the file at the same place inside it on both.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        folder.createDirectory();
        TestEnvironment::set (TestEnvironment::settingsVariable, folder.getFullPathName());
    }

    ~TemporaryHome()
    {
        TestEnvironment::set (TestEnvironment::settingsVariable, previous);
        folder.deleteRecursively();
    }

    juce::File settingsFile() const { return folder.getChildFile ("Zembrol").getChildFile ("Orvo.settings"); }

    const juce::File folder = juce::File::createTempFile ("orvo-home");

private:
    const juce::String previous = TestEnvironment::get (TestEnvironment::settingsVariable);

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

// Typefaces, a theme pointer and the look, as the editor holds them.
class ControlsTest : public ::testing::Test
{
protected:
    const Theme& useTheme (const char* name)
    {
        for (const auto& t : themes)
            if (juce::String (t.name) == name)
                theme = &t;
        look.applyColours();
        return *theme;
    }

    Typefaces typefaces = createTypefaces();
    const Theme* theme = &themes[0];
    OrvoLook look{typefaces, &theme};
};

// Renders a component with its children at its own size, over an opaque colour.
inline juce::Image paintToImage (juce::Component& component, juce::Colour under)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (under);
    component.paintEntireComponent (g, false);
    return image;
}

// Whether text drawn on a fill in an area has the expected colour: the pixel that differs most
// from the fill must lie most of the way from the fill towards that colour. Small anti-aliased
// strokes rarely cover a pixel fully, so the ink never quite reaches it.
inline bool inkIs (const juce::Image& image, juce::Rectangle<int> area, juce::Colour fill,
                   juce::Colour expected)
{
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
               std::abs (a.getBlue() - b.getBlue());
    };
    juce::Colour ink = fill;
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), fill) > distance (ink, fill))
                ink = image.getPixelAt (x, y);
    return distance (ink, expected) * 3 < distance (fill, expected);
}

// Colours equal but for a few steps of rounding or coverage in each channel.
inline bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 24)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// How many pixels of an area have exactly this colour.
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (image.getPixelAt (x, y) == colour)
                ++count;
    return count;
}
