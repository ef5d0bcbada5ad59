#pragma once

#include <cstdint>

// The processing modes, numbered as the "mode" parameter orders its choices.
enum class VoiceMode : int32_t
{
    shift,
    robot,
    snap
};

// Engine scale codes: indices into the scale-mask table, not the "scale" parameter's choice order.
enum class EngineScale : int32_t
{
    chromatic,
    major,
    minor
};

// The nine parameter values of one block, in engine units.
struct VoiceSettings
{
    VoiceMode mode = VoiceMode::shift;
    float pitch = 0.0f;
    float formant = 0.0f;
    bool link = false;
    int32_t key = 0;
    EngineScale scale = EngineScale::major;
    float drive = 0.0f;
    float mix = 1.0f;
    float outputDb = 0.0f;
};

// What a bypassed block runs with: the engine fades to its delayed dry path.
constexpr VoiceSettings neutralVoiceSettings{};
