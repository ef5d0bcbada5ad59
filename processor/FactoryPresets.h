#pragma once

#include <array>

// One built-in preset. It has no key, scale or output: applying it leaves key and scale and
// sets the output to 0 dB.
struct FactoryPreset
{
    const char* name;
    int mode;
    float pitch;
    float formant;
    int link;
    float drive;
    float mix;
};

inline constexpr std::array<FactoryPreset, 13> factoryPresets = {{
    {"DEFAULT", 0, 0.0f, 0.0f, 0, 0.0f, 100.0f},
    {"DEMON", 0, -12.0f, -5.0f, 0, 40.0f, 100.0f},
    {"CHIPMUNK", 0, 7.0f, 0.0f, 1, 0.0f, 100.0f},
    {"OCTAVE DOWN", 0, -12.0f, 0.0f, 0, 0.0f, 100.0f},
    {"OCTAVE UP", 0, 12.0f, 0.0f, 0, 0.0f, 100.0f},
    {"THICK DOUBLE", 0, -1.0f, 0.0f, 0, 0.0f, 20.0f},
    {"BACKING THICKEN", 0, 0.0f, -2.0f, 0, 0.0f, 100.0f},
    {"NASAL FIX", 0, 0.0f, -0.5f, 0, 0.0f, 100.0f},
    {"VOICE DOWN", 0, -4.0f, -3.0f, 0, 0.0f, 100.0f},
    {"VOICE UP", 0, 4.0f, 3.0f, 0, 0.0f, 100.0f},
    {"DELAY THROW", 0, 0.0f, -7.0f, 0, 0.0f, 100.0f},
    {"ROBOT", 1, 0.0f, 0.0f, 0, 15.0f, 100.0f},
    {"HARD TUNE", 2, 0.0f, 0.0f, 0, 30.0f, 100.0f},
}};
