#pragma once

#include "tools/orvo-render/NoteTrace.h"

#include <juce_graphics/juce_graphics.h>

// A picture of a whole render in the look of the window's meter: time across, notes down the
// side, the sung line faint and the output line in the accent colour.
class NotePlot
{
public:
    static juce::Image draw (const NoteTrace& trace);
    static bool writePng (const NoteTrace& trace, juce::OutputStream& out);
};
