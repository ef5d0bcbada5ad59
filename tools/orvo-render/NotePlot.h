#pragma once

#include "tools/orvo-render/NoteTrace.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

// A picture of a whole render in the look of the window's meter: time across, notes down the
// side, the sung line faint and the output line in the accent colour.
class NotePlot
{
public:
    static juce::Image draw (const NoteTrace& trace);

    // The format a file's extension names: PNG, or JPEG for .jpg and .jpeg; nothing for others.
    static std::unique_ptr<juce::ImageFileFormat> formatFor (const juce::File& file);

    // Writes the picture in the format `file` names.
    static bool write (const NoteTrace& trace, const juce::File& file, juce::OutputStream& out);

    // Where the graph's frame lies in the picture, in pixels; every line stays inside it.
    static juce::Rectangle<int> graphBounds();
};
