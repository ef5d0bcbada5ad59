#pragma once

#include "tools/orvo-render/StagedFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// A writer of the format on the stream, which it takes over when it succeeds. Hides the difference
// between the framework's writer factories across major versions.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                            std::unique_ptr<juce::OutputStream>& stream,
                                                            double sampleRate, int numChannels,
                                                            int bitsPerSample, int qualityIndex);

// An audio file written in the format its extension names, staged beside the target and renamed
// over it by `commit`.
class AudioOutput
{
public:
    AudioOutput();

    juce::Result open (const juce::File& target, double sampleRate, int numChannels, int bitDepth);
    juce::Result write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    juce::Result commit();

    // Whether the extension names a format this tool can write; checked before any work is done.
    static juce::Result checkFormat (const juce::File& target);

private:
    juce::AudioFormat* formatFor (const juce::File& target);

    juce::AudioFormatManager formats;
    std::unique_ptr<StagedFile> staged;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int bitsPerSample = 24;
    bool floatWav = false;
    std::vector<std::vector<int>> scratch;
};
