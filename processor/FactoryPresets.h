#pragma once

#include "engine/ParameterTable.h"

#include <array>
#include <initializer_list>

// One value a built-in preset gives a parameter, in the parameter's own units.
struct PresetSetting
{
    Parameter parameter;
    float value;
};

// One built-in preset: a value for every parameter the presets recall (the table's
// recalledByPresets rows); it sets each of them, key and scale excepted.
struct FactoryPreset
{
    const char* name;
    std::array<float, parameterCount> values;

    constexpr float valueOf (Parameter parameter) const noexcept { return values[tableIndex (parameter)]; }
};

// A preset holding the parameters' defaults except where `changes` say otherwise.
constexpr FactoryPreset makeFactoryPreset (const char* name, std::initializer_list<PresetSetting> changes)
{
    FactoryPreset preset{name, {}};
    for (const auto& row : parameterTable)
        preset.values[tableIndex (row.parameter)] = row.defaultValue;
    for (const auto& change : changes)
        preset.values[tableIndex (change.parameter)] = change.value;
    return preset;
}

namespace FactoryPresetValues
{
inline constexpr float robotMode = (float)choiceIndexOf (VoiceMode::robot);
inline constexpr float snapMode = (float)choiceIndexOf (VoiceMode::snap);
inline constexpr float linked = 1.0f;
} // namespace FactoryPresetValues

// clang-format off
inline constexpr std::array<FactoryPreset, 13> factoryPresets = {{
    makeFactoryPreset ("DEFAULT", {}),
    makeFactoryPreset ("DEMON", {{Parameter::pitch, -12.0f}, {Parameter::formant, -5.0f}, {Parameter::drive, 40.0f}}),
    makeFactoryPreset ("CHIPMUNK", {{Parameter::pitch, 7.0f}, {Parameter::link, FactoryPresetValues::linked}}),
    makeFactoryPreset ("OCTAVE DOWN", {{Parameter::pitch, -12.0f}}),
    makeFactoryPreset ("OCTAVE UP", {{Parameter::pitch, 12.0f}}),
    makeFactoryPreset ("THICK DOUBLE", {{Parameter::pitch, -1.0f}, {Parameter::mix, 20.0f}}),
    makeFactoryPreset ("BACKING THICKEN", {{Parameter::formant, -2.0f}}),
    makeFactoryPreset ("NASAL FIX", {{Parameter::formant, -0.5f}}),
    makeFactoryPreset ("VOICE DOWN", {{Parameter::pitch, -4.0f}, {Parameter::formant, -3.0f}}),
    makeFactoryPreset ("VOICE UP", {{Parameter::pitch, 4.0f}, {Parameter::formant, 3.0f}}),
    makeFactoryPreset ("DELAY THROW", {{Parameter::formant, -7.0f}}),
    makeFactoryPreset ("ROBOT", {{Parameter::mode, FactoryPresetValues::robotMode}, {Parameter::drive, 15.0f}}),
    makeFactoryPreset ("HARD TUNE", {{Parameter::mode, FactoryPresetValues::snapMode}, {Parameter::drive, 30.0f}}),
}};
// clang-format on
