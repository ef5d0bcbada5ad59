#pragma once

#include <juce_core/juce_core.h>

// Whether a FLAC file's decoded samples match the MD5 checksum its header gives. libsndfile
// decodes without checking it; a frame's own checksum catches most damage, this the rest.
class FlacChecksum
{
public:
    enum class Verdict
    {
        matches,
        differs,
        absent,    // the encoder left it out
        unreadable // a decoding error
    };

    // `samples` is set to how many frames decoded: with a checksum that matches or none, all of
    // them decoded without error.
    static Verdict check (const juce::File& flac, juce::int64& samples);
};
