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

    // For a file whose data ends before its header says: the length the header promises, which
    // is more than getLengthInSamples(), the samples the file holds. Zero for a whole file.
    juce::int64 getPromisedLength() const noexcept { return promisedLength; }

    // The bit depth an output should keep: the file's own (FLAC's too), or 24 for float WAV or
    // AIFF and for Ogg Vorbis.
    int getOutputBitDepth() const noexcept;

    // Fills `numSamples` frames from `start` at `offset` in `into`; beyond the end it gives silence.
    // Integer samples are scaled by a power of two, so that writing them back is exact.
    juce::Result read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples);

private:
    class SeekRecorder;

    juce::int64 framesHeld();

    juce::AudioFormatManager formats;
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool compressed = false;
    SeekRecorder* seeks = nullptr; // the reader's own stream, owned by the reader
    juce::int64 promisedLength = 0;
    std::vector<std::vector<int>> scratch;
};
