#pragma once

#include "engine/ParameterTable.h"

#include <array>
#include <initializer_list>
#include <string_view>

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

namespace FactoryPresetNames
{
constexpr bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr char upper (char c) noexcept
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

constexpr bool sameIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper (a[i]) != upper (b[i]))
            return false;
    return true;
}
} // namespace FactoryPresetNames

// The index of the built-in preset called `name` in any case, blanks around it ignored, or -1:
// how the command line, the Python module and the batches name presets.
constexpr int findFactoryPreset (std::string_view name) noexcept
{
    while (!name.empty() && FactoryPresetNames::isBlank (name.front()))
        name.remove_prefix (1);
    while (!name.empty() && FactoryPresetNames::isBlank (name.back()))
        name.remove_suffix (1);
    for (std::size_t i = 0; i < factoryPresets.size(); ++i)
        if (FactoryPresetNames::sameIgnoringCase (name, factoryPresets[i].name))
            return (int)i;
    return -1;
}

static_assert (findFactoryPreset (" hard Tune ") == 12 && findFactoryPreset ("HARD") == -1);
