/*
 * Low-pass filters channel slots in place with four biquads in series that share one coefficient
 * set. A caller checks needsRedesign, calls design and then settle for each slot in use, after
 * which process or processPair filters block after block, mixing from the old design to the new
 * while a slot's fade count lasts. With SSE2, a single slot runs its four sections in one vector
 * and a pair runs its two channels in one; otherwise both use a scalar loop. State carries over
 * between calls, so a slot's blocks must follow on from each other.
 */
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
// An absolute difference in ratio: after a design at 1.000, 1.004 keeps it and 1.006 asks for a
// new one.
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
    clearState();
    // A negative ratio means no design yet: for a ratio of zero or more, needsRedesign sees a
    // difference of at least 1, and design skips the crossfade.
    designedRatio = -1.0;
}

void AntiAliasLowpass::clearState() noexcept
{
    // fadingStates may keep old values, since they are read only while fadeLeft is above zero and
    // design overwrites them before setting it again.
    for (auto& slot : states)
        slot.fill (State{});
    fadeLeft.fill (0);
}

bool AntiAliasLowpass::needsRedesign (double formantRatio) const noexcept
{
    return std::fabs (formantRatio - designedRatio) > redesignTolerance;
}

bool AntiAliasLowpass::isFading (int slotCount) const noexcept
{
    return std::any_of (fadeLeft.begin(), fadeLeft.begin() + std::min (slotCount, numSlots),
                        [] (int left) { return left > 0; });
}

void AntiAliasLowpass::runOffset (OffsetFilter& beside, int begin, int end) noexcept
{
    float x1 = beside.x1, y1 = beside.y1;
    for (int k = begin; k < end; ++k)
    {
        // Read before the write below replaces it, because x1 must carry the input, not the
        // output.
        const float x = beside.samples[k];
        y1 = x - x1 + beside.pole * y1;
        x1 = x;
        beside.samples[k] = y1;
    }
    beside.x1 = x1;
    beside.y1 = y1;
}

template <bool withOffset>
void AntiAliasLowpass::run (const Sections& c, States& state, float* samples, int count,
                            OffsetFilter* beside) noexcept
{
    // The offset filter's state in locals too.
    float* const offsetSamples = withOffset ? beside->samples : nullptr;
    const float pole = withOffset ? beside->pole : 0.0f;
    float x1 = withOffset ? beside->x1 : 0.0f, y1 = withOffset ? beside->y1 : 0.0f;
#ifdef ORVO_LOWPASS_SSE
    // The four sections in the four lanes of one vector, as a wavefront: at step t section k
    // filters sample t - k, which section k - 1 finished at step t - 1. Each lane rounds as the
    // section's own recursion does. Lanes outside the run, the first and last three steps, keep
    // their state.
    __m128 b0, b1, b2, a1, a2, s1, s2;
    {
        // Transposes the data: one row per coefficient or state value, one lane per section.
        float lanes[7][numSections];
        for (size_t k = 0; k < numSections; ++k)
        {
            const float row[] = {c[k].b0, c[k].b1, c[k].b2, c[k].a1, c[k].a2, state[k].s1, state[k].s2};
            for (size_t r = 0; r < 7; ++r)
                lanes[r][k] = row[r];
        }
        b0 = _mm_loadu_ps (lanes[0]);
        b1 = _mm_loadu_ps (lanes[1]);
        b2 = _mm_loadu_ps (lanes[2]);
        a1 = _mm_loadu_ps (lanes[3]);
        a2 = _mm_loadu_ps (lanes[4]);
        s1 = _mm_loadu_ps (lanes[5]);
        s2 = _mm_loadu_ps (lanes[6]);
    }
    const __m128i section = _mm_setr_epi32 (0, 1, 2, 3);
    __m128 y = _mm_setzero_ps();
    // The last sample enters section 0 at step count - 1 and leaves section 3 three steps later. A
    // count of 0 gives three steps with no active lane, so state and samples stay as they were.
    const int steps = count + numSections - 1;
    for (int t = 0; t < steps; ++t)
    {
        // The zeros after the end only flush the later sections; lane 0 is inactive by then, so
        // they never reach its state.
        const float x = t < count ? samples[t] : 0.0f;
        if (withOffset && t < count)
        {
            const float ox = offsetSamples[t];
            y1 = ox - x1 + pole * y1;
            x1 = ox;
            offsetSamples[t] = y1;
        }
        // Shifting y up one lane hands each section its predecessor's output from the previous
        // step, and lane 0 takes the new sample.
        const __m128 v =
            _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y), 4)), _mm_set_ss (x));
        y = _mm_add_ps (_mm_mul_ps (b0, v), s1);
        // Both new states are computed before either is stored, as next1 needs the old s2.
        const __m128 next1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, v), _mm_mul_ps (a1, y)), s2);
        const __m128 next2 = _mm_sub_ps (_mm_mul_ps (b2, v), _mm_mul_ps (a2, y));
        // Here all four lanes are inside the run, so the masks can be skipped.
        if (t >= numSections - 1 && t < count)
        {
            s1 = next1;
            s2 = next2;
        }
        else
        {
            // Section k is in the run while t - count < k <= t.
            const __m128 active =
                _mm_castsi128_ps (_mm_andnot_si128 (_mm_cmpgt_epi32 (section, _mm_set1_epi32 (t)),
                                                    _mm_cmpgt_epi32 (section, _mm_set1_epi32 (t - count))));
            // Selects per lane: active lanes take the new state, others keep the old. With count
            // 1, step 2 has only section 2 active (1 < k <= 2), so the one sample moves through
            // one section per step.
            s1 = _mm_or_ps (_mm_and_ps (active, next1), _mm_andnot_ps (active, s1));
            s2 = _mm_or_ps (_mm_and_ps (active, next2), _mm_andnot_ps (active, s2));
        }
        // Lane 3 has just finished sample t - 3, which was read three steps earlier, so this write
        // never hits a sample still to be read.
        if (t >= numSections - 1)
            samples[t - (numSections - 1)] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 3, 3)));
    }
    float lanes1[numSections], lanes2[numSections];
    _mm_storeu_ps (lanes1, s1);
    _mm_storeu_ps (lanes2, s2);
    for (size_t k = 0; k < numSections; ++k)
        state[k] = {lanes1[k], lanes2[k]};
