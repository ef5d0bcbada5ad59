#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Small deterministic signals for the pitch tests.
namespace toneSignals
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline float dbToGain (double db)
{
    return (float)std::pow (10.0, db / 20.0);
}

inline std::vector<float> sine (double sampleRate, double hz, float amplitude, int length, double phase = 0.0)
{
    std::vector<float> out ((size_t)length);
    for (int i = 0; i < length; ++i)
        out[(size_t)i] = amplitude * (float)std::sin (twoPi * hz * i / sampleRate + phase);
    return out;
}

// A sung-vowel-like tone: harmonics under a formant envelope peaking near 700 Hz and 1200 Hz,
// so the fundamental is weaker than its second to fifth harmonics.
inline std::vector<float> vowel (double sampleRate, double hz, float amplitude, int length)
{
    std::vector<float> out ((size_t)length, 0.0f);
    for (int h = 1; h * hz < sampleRate / 2 && h <= 20; ++h)
    {
        const double f = h * hz;
        const double envelope = 0.3 + std::exp (-std::pow ((f - 700.0) / 250.0, 2.0)) +
                                0.6 * std::exp (-std::pow ((f - 1200.0) / 300.0, 2.0));
        for (int i = 0; i < length; ++i)
            out[(size_t)i] += (float)(envelope / h * std::sin (twoPi * f * i / sampleRate + 0.7 * h));
    }
    float peak = 0.0f;
    for (float x : out)
        peak = std::fmax (peak, std::fabs (x));
    for (float& x : out)
        x *= amplitude / peak;
    return out;
}

inline std::vector<float> whiteNoise (uint32_t seed, float amplitude, int length)
{
    std::vector<float> out ((size_t)length);
    uint32_t state = seed;
    for (auto& x : out)
    {
        state = state * 1664525u + 1013904223u;
        x = amplitude * ((float)(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}
} // namespace toneSignals
