#include "engine/PitchMarker.h"

#include "engine/WideVectors.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace
{
// `count` samples of a ring from `start` on, in at most two contiguous stretches (the second from
// the ring's start), which the compiler vectorises where a masked index per sample would not.
template <typename T>
void copyFromRing (const float* ring, int64_t mask, int64_t start, size_t count, T* out) noexcept
{
    const auto size = (size_t)mask + 1;
    const auto offset = (size_t)(start & mask);
    const size_t head = std::min (count, size - offset);
    for (size_t i = 0; i < head; ++i)
        out[i] = (T)ring[offset + i];
    for (size_t i = head; i < count; ++i)
        out[i] = (T)ring[(i - head) & (size_t)mask];
}

// Each candidate's correlation over the root of its energy, in place. Square roots and
// divisions round the same in vector lanes, and the compiler leaves this loop to one lane at a
// time, each waiting for the divider: two lanes here where the processor has vectors.
void normaliseCorrelations (double* dot, const double* energy, size_t candidates) noexcept
{
    size_t c = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // _mm_max_pd (e, 0) gives 0 for NaN and for -0, as std::max (0.0, e) does.
    const __m128d floor = _mm_set1_pd (1e-12), zero = _mm_setzero_pd();
    for (; c + 2 <= candidates; c += 2)
    {
        const __m128d root = _mm_sqrt_pd (_mm_add_pd (floor, _mm_max_pd (_mm_loadu_pd (energy + c), zero)));
        _mm_storeu_pd (dot + c, _mm_div_pd (_mm_loadu_pd (dot + c), root));
    }
#endif
    for (; c < candidates; ++c)
        dot[c] = dot[c] / std::sqrt (1e-12 + std::max (0.0, energy[c]));
}

constexpr double energyWindowShare = 0.125;
constexpr double energyPullLimit = 0.25;

// Adds template points k, k + 1, ... to every candidate's sum, `pass` points per sweep over the
// candidates so that each sum leaves its register once per `pass` products; returns the first
// point left.
template <size_t pass>
inline size_t addPoints (const float* t, size_t points, const double* segment, size_t stride, double* dot,
                         size_t candidates, size_t k) noexcept
{
    for (; k + pass <= points; k += pass)
    {
        double tk[pass];
        const double* s[pass];
        for (size_t i = 0; i < pass; ++i)
        {
            tk[i] = t[k + i];
            s[i] = segment + (k + i) * stride;
        }
        for (size_t c = 0; c < candidates; ++c)
        {
            double sum = dot[c];
            for (size_t i = 0; i < pass; ++i)
                sum += tk[i] * s[i][c];
            dot[c] = sum;
        }
    }
    return k;
}

// dot[c] = sum over k of t[k] * s[c + k * stride], template point by template point over all
// candidates: each sum adds its terms in order, and the inner loop across candidates has no
// dependency between iterations. The segment comes in double, converted once for all the
// products it takes part in.
inline void accumulateCorrelation (const float* t, size_t points, const double* segment, size_t stride,
                                   double* dot, size_t candidates) noexcept
{
    std::fill (dot, dot + candidates, 0.0);
    size_t k = addPoints<8> (t, points, segment, stride, dot, candidates, 0);
    k = addPoints<4> (t, points, segment, stride, dot, candidates, k);
    addPoints<1> (t, points, segment, stride, dot, candidates, k);
}

#ifdef ORVO_WIDE_VECTORS
// The hottest loop of the mark search on 256-bit vectors with fused multiply-adds. Every product
// of two floats is exact in double, so the fused sums are the same.
ORVO_FUSED_FUNCTION void accumulateCorrelationFused (const float* t, size_t points, const double* segment,
                                                     size_t stride, double* dot, size_t candidates) noexcept
{
    accumulateCorrelation (t, points, segment, stride, dot, candidates);
}
#endif

// Vertex offset of the parabola through three samples, taken only at a true maximum.
double parabolicOffset (double a, double b, double c)
{
    const double den = a - 2.0 * b + c;
    if (den < -1e-18)
        return std::min (0.5, std::max (-0.5, 0.5 * (a - c) / den));
    return 0.0;
}
} // namespace

