#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

// One colour theme. Every control holds the address of the editor's `const Theme*` and reads
// the row through it at each paint, so replacing that pointer recolours the whole window.
struct Theme
{
    const char* name;
    juce::Colour background;
    juce::Colour panel;
    juce::Colour surface;
    juce::Colour panelEdge;
    juce::Colour line;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour textFaint;
    juce::Colour accent;
};

extern const std::array<Theme, 6> themes;

// The per-user settings file shared by every instance; the caller owns it and drops it as soon
// as its one read or write is done.
std::unique_ptr<juce::PropertiesFile> openSettingsFile();

// The theme stored in the settings file, GOLD when there is none; never creates the file.
const Theme* loadSavedTheme();

// Writes the theme index to the settings file at once.
void saveThemeIndex (int index);
