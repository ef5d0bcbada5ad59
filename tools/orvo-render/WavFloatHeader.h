#pragma once

#include <juce_core/juce_core.h>

// Completes the header of a float WAV file as the format asks of every non-PCM WAV: a format chunk
// with its extension size (cbSize) and a fact chunk with the frame count. The framework's writer
// leaves both out, which other readers (sox) warn about. The header is rewritten in place, in the
// room of the padding chunk the writer puts before the samples, so that they do not move.
class WavFloatHeader
{
public:
    static juce::Result complete (const juce::File& wav);
};