void PitchMarker::prepare (double sampleRate, double maxPeriod, double startPeriod)
{
    decimation = std::max (1, (int)(sampleRate / 44100.0 + 0.5));
    fused = hasFusedWideVectors();
    const size_t bufferSize = (size_t)maxPeriod + 8;
    markTemplate.assign (bufferSize, 0.0f);
    markCorrelation.assign (bufferSize, 0.0);
    // The candidates span at most 0.4 periods plus four; their windows add one period.
    probeSegment.assign (2 * bufferSize, 0.0);
    energies.assign (bufferSize + 3, 0.0);
    candidateEnergy.assign (bufferSize, 0.0);
    marks.fill (0.0);
    marksVoiced.fill (false);
    markCount = 0;
    lastMark = -startPeriod;
    lastMarkVoiced = false;
    lastCorrelation = 1.0;
    lastEnergy = -1.0;
}

void PitchMarker::rewindUnusedTicks (int64_t lastUsedMark) noexcept
{
    // The mark before the first one taken back must still be in the ring, to search from.
    const int64_t earliest = std::max ({lastUsedMark + 1, markCount - markRingSize + 1, (int64_t)1});
    int64_t first = markCount;
    while (first > earliest && !marksVoiced[(size_t)((first - 1) % markRingSize)])
        --first;
    if (first == markCount)
        return;
    markCount = first;
    lastMark = getMark (first - 1);
    lastMarkVoiced = marksVoiced[(size_t)((first - 1) % markRingSize)];
}

bool PitchMarker::placeDueMarks (const float* probe, int64_t mask, int64_t writePos, double period,
                                 bool voiced, bool onset) noexcept
{
    const bool onsetGiven = onset;
    while ((double)writePos >= markReach (period, voiced, onset))
    {
        const double k = period;
        const double j = lastMark;
        const double searchHalf = searchHalfWidth (period, voiced, onset);

        if (!voiced)
        {
            lastMarkVoiced = false;
            storeMark (std::floor (j + k + 0.5), false);
            continue;
        }

        const auto lo = (int64_t)std::ceil (j + k - searchHalf);
        const auto hi = (int64_t)std::floor (j + k + searchHalf);
        const int64_t halfWidth = std::max ((int64_t)2, (int64_t)(k * energyWindowShare));
        const double energyMark = findEnergyPeak (probe, mask, lo, hi, halfWidth);

        double mark = energyMark;
        lastCorrelation = 1.0;
        lastEnergy = -1.0;
        if (!onset && lastMarkVoiced)
        {
            const double correlationMark = refineByCorrelation (probe, mask, lo, hi, k);
            mark = correlationMark +
                   std::min (energyPullLimit, std::max (-energyPullLimit, energyMark - correlationMark));
        }
        onset = false;
        lastMarkVoiced = true;
        storeMark (mark, true);
    }
    return onsetGiven && !onset;
}

double PitchMarker::findEnergyPeak (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                                    int64_t halfWidth) noexcept
{
    // energies[i] holds E(lo - 1 + i): the range plus one neighbour each side for the parabola.
    auto square = [probe, mask] (int64_t q)
    {
        const double s = probe[q & mask];
        return s * s;
    };
    double sum = 0.0;
    for (int64_t q = lo - 1 - halfWidth; q <= lo - 1 + halfWidth; ++q)
        sum += square (q);
    const auto count = (size_t)(hi - lo + 3);
    energies[0] = sum;
    for (size_t i = 1; i < count; ++i)
    {
        const int64_t z = lo - 1 + (int64_t)i;
        sum += square (z + halfWidth) - square (z - halfWidth - 1);
        energies[i] = sum;
    }

    size_t best = 1;
    double bestEnergy = -1.0;
    for (size_t i = 1; i + 1 < count; ++i)
    {
        if (energies[i] > bestEnergy)
        {
            bestEnergy = energies[i];
            best = i;
        }
    }
    return (double)(lo - 1 + (int64_t)best) +
           parabolicOffset (energies[best - 1], energies[best], energies[best + 1]);
}

