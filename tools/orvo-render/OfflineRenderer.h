#pragma once

#include "tools/orvo-render/NoteTrace.h"
#include "tools/orvo-render/OutputLevels.h"
#include "tools/orvo-render/RenderOptions.h"

class OrvoProcessor;

// One command-line run over a file: the plug-in's own processor, fed in blocks of one analysis
// hop so that the live notes can be read after every hop, with the latency removed and the tail
// flushed so that the output lines up with the input sample for sample.
class OfflineRenderer
{
public:
    struct Report
    {
        double audioSeconds = 0.0;
        juce::String inputWarning; // what is wrong with an input that could still be read
        double wallSeconds = 0.0;
        NoteTrace trace;
        juce::String heardKey; // LISTEN's verdict text, when asked for
        bool keyHeard = false; // LISTEN gave a clear key
        juce::String snapKey;  // the key and scale a SNAP render used ("A# minor"), else empty
        OutputLevels levels;   // of what was written, after --normalize
        bool floatOutput = false;
        std::optional<float> normalizedByDb;
        std::optional<float> safeOutputDb; // an --output value that would have kept the peak in range
    };

    // --normalize's target peak.
    static constexpr float normalizedPeakDb = -1.0f;

    // Sets the processor up as a host would for a file of this shape.
    static juce::Result prepare (OrvoProcessor& processor, int numChannels, double sampleRate);

    // Renders (or only listens, for Command::listenOnly); every output is complete or absent.
    static juce::Result run (const RenderOptions& options, Report& report);
};
