#pragma once

#include "tools/orvo-render/StagedFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <memory>
#include <vector>

// A writer of the framework's format on the stream, which it takes over when it succeeds, for the
// tests' own files. Hides the difference between the framework's writer factories across versions.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                            std::unique_ptr<juce::OutputStream>& stream,
                                                            double sampleRate, int numChannels,
                                                            int bitsPerSample, int qualityIndex);

// An audio file written through libsndfile in the format its extension names, staged beside the
// target and renamed over it by `commit`. Samples are converted as libsndfile does by default with
// clipping on, as Python's soundfile writes them, so that both give the same file.
class AudioOutput
{
public:
    AudioOutput();
    ~AudioOutput();

    // `bitDepth` is kept where the format has it (else the nearest it has); `floatSamples` writes
    // 32-bit float.
    juce::Result open (const juce::File& target, double sampleRate, int numChannels, int bitDepth,
                       bool floatSamples = false);
    juce::Result write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    // The file complete and on the disk, not yet in the target's place.
    juce::Result finish();
    juce::Result commit();

    // Whether the extension names a format this tool can write; checked before any work is done.
    static juce::Result checkFormat (const juce::File& target);

private:
    class Sink;

    juce::Result closeSound();

    std::unique_ptr<StagedFile> staged;
    std::unique_ptr<Sink> sink;
    SNDFILE* sound = nullptr;
    int channels = 0;
    bool floatWav = false;
    juce::int64 framesWritten = 0;
    int integerBits = 0; // of the file's integer samples; 0 for float and Vorbis
    std::vector<float> interleaved;
    std::vector<int> integers;
};
