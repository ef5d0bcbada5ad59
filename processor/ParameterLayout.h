#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter ids, in the index order the host sees.
namespace ParamIds
{
inline constexpr const char* mode = "mode";
inline constexpr const char* pitch = "pitch";
inline constexpr const char* formant = "formant";
inline constexpr const char* link = "link";
inline constexpr const char* key = "key";
inline constexpr const char* scale = "scale";
inline constexpr const char* drive = "drive";
inline constexpr const char* mix = "mix";
inline constexpr const char* output = "output";

inline constexpr const char* all[] = {mode, pitch, formant, link, key, scale, drive, mix, output};
inline constexpr int count = 9;
} // namespace ParamIds

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
