#include "engine/AntiAliasLowpass.h"

#include <algorithm>
#include <cmath>

namespace
{
// Twice the section Q values 0.5098, 0.6013, 0.9000 and 2.5629 of an 8th-order Butterworth.
constexpr std::array<double, AntiAliasLowpass::numSections> butterworthTwiceQ{1.01959116, 1.20268978,
                                                                              1.79995244, 5.1258309};
constexpr double redesignTolerance = 0.005;
constexpr double passbandShare = 0.36;
constexpr double highestCutoffShare = 0.49;
constexpr double twoPi = 6.283185307179586;
} // namespace

void AntiAliasLowpass::reset() noexcept
{
    for (auto& slot : states)
        slot.fill (State{});
    designedRatio = -1.0;
}

bool AntiAliasLowpass::needsRedesign (double formantRatio) const noexcept
{
    return std::fabs (formantRatio - designedRatio) > redesignTolerance;
}

void AntiAliasLowpass::process (int slot, float* samples, int count) noexcept
{
    auto& state = states[(size_t)slot];
    const std::array<Section, numSections> c = sections;
    std::array<State, numSections> s = state;
    for (int i = 0; i < count; ++i)
    {
        float v = samples[i];
        for (int k = 0; k < numSections; ++k)
        {
            const float y = c[(size_t)k].b0 * v + s[(size_t)k].s1;
            s[(size_t)k].s1 = c[(size_t)k].b1 * v - c[(size_t)k].a1 * y + s[(size_t)k].s2;
            s[(size_t)k].s2 = c[(size_t)k].b2 * v - c[(size_t)k].a2 * y;
            v = y;
        }
        samples[i] = v;
    }
    state = s;
}

void AntiAliasLowpass::settle (int slot, const float* history) noexcept
{
    states[(size_t)slot].fill (State{});
    float scratch[settleLength];
    std::copy (history, history + settleLength, scratch);
    process (slot, scratch, settleLength);
}

void AntiAliasLowpass::design (double formantRatio, double sampleRate) noexcept
{
    designedRatio = formantRatio;
    const double cutoff =
        std::min (highestCutoffShare * sampleRate, passbandShare * sampleRate / std::max (formantRatio, 1.0));
    const double w0 = twoPi * cutoff / sampleRate;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);

    for (int k = 0; k < numSections; ++k)
    {
        const double alpha = sn / butterworthTwiceQ[(size_t)k];
        const double a0 = 1.0 + alpha;
        Section& s = sections[(size_t)k];
        s.b0 = (float)((1.0 - cs) / 2.0 / a0);
        s.b1 = (float)((1.0 - cs) / a0);
        s.b2 = s.b0;
        s.a1 = (float)(-2.0 * cs / a0);
        s.a2 = (float)((1.0 - alpha) / a0);
    }
}
