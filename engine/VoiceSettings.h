#pragma once

#include <cstdint>

enum VoiceMode : int32_t
{
    shiftMode = 0,
    robotMode = 1,
    snapMode = 2
};

// Engine scale codes: indices into the scale-mask table, not the "scale" parameter's choice order.
enum EngineScale : int32_t
{
    chromaticScale = 0,
    majorScale = 1,
    minorScale = 2
};

// The nine parameter values of one block, in engine units.
struct VoiceSettings
{
    int32_t mode = shiftMode;
    float pitch = 0.0f;
    float formant = 0.0f;
    bool link = false;
    int32_t key = 0;
    int32_t scale = majorScale;
    float drive = 0.0f;
    float mix = 1.0f;
    float outputDb = 0.0f;
};

// What a bypassed block runs with: the engine fades to its delayed dry path.
constexpr VoiceSettings neutralVoiceSettings{};