#else
    States s = state;
    for (int i = 0; i < count; ++i)
    {
        if (withOffset)
        {
            const float ox = offsetSamples[i];
            y1 = ox - x1 + pole * y1;
            x1 = ox;
            offsetSamples[i] = y1;
        }
        float v = samples[i];
        for (int k = 0; k < numSections; ++k)
        {
            const float y = c[(size_t)k].b0 * v + s[(size_t)k].s1;
            // s1 must be updated before s2, because it uses the previous sample's s2.
            s[(size_t)k].s1 = c[(size_t)k].b1 * v - c[(size_t)k].a1 * y + s[(size_t)k].s2;
            s[(size_t)k].s2 = c[(size_t)k].b2 * v - c[(size_t)k].a2 * y;
            v = y;
        }
        samples[i] = v;
    }
    state = s;
#endif
    if (withOffset)
    {
        beside->x1 = x1;
        beside->y1 = y1;
    }
}

void AntiAliasLowpass::process (int slot, float* samples, int count, OffsetFilter* beside) noexcept
{
    int& left = fadeLeft[(size_t)slot];
    // A fade can span calls: with 48 samples left and a count of 32, this call mixes 32 and the
    // next one the other 16.
    const int fading = std::min (count, left);
    // A crossfade runs a sample at a time: the offset filter runs alone over its samples.
    if (beside != nullptr && fading > 0)
        runOffset (*beside, 0, fading);
    for (int i = 0; i < fading; ++i)
    {
        // Both designs need the same input and run works in place, so the old one gets a copy
        // first.
        float older = samples[i];
        run (fadingSections, fadingStates[(size_t)slot], &older, 1);
        run (sections, states[(size_t)slot], samples + i, 1);
        // A raised cosine that never quite reaches 0 or 1. With fadeLength 48 the cosine's
        // argument goes from pi * 1/49 at left = 48 to pi * 48/49 at left = 1, so left must drop
        // only after this.
        const double w =
            0.5 - 0.5 * std::cos (pi * (double)(fadeLength - left + 1) / (double)(fadeLength + 1));
        samples[i] = older + (samples[i] - older) * (float)w;
        --left;
    }
    OffsetFilter rest;
    // Starts where runOffset stopped and takes over its state. The copy leaves the caller's
    // samples pointer unmoved; only x1 and y1 go back at the end.
    if (beside != nullptr)
        rest = {beside->samples + fading, beside->x1, beside->y1, beside->pole};
    if (beside != nullptr)
        run<true> (sections, states[(size_t)slot], samples + fading, count - fading, &rest);
    else
        run (sections, states[(size_t)slot], samples + fading, count - fading);
    if (beside != nullptr)
    {
        beside->x1 = rest.x1;
        beside->y1 = rest.y1;
    }
}

