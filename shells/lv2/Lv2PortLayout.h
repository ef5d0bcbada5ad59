#pragma once

#include "engine/ParameterTable.h"

#include <cstdint>

// The LV2 plug-in's ports. A setting's port index is its row's index in parameterTable, so hosts
// list the controls in the order every other format shows them; audio, latency and the host's
// bypass follow. The Turtle description and the plug-in both read their indices from here.
namespace Lv2PortLayout
{
constexpr uint32_t settingPort (Parameter parameter) noexcept
{
    return (uint32_t)tableIndex (parameter);
}

inline constexpr uint32_t numSettingPorts = (uint32_t)parameterCount;
inline constexpr uint32_t maxChannels = 2;
inline constexpr uint32_t firstAudioInput = numSettingPorts;
inline constexpr uint32_t firstAudioOutput = firstAudioInput + maxChannels;
inline constexpr uint32_t latency = firstAudioOutput + maxChannels;
inline constexpr uint32_t enabled = latency + 1;
inline constexpr uint32_t numPorts = enabled + 1;

// The audio ports keep the symbols of the bundle that came before, so a host session's routing
// still finds them.
inline constexpr const char* audioInputSymbols[maxChannels] = {"audio_in_1", "audio_in_2"};
inline constexpr const char* audioOutputSymbols[maxChannels] = {"audio_out_1", "audio_out_2"};
} // namespace Lv2PortLayout
