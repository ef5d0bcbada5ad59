#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// A mono or stereo audio file opened through the framework's readers.
class AudioInput
{
public:
    AudioInput();

    juce::Result open (const juce::File& file);

    int getNumChannels() const noexcept { return (int)reader->numChannels; }
    double getSampleRate() const noexcept { return reader->sampleRate; }
    juce::int64 getLengthInSamples() const noexcept { return reader->lengthInSamples; }

    // The bit depth an output should keep: the file's own, or 24 for float and compressed files.
    int getOutputBitDepth() const noexcept;

    // Fills `numSamples` frames from `start` at `offset` in `into`; beyond the end it gives silence.
    // Integer samples are scaled by a power of two, so that writing them back is exact.
    juce::Result read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples);

private:
    bool isCutShort() const;

    juce::AudioFormatManager formats;
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool compressed = false;
    std::vector<std::vector<int>> scratch;
};
