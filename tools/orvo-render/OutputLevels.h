#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

// The level of what a render writes, measured on its float samples before they are converted to
// the file's format, where an integer format clips every sample at or beyond full scale.
class OutputLevels
{
public:
    void measure (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    float getPeak() const noexcept { return peak; }
    juce::int64 getOvers() const noexcept { return overs; }

    // The peak in dBFS, or nothing for silence.
    std::optional<float> peakDb() const;

    // The output gain, a legal value of `range`, that would bring this peak just below full scale
    // for a render made with `currentDb`; nothing when the range does not reach so low.
    std::optional<float> safeOutputDb (float currentDb, const juce::NormalisableRange<float>& range) const;

    // "-0.4 dBFS", "+2.1 dBFS" or "silent".
    static juce::String describePeak (std::optional<float> db);

private:
    float peak = 0.0f;
    juce::int64 overs = 0;
};
