#pragma once

#include <juce_core/juce_core.h>

// `make demo`: the built-in phrase through every factory preset into one folder, with a table
// of what each preset did to the notes and how fast it ran.
class DemoRun
{
public:
    static juce::Result run (const juce::File& folder, juce::String& table);

    // "08-voice-down.wav" for row 8.
    static juce::String fileNameFor (int presetIndex);
};