void AntiAliasLowpass::processPair (int slot, float* first, float* second, int count,
                                    OffsetFilter* beside) noexcept
{
#ifdef ORVO_LOWPASS_SSE
    // While either slot crossfades a redesign, each runs on its own.
    if (fadeLeft[(size_t)slot] == 0 && fadeLeft[(size_t)slot + 1] == 0)
    {
        if (beside != nullptr)
            runPair<true> (states[(size_t)slot], states[(size_t)slot + 1], first, second, count, beside);
        else
            runPair<false> (states[(size_t)slot], states[(size_t)slot + 1], first, second, count, nullptr);
        return;
    }
#endif
    // Only the first call gets the offset filter; passing it to both would filter its samples
    // twice.
    process (slot, first, count, beside);
    process (slot + 1, second, count);
}

#ifdef ORVO_LOWPASS_SSE
template <bool withOffset>
void AntiAliasLowpass::runPair (States& a, States& b, float* first, float* second, int count,
                                OffsetFilter* beside) const noexcept
{
    float* const offsetSamples = withOffset ? beside->samples : nullptr;
    const float pole = withOffset ? beside->pole : 0.0f;
    float x1 = withOffset ? beside->x1 : 0.0f, y1 = withOffset ? beside->y1 : 0.0f;
    __m128 b0[numSections], b1[numSections], b2[numSections], a1[numSections], a2[numSections];
    __m128 s1[numSections], s2[numSections];
    for (size_t k = 0; k < numSections; ++k)
    {
        b0[k] = _mm_set1_ps (sections[k].b0);
        b1[k] = _mm_set1_ps (sections[k].b1);
        b2[k] = _mm_set1_ps (sections[k].b2);
        a1[k] = _mm_set1_ps (sections[k].a1);
        a2[k] = _mm_set1_ps (sections[k].a2);
        // The channels sit in lanes 0 and 1; the upper two lanes carry zeros and are ignored on
        // output.
        s1[k] = _mm_setr_ps (a[k].s1, b[k].s1, 0.0f, 0.0f);
        s2[k] = _mm_setr_ps (a[k].s2, b[k].s2, 0.0f, 0.0f);
    }
    for (int i = 0; i < count; ++i)
    {
        if (withOffset)
        {
            const float ox = offsetSamples[i];
            y1 = ox - x1 + pole * y1;
            x1 = ox;
            offsetSamples[i] = y1;
        }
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
        // Four floats although two are used, because the store writes a whole vector.
        float lanes1[4], lanes2[4];
        _mm_storeu_ps (lanes1, s1[k]);
        _mm_storeu_ps (lanes2, s2[k]);
        a[k] = {lanes1[0], lanes2[0]};
        b[k] = {lanes1[1], lanes2[1]};
    }
    if (withOffset)
    {
        beside->x1 = x1;
        beside->y1 = y1;
    }
}
#endif

void AntiAliasLowpass::settle (int slot, const float* history) noexcept
{
    // Starts from silence and lets the history shape the state, using the current sections, so
    // design must come first. The fading state is left alone, since the old design continues from
    // it.
    states[(size_t)slot].fill (State{});
    // run overwrites its input, so it gets a copy; the filtered samples are discarded and only the
    // state is kept.
    float scratch[settleLength];
    std::copy (history, history + settleLength, scratch);
    run (sections, states[(size_t)slot], scratch, settleLength);
}

void AntiAliasLowpass::design (double formantRatio, double sampleRate) noexcept
{
    // The first design after a reset has nothing to fade from.
    if (designedRatio >= 0.0)
    {
        // Saved before the loop below overwrites the coefficients; the states go along, so the old
        // design carries on without a break.
        fadingSections = sections;
        fadingStates = states;
        fadeLength = std::max (1, (int)(fadeSeconds * sampleRate));
        fadeLeft.fill (fadeLength);
    }
    designedRatio = formantRatio;
    // At 48 kHz, ratio 1 gives 17280 Hz and ratio 2 gives 8640 Hz, which reading twice as fast
    // moves back up to 17280 Hz. Ratios below 1 use the cutoff of ratio 1.
    const double cutoff =
        std::min (highestCutoffShare * sampleRate, passbandShare * sampleRate / std::max (formantRatio, 1.0));
    const double w0 = twoPi * cutoff / sampleRate;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);

    for (int k = 0; k < numSections; ++k)
    {
        // The table already holds 2Q, so this is the usual sin(w0) / (2Q).
        const double alpha = sn / butterworthTwiceQ[(size_t)k];
        const double a0 = 1.0 + alpha;
        Section& s = sections[(size_t)k];
        // Dividing by a0 here lets the filter loops do without it. Each section passes a constant
        // input at gain 1, as b0 + b1 + b2 equals 1 + a1 + a2.
        s.b0 = (float)((1.0 - cs) / 2.0 / a0);
        s.b1 = (float)((1.0 - cs) / a0);
        s.b2 = s.b0;
        s.a1 = (float)(-2.0 * cs / a0);
        s.a2 = (float)((1.0 - alpha) / a0);
    }
}
