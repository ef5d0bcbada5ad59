#include "engine/AntiAliasLowpass.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVO_LOWPASS_SSE 1
#endif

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

void AntiAliasLowpass::processPair (int slot, float* first, float* second, int count) noexcept
{
#ifdef ORVO_LOWPASS_SSE
    // While either slot crossfades a redesign, each runs on its own.
    if (fadeLeft[(size_t)slot] == 0 && fadeLeft[(size_t)slot + 1] == 0)
    {
        runPair (states[(size_t)slot], states[(size_t)slot + 1], first, second, count);
        return;
    }
#endif
    process (slot, first, count);
    process (slot + 1, second, count);
}

#ifdef ORVO_LOWPASS_SSE
void AntiAliasLowpass::runPair (States& a, States& b, float* first, float* second, int count) const noexcept
{
    __m128 b0[numSections], b1[numSections], b2[numSections], a1[numSections], a2[numSections];
    __m128 s1[numSections], s2[numSections];
    for (size_t k = 0; k < numSections; ++k)
    {
        b0[k] = _mm_set1_ps (sections[k].b0);
        b1[k] = _mm_set1_ps (sections[k].b1);
        b2[k] = _mm_set1_ps (sections[k].b2);
        a1[k] = _mm_set1_ps (sections[k].a1);
        a2[k] = _mm_set1_ps (sections[k].a2);
        s1[k] = _mm_setr_ps (a[k].s1, b[k].s1, 0.0f, 0.0f);
        s2[k] = _mm_setr_ps (a[k].s2, b[k].s2, 0.0f, 0.0f);
    }
    for (int i = 0; i < count; ++i)
    {
        __m128 v = _mm_setr_ps (first[i], second[i], 0.0f, 0.0f);
        for (size_t k = 0; k < numSections; ++k)
        {
            const __m128 y = _mm_add_ps (_mm_mul_ps (b0[k], v), s1[k]);
            s1[k] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[k], v), _mm_mul_ps (a1[k], y)), s2[k]);
            s2[k] = _mm_sub_ps (_mm_mul_ps (b2[k], v), _mm_mul_ps (a2[k], y));
            v = y;
        }
        first[i] = _mm_cvtss_f32 (v);
        second[i] = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    for (size_t k = 0; k < numSections; ++k)
    {
        float lanes1[4], lanes2[4];
        _mm_storeu_ps (lanes1, s1[k]);
        _mm_storeu_ps (lanes2, s2[k]);
        a[k] = {lanes1[0], lanes2[0]};
        b[k] = {lanes1[1], lanes2[1]};
    }
}
#endif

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
