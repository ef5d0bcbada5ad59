#pragma once

#include <array>
#include <cstddef>

// The 8th-order Butterworth low-pass in front of the formant resampler: raising the formant
// reads the input faster, so content above the new Nyquist limit must go first. Four cookbook
// biquads in transposed direct form II, with one state set per channel slot.
class AntiAliasLowpass
{
public:
    static constexpr int numSlots = 8;
    static constexpr int numSections = 4;

    // Forces a redesign on the next `needsRedesign` check and clears every slot.
    void reset() noexcept;

    bool needsRedesign (double formantRatio) const noexcept;

    // Coefficients only; the running state carries over so a redesign does not click.
    void design (double formantRatio, double sampleRate) noexcept;

    float process (int slot, float x) noexcept
    {
        auto& state = states[(size_t)slot];
        float v = x;
        for (int k = 0; k < numSections; ++k)
        {
            const Section& s = sections[(size_t)k];
            float& s1 = state[(size_t)k].s1;
            float& s2 = state[(size_t)k].s2;
            const float y = s.b0 * v + s1;
            s1 = s.b1 * v - s.a1 * y + s2;
            s2 = s.b2 * v - s.a2 * y;
            v = y;
        }
        return v;
    }

private:
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    std::array<Section, numSections> sections{};
    std::array<std::array<State, numSections>, numSlots> states{};
    double designedRatio = -1.0;
};
