#pragma once

#include "engine/VoiceSettings.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

// The plug-in's parameters, declared once. The framework layout, the block's VoiceSettings, the
// command-line options, the controls' texts and the factory presets are all built from these rows.

// The parameters in the index order hosts see; each one names its row in parameterTable.
enum class Parameter : std::size_t
{
    mode,
    pitch,
    formant,
    link,
    key,
    scale,
    drive,
    mix,
    output
};

enum class ParameterKind
{
    number,
    choice
};

// One choice of a choice parameter: the text hosts show and the value the engine receives.
struct ParameterChoice
{
    const char* text;
    int32_t engineValue;
};

struct ParameterRow
{
    Parameter parameter;
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float step;
    float defaultValue;             // in the parameter's own units (a choice index for a choice)
    const char* unit;               // the label hosts show next to a number; empty for a choice
    float engineDivisor;            // a number's value divided by this is what the engine receives
    const ParameterChoice* choices; // a choice parameter's choices in index order, else null
    int numChoices;
    bool recalledByPresets; // factory presets set it and the modified mark watches it
};

namespace ParameterChoices
{
inline constexpr ParameterChoice mode[] = {
    {"Shift", (int32_t)VoiceMode::shift},
    {"Robot", (int32_t)VoiceMode::robot},
    {"Snap", (int32_t)VoiceMode::snap},
};
inline constexpr ParameterChoice link[] = {{"Off", 0}, {"Link", 1}};
inline constexpr ParameterChoice key[] = {
    {"C", 0},  {"C#", 1}, {"D", 2},  {"D#", 3}, {"E", 4},   {"F", 5},
    {"F#", 6}, {"G", 7},  {"G#", 8}, {"A", 9},  {"A#", 10}, {"B", 11},
};
inline constexpr ParameterChoice scale[] = {
    {"Major", (int32_t)EngineScale::major},
    {"Minor", (int32_t)EngineScale::minor},
    {"Chromatic", (int32_t)EngineScale::chromatic},
};
} // namespace ParameterChoices

namespace ParameterRows
{
template <std::size_t numChoices>
constexpr ParameterRow choice (Parameter parameter, const char* id, const char* name,
                               const ParameterChoice (&choices)[numChoices], bool recalledByPresets)
{
    return {parameter,
            id,
            name,
            ParameterKind::choice,
            0.0f,
            (float)(numChoices - 1),
            1.0f,
            0.0f,
            "",
            1.0f,
            choices,
            (int)numChoices,
            recalledByPresets};
}

constexpr ParameterRow number (Parameter parameter, const char* id, const char* name, float minimum,
                               float maximum, float step, float defaultValue, const char* unit,
                               float engineDivisor)
{
    return {parameter, id,           name, ParameterKind::number, minimum, maximum,
            step,      defaultValue, unit, engineDivisor,         nullptr, 0,
            true};
}
} // namespace ParameterRows

// clang-format off
inline constexpr ParameterRow parameterTable[] = {
    ParameterRows::choice (Parameter::mode, "mode", "Mode", ParameterChoices::mode, true),
    ParameterRows::number (Parameter::pitch, "pitch", "Pitch", -12.0f, 12.0f, 0.1f, 0.0f, "st", 1.0f),
    ParameterRows::number (Parameter::formant, "formant", "Formant", -12.0f, 12.0f, 0.1f, 0.0f, "st", 1.0f),
    ParameterRows::choice (Parameter::link, "link", "Link", ParameterChoices::link, true),
    // Key and scale belong to the song, not to a sound: presets leave them alone.
    ParameterRows::choice (Parameter::key, "key", "Key", ParameterChoices::key, false),
    ParameterRows::choice (Parameter::scale, "scale", "Scale", ParameterChoices::scale, false),
    ParameterRows::number (Parameter::drive, "drive", "Drive", 0.0f, 100.0f, 1.0f, 0.0f, "%", 100.0f),
    ParameterRows::number (Parameter::mix, "mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%", 100.0f),
    ParameterRows::number (Parameter::output, "output", "Output", -12.0f, 12.0f, 0.1f, 0.0f, "dB", 1.0f),
};
// clang-format on

inline constexpr std::size_t parameterCount = std::size (parameterTable);

constexpr std::size_t tableIndex (Parameter parameter) noexcept
{
    return static_cast<std::size_t> (parameter);
}

constexpr const ParameterRow& rowOf (Parameter parameter) noexcept
{
    return parameterTable[tableIndex (parameter)];
}

// The choice index whose engine value is `engineValue`, or -1.
constexpr int choiceIndexOf (Parameter parameter, int32_t engineValue) noexcept
{
    const ParameterRow& row = rowOf (parameter);
    for (int i = 0; i < row.numChoices; ++i)
        if (row.choices[i].engineValue == engineValue)
            return i;
    return -1;
}

constexpr int choiceIndexOf (VoiceMode mode) noexcept
{
    return choiceIndexOf (Parameter::mode, (int32_t)mode);
}

// A value limited to the parameter's range, for code that cannot rely on the framework's limits.
constexpr float clampToRange (Parameter parameter, float value) noexcept
{
    // As std::min (maximum, std::max (minimum, value)): a NaN gives the minimum.
    const ParameterRow& row = rowOf (parameter);
    const float atLeastMinimum = row.minimum < value ? value : row.minimum;
    return atLeastMinimum < row.maximum ? atLeastMinimum : row.maximum;
}

constexpr bool rowsFollowTheirEnumOrder() noexcept
{
    for (std::size_t i = 0; i < parameterCount; ++i)
        if (tableIndex (parameterTable[i].parameter) != i)
            return false;
    return true;
}
static_assert (rowsFollowTheirEnumOrder(), "each row must sit at its Parameter's index");
