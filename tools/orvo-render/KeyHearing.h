#pragma once

#include "tools/orvo-render/AudioInput.h"
#include "tools/orvo-render/RenderOptions.h"

// LISTEN on a file: the first six seconds of singing go through a processor of their own with
// the processor's own request and timer, exactly as when the button is pressed during playback.
class KeyHearing
{
public:
    struct Verdict
    {
        juce::String message; // for a terminal, in sentence case
        bool confident = false;
        int tonic = 0;
        int scaleIndex = 0; // the "scale" parameter's choice index
    };

    static juce::Result hear (AudioInput& input, const RenderOptions& options, Verdict& verdict);
};
