#pragma once

#include "tools/orvo-render/StagedFile.h"

// Gives a float WAV the plainest complete header: an IEEE float format chunk with its extension
// size (cbSize 0) and a fact chunk with the frame count. libsndfile's plain WAV leaves the
// extension size out and its extensible form is one sox misreads; both warn there. The header is
// rewritten in place, in the room the writer's padding and extensible format chunk leave before
// the samples, so that they do not move.
class WavFloatHeader
{
public:
    static juce::Result complete (StagedFile& wav);
};