double PitchMarker::refineByCorrelation (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                                         double period) noexcept
{
    const auto y = (int64_t)(period * correlationShare);
    const auto z = (int64_t)std::floor (lastMark + 0.5);
    const int64_t step = decimation;
    const auto points = (size_t)((2 * y) / step + 1);
    const auto candidates = (size_t)(hi - lo + 3);

    if (step == 1)
        copyFromRing (probe, mask, z - y, points, markTemplate.data());
    else
        for (size_t k = 0; k < points; ++k)
            markTemplate[k] = probe[(z - y + (int64_t)k * step) & mask];

    // The candidates' windows overlap, so read their span out of the ring once, in order.
    const int64_t first = lo - 1 - y;
    const size_t span = candidates + (points - 1) * (size_t)step;
    copyFromRing (probe, mask, first, span, probeSegment.data());

    // Each candidate's energy slides from the one `step` earlier: one square in, one out. Each of
    // the `step` chains keeps its running sum in a register.
    const size_t stride = (size_t)step;
    for (size_t chain = 0; chain < std::min (stride, candidates); ++chain)
    {
        double energy = 0.0;
        for (size_t k = 0; k < points; ++k)
        {
            const double v = probeSegment[chain + k * stride];
            energy += v * v;
        }
        candidateEnergy[chain] = energy;
        for (size_t c = chain + stride; c < candidates; c += stride)
        {
            const double leaving = probeSegment[c - stride];
            const double entering = probeSegment[c - stride + points * stride];
            energy = energy - leaving * leaving + entering * entering;
            candidateEnergy[c] = energy;
        }
    }

    double* dot = markCorrelation.data();
#ifdef ORVO_WIDE_VECTORS
    if (fused)
        accumulateCorrelationFused (markTemplate.data(), points, probeSegment.data(), stride, dot,
                                    candidates);
    else
#endif
        accumulateCorrelation (markTemplate.data(), points, probeSegment.data(), stride, dot, candidates);
    normaliseCorrelations (dot, candidateEnergy.data(), candidates);

    size_t best = 0;
    double bestCorrelation = -1e30;
    for (size_t i = 0; i < candidates; ++i)
    {
        if (markCorrelation[i] > bestCorrelation)
        {
            bestCorrelation = markCorrelation[i];
            best = i;
        }
    }
    measureRepetition (points, best, stride);

    double offset = 0.0;
    if (best > 0 && best + 1 < candidates)
        offset =
            parabolicOffset (markCorrelation[best - 1], markCorrelation[best], markCorrelation[best + 1]);
    // The previous mark moved by the measured lag.
    return (double)(lo - 1 + (int64_t)best) + offset - (double)z + lastMark;
}

void PitchMarker::measureRepetition (size_t points, size_t best, size_t stride) noexcept
{
    // Around their means, so that an offset in a fading voice does not pass for a repeating wave.
    double t = 0.0, c = 0.0, tt = 0.0, cc = 0.0, tc = 0.0;
    for (size_t k = 0; k < points; ++k)
    {
        const double a = markTemplate[k];
        const double b = probeSegment[best + k * stride];
        t += a;
        c += b;
        tt += a * a;
        cc += b * b;
        tc += a * b;
    }
    const double n = (double)points;
    const double templateVariance = tt - t * t / n;
    const double candidateVariance = cc - c * c / n;
    lastCorrelation =
        (tc - t * c / n) / std::sqrt (1e-12 + std::max (0.0, templateVariance * candidateVariance));
    lastEnergy = std::max (0.0, candidateVariance);
}

void PitchMarker::storeMark (double mark, bool voiced) noexcept
{
    lastMark = mark;
    marks[(size_t)(markCount % markRingSize)] = mark;
    marksVoiced[(size_t)(markCount % markRingSize)] = voiced;
    ++markCount;
}
