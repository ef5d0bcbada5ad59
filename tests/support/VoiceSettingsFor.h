/*
 * Builds a settings block from a few values and gives two engine enums a stream output, so that
 * test messages can name them.
 */
#pragma once

#include "engine/VoiceSettings.h"

#include <ostream>

// A block's settings for a mode and the two shift knobs, everything else as the engine's defaults.
inline VoiceSettings voiceSettingsFor (VoiceMode mode, float pitch = 0.0f, float formant = 0.0f)
{
    VoiceSettings s;
    s.mode = mode;
    s.pitch = pitch;
    s.formant = formant;
    return s;
}

inline std::ostream& operator<< (std::ostream& out, VoiceMode mode)
{
    switch (mode)
    {
    case VoiceMode::shift:
        return out << "shift";
    case VoiceMode::robot:
        return out << "robot";
    case VoiceMode::snap:
        return out << "snap";
    }
    // Reached by a value that none of the cases name, such as a cast integer: 7 prints as "mode
    // 7".
    return out << "mode " << (int)mode;
}

inline std::ostream& operator<< (std::ostream& out, EngineScale scale)
{
    switch (scale)
    {
    case EngineScale::chromatic:
        return out << "chromatic";
    case EngineScale::major:
        return out << "major";
    case EngineScale::minor:
        return out << "minor";
    }
    return out << "scale " << (int)scale;
}
