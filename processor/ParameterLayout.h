#pragma once

#include "engine/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter ids, in the index order the host sees, as the parameter table names them.
namespace ParamIds
{
inline constexpr const char* mode = rowOf (Parameter::mode).id;
inline constexpr const char* pitch = rowOf (Parameter::pitch).id;
inline constexpr const char* formant = rowOf (Parameter::formant).id;
inline constexpr const char* link = rowOf (Parameter::link).id;
inline constexpr const char* key = rowOf (Parameter::key).id;
inline constexpr const char* scale = rowOf (Parameter::scale).id;
inline constexpr const char* drive = rowOf (Parameter::drive).id;
inline constexpr const char* mix = rowOf (Parameter::mix).id;
inline constexpr const char* output = rowOf (Parameter::output).id;
} // namespace ParamIds

// One framework parameter per row of parameterTable, in its order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The framework parameter a row of the table describes, as the layout builds it.
std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterRow& row);

// Sets a parameter in its own units as a host would: snapped to its step, normalised and told to
// the host, optionally as one change gesture. An id the state does not know is skipped.
void setPlainValueNotifyingHost (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue,
                                 bool asGesture);
