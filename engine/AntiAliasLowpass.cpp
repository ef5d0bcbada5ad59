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
constexpr double pi = 3.141592653589793;
// Shorter than half an analysis hop, so one crossfade ends before the ratio can move again; long
// enough that the old and new designs' slightly different delays join without a click.
constexpr double fadeSeconds = 0.001;
} // namespace

void AntiAliasLowpass::reset() noexcept
{
    for (auto& slot : states)
        slot.fill (State{});
    fadeLeft.fill (0);
    designedRatio = -1.0;
}

bool AntiAliasLowpass::needsRedesign (double formantRatio) const noexcept
{
    return std::fabs (formantRatio - designedRatio) > redesignTolerance;
}

void AntiAliasLowpass::run (const Sections& c, States& state, float* samples, int count) noexcept
{
    States s = state;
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

void AntiAliasLowpass::process (int slot, float* samples, int count) noexcept
{
    int& left = fadeLeft[(size_t)slot];
    const int fading = std::min (count, left);
    for (int i = 0; i < fading; ++i)
    {
        float older = samples[i];
        run (fadingSections, fadingStates[(size_t)slot], &older, 1);
        run (sections, states[(size_t)slot], samples + i, 1);
        const double w =
            0.5 - 0.5 * std::cos (pi * (double)(fadeLength - left + 1) / (double)(fadeLength + 1));
        samples[i] = older + (samples[i] - older) * (float)w;
        --left;
    }
    run (sections, states[(size_t)slot], samples + fading, count - fading);
}

void AntiAliasLowpass::settle (int slot, const float* history) noexcept
{
    states[(size_t)slot].fill (State{});
    float scratch[settleLength];
    std::copy (history, history + settleLength, scratch);
    run (sections, states[(size_t)slot], scratch, settleLength);
}

void AntiAliasLowpass::design (double formantRatio, double sampleRate) noexcept
{
    // The first design after a reset has nothing to fade from.
    if (designedRatio >= 0.0)
    {
        fadingSections = sections;
        fadingStates = states;
        fadeLength = std::max (1, (int)(fadeSeconds * sampleRate));
        fadeLeft.fill (fadeLength);
    }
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
