#pragma once

// What the host tests play into a host and check in what comes back: a sung vowel, WAV files,
// a delayed copy compared sample for sample, and the pitch measured along the output.
#include "engine/VoiceEngine.h"
#include "engine/VoiceSignals.h"
#include "tools/orvo-render/AudioOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace hostAudio
{
constexpr double sampleRate = 48000.0;
constexpr double sungHz = 220.0;

using Channels = std::vector<std::vector<float>>;

// A sung vowel; a second channel is a quieter, later copy, so that a swapped or mixed channel shows.
inline Channels makeVoice (int channels, int length)
{
    voiceSignals::VowelTone vowel;
    vowel.f0 = sungHz;
    Channels voice{vowel.render (sampleRate, length)};
    if (channels == 2)
    {
        std::vector<float> right ((size_t)length, 0.0f);
        for (int i = 37; i < length; ++i)
            right[(size_t)i] = 0.6f * voice[0][(size_t)(i - 37)];
        voice.push_back (right);
    }
    return voice;
}

inline bool writeWav (const juce::File& file, const Channels& channels)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr || channels.empty())
        return false;
    const auto writer = createAudioWriter (wav, stream, sampleRate, (int)channels.size(), 32, 0);
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return writer != nullptr &&
           writer->writeFromFloatArrays (pointers.data(), (int)pointers.size(), (int)channels[0].size());
}

// Every channel of a sound file, or nothing when it cannot be read.
inline Channels readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Channels channels;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return channels;
}

// The latency Orvo reports at the tests' rate.
inline int orvoLatency (int channels)
{
    VoiceEngine engine;
    return engine.prepare (sampleRate, channels);
}

// Empty when `out` is `in` delayed by `delay` samples bit for bit (silence before it), else where
// and how it differs.
inline std::string delayedCopyMismatch (const std::vector<float>& out, const std::vector<float>& in,
                                        int delay)
{
    if (out.size() != in.size())
        return "length " + std::to_string (out.size()) + " instead of " + std::to_string (in.size());
    int differing = 0, first = -1;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int)i < delay ? 0.0f : in[i - (size_t)delay];
        if (std::memcmp (&out[i], &expected, sizeof (float)) != 0 && differing++ == 0)
            first = (int)i;
    }
    if (differing == 0)
        return {};
    std::ostringstream text;
    text << differing << " samples differ, the first at " << first << ": " << out[(size_t)first]
         << " instead of " << ((first < delay) ? 0.0f : in[(size_t)(first - delay)]);
    return text.str();
}

// How alike the signal is to itself one period of `hz` later (1 for a perfectly periodic one).
inline double periodicity (const std::vector<float>& x, int start, int length, double hz)
{
    const int lag = (int)std::lround (sampleRate / hz);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = start; i < start + length && i + lag < (int)x.size(); ++i)
    {
        xy += (double)x[(size_t)i] * x[(size_t)(i + lag)];
        xx += (double)x[(size_t)i] * x[(size_t)i];
        yy += (double)x[(size_t)(i + lag)] * x[(size_t)(i + lag)];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

// Empty when the pitch along `samples` (windows from `from` to `to`) lies within `cents` of
// `expectedHz`, else the windows that miss.
inline std::string pitchMisses (const std::vector<float>& samples, int from, int to, double expectedHz,
                                double cents)
{
    constexpr int window = 4800;
    std::ostringstream misses;
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max (peak, std::abs (s));
    if (peak < 0.05f)
        return "the output is silent (peak " + std::to_string (peak) + ")";
    for (int start = from; start + window <= std::min (to, (int)samples.size()); start += window)
    {
        const double hz = voiceSignals::measurePitchHz (samples, start, window, sampleRate, expectedHz);
        const double off = 1200.0 * std::log2 (hz / expectedHz);
        if (!(std::abs (off) <= cents))
            misses << " at " << start << ": " << hz << " Hz (" << off << " cents);";
        // A fifth up lies next to the sung vowel's third harmonic: an unshifted output must not pass.
        else if (std::abs (expectedHz - sungHz) > 1.0 && periodicity (samples, start, window, sungHz) >=
                                                             periodicity (samples, start, window, expectedHz))
            misses << " at " << start << ": still periodic at the sung " << sungHz << " Hz;";
    }
    return misses.str();
}
} // namespace hostAudio
