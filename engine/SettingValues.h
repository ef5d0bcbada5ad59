#pragma once

#include "engine/ParameterTable.h"
#include "engine/VoiceSettings.h"

#include <array>

// The nine settings in their own units (semitones, percent, dB, choice indices), held exactly as
// the plug-in's parameters hold them after a host sets them, and the block's VoiceSettings made
// from them. Code that runs the engine without the framework sets its values through this, so that
// it computes with the very floats the plug-in would.
class SettingValues
{
public:
    using Values = std::array<float, parameterCount>;

    // The table's defaults.
    SettingValues() noexcept;

    // The value a parameter holds once a host sets it to `plainValue`: snapped to its step and
    // range, then normalised and back as the framework's parameters do, in single precision.
    static float storedValue (Parameter parameter, float plainValue) noexcept;

    // The engine's record for parameter values in their own units (a choice's value is its index).
    static VoiceSettings voiceSettingsFrom (const Values& values) noexcept;

    void set (Parameter parameter, float plainValue) noexcept;
    float get (Parameter parameter) const noexcept { return values[tableIndex (parameter)]; }
    VoiceSettings voiceSettings() const noexcept { return voiceSettingsFrom (values); }

private:
    Values values;
};
