#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <vector>

// A mono or stereo audio file read through libsndfile (WAV with PCM, float, µ-law or A-law
// samples, AIFF, FLAC, Ogg Vorbis, W64, RF64, CAF and the rest it reads), with samples scaled as
// libsndfile and Python's soundfile scale them: integers by a power of two, so that writing them
// back is exact.
class AudioInput
{
public:
    AudioInput();
    ~AudioInput();

    juce::Result open (const juce::File& file);

    int getNumChannels() const noexcept { return info.channels; }
    double getSampleRate() const noexcept { return (double)info.samplerate; }
    // The samples the file holds: for a damaged file, those up to the damage.
    juce::int64 getLengthInSamples() const noexcept { return length; }

    // For a file cut short, damaged, or with a header that says less than it holds: what was
    // found, for a warning. Empty for a whole file.
    const juce::String& getWarning() const noexcept { return warning; }

    // The bit depth an output should keep: the file's own, 16 for µ-law and A-law, 24 for floating
    // point and for lossy codecs.
    int getOutputBitDepth() const noexcept;

    // Fills `numSamples` frames from `start` at `offset` in `into`; beyond the end it gives silence.
    juce::Result read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples);

private:
    struct Closer
    {
        void operator() (SNDFILE* sound) const { sf_close (sound); }
    };

    juce::Result reopen();
    juce::Result rescueUnclosedWav();
    juce::Result checkLength();
    juce::Result countDecodable();

    juce::File file;
    std::unique_ptr<SNDFILE, Closer> sound;
    SF_INFO info{};
    juce::int64 length = 0;
    juce::int64 position = 0;
    juce::int64 rawStart = -1; // where the samples of a WAV read as raw data begin
    juce::String warning;
    std::vector<float> interleaved;
};
