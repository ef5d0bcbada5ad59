#include "engine/GrainSynthesiser.h"

#include "engine/WideVectors.h"

#include <algorithm>
#include <cmath>

#ifdef ORVO_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double successorReach = 0.55;
constexpr double centreSnapReach = 0.5;
constexpr double unvoicedGrainSeconds = 0.012;
constexpr double jitterSeconds = 0.003;

// floor for the read positions, which stay far inside the 64-bit range.
int64_t floorToInt (double p) noexcept
{
    const auto truncated = (int64_t)p;
    return (double)truncated > p ? truncated - 1 : truncated;
}

// Over twice the longest grain the rotated cosine drifts from the directly computed one by
// about 2e-12, well inside this bound.
constexpr double rotationDrift = 1e-11;

// The window weight as float. The rotated window rounds to the same float as the window computed
// directly unless it lies within the drift of a rounding boundary; only then is it recomputed.
float hannWeight (double rotated, double offset, double halfLength) noexcept
{
    const auto below = (float)(rotated - rotationDrift);
    if (below == (float)(rotated + rotationDrift))
        return below;
    return (float)(0.5 + 0.5 * std::cos (offset * pi / halfLength));
}

float catmullRom (float ym1, float y0, float y1, float y2, float f) noexcept
{
    return ((((y2 - ym1) * 0.5f + (y0 - y1) * 1.5f) * f + (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)) * f +
            (y1 - ym1) * 0.5f) *
               f +
           y0;
}
} // namespace

void GrainSynthesiser::prepare (double newSampleRate, int newExtraDelay, int newGrainLatency) noexcept
{
    sampleRate = newSampleRate;
    wide = hasWideVectors();
    extraDelay = newExtraDelay;
    grainLatency = newGrainLatency;
    synthTime = 0.0;
    lastUsedMark = -1;
}

void GrainSynthesiser::synthesiseGrain (const GrainRings& rings, const PitchMarker& marker,
                                        const GrainRequest& request) noexcept
{
    double centre = synthTime;
    const double period = request.period;
    const double formant = std::fabs (request.formantRatio - 1.0) < 1e-6 ? 1.0 : request.formantRatio;
    double halfLength = period / formant;
    const double g = extraDelay;
    const double d = grainLatency;
    const double writePos = (double)request.writePos;

    // The analysis time matching the grain, and the newest centre whose whole grain has arrived.
    const double diff = centre - g;
    const double limit = writePos - period - 2.0;
    const MarkChoice mark = chooseMark (marker, diff, limit, period);
    double readCentre = mark.chosen ? mark.position : std::min (limit, diff);

    if (request.pitchRatio == 1.0)
    {
        if (formant != 1.0 && mark.chosen)
        {
            const double markTime = g + mark.position;
            if (std::fabs (markTime - centre) <= centreSnapReach * period &&
                markTime - halfLength + d >= writePos + 1.0)
                centre = markTime;
        }
        else if (formant == 1.0)
        {
            readCentre = diff;
        }
    }

    double hop;
    if (request.pitchSynchronous)
    {
        hop = period / request.pitchRatio;
    }
    else
    {
        const double reach = std::floor (unvoicedGrainSeconds * sampleRate);
        halfLength = reach / formant;
        hop = halfLength / 2.0;
        centre = synthTime;
        readCentre = formant != 1.0 ? diff - std::floor (jitterSeconds * sampleRate) * nextJitter() : diff;
        // A grain read must not run past the newest input: beyond it the ring still holds
        // audio from one ring cycle ago.
        readCentre = std::min (readCentre, writePos - reach - 2.0);
    }

    addGrain (rings, request.writePos, centre, halfLength, readCentre, formant, hop / halfLength);
    synthTime = centre + hop;
}

GrainSynthesiser::MarkChoice GrainSynthesiser::chooseMark (const PitchMarker& marker, double target,
                                                           double limit, double period) noexcept
{
    const int64_t newest = marker.getMarkCount() - 1;
    const int64_t oldest = std::max ((int64_t)0, marker.getMarkCount() - PitchMarker::markRingSize);
    int64_t bestIndex = -1;
    double bestDistance = 0.0;
    for (int64_t index = newest; index >= oldest; --index)
    {
        const double v = marker.getMark (index);
        if (v > limit)
            continue;
        const double distance = std::fabs (v - target);
        // Staying on consecutive marks keeps the grains' phase continuous.
        if (index == lastUsedMark + 1 && distance < successorReach * period)
        {
            bestIndex = index;
            break;
        }
        if (bestIndex < 0 || distance < bestDistance)
        {
            bestIndex = index;
            bestDistance = distance;
        }
        if (v < target - period)
            break;
    }

    if (bestIndex < 0)
        return {};
    lastUsedMark = bestIndex;
    return {true, marker.getMark (bestIndex)};
}

double GrainSynthesiser::nextJitter() noexcept
{
    noiseSeed = noiseSeed * 1664525u + 1013904223u;
    return (double)(noiseSeed >> 8) * (1.0 / 16777216.0);
}

namespace
{
// The grain's samples are placed in stretches of this many, a multiple of four.
constexpr int stretchLength = 64;

// The Hann window 0.5 + 0.5 cos (x pi / halfLength) at x = offset, offset + 1, ...: four
// rotations, one for each of four consecutive samples, each advancing by four samples' angle,
// replace the per-sample cos call and do not wait on each other.
struct HannRotation
{
    // The first lane from the cosine itself, the others and the four-sample step by rotation and
    // angle doubling, each well inside the drift the weights allow for.
    HannRotation (double offset, double grainHalfLength) noexcept : halfLength (grainHalfLength)
    {
        const double angleStep = pi / halfLength;
        const double c1 = std::cos (angleStep), s1 = std::sin (angleStep);
        cosine[0] = std::cos (offset * angleStep);
        sine[0] = std::sin (offset * angleStep);
        for (int lane = 1; lane < 4; ++lane)
        {
            cosine[lane] = cosine[lane - 1] * c1 - sine[lane - 1] * s1;
            sine[lane] = sine[lane - 1] * c1 + cosine[lane - 1] * s1;
        }
        const double c2 = 2.0 * c1 * c1 - 1.0, s2 = 2.0 * s1 * c1;
        stepCos = 2.0 * c2 * c2 - 1.0;
        stepSin = 2.0 * s2 * c2;
    }

    void advance() noexcept
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            const double nextCosine = cosine[lane] * stepCos - sine[lane] * stepSin;
            sine[lane] = sine[lane] * stepCos + cosine[lane] * stepSin;
            cosine[lane] = nextCosine;
        }
    }

    double halfLength;
    double cosine[4], sine[4];
    double stepCos = 1.0, stepSin = 0.0;
};

// Where a grain sits: output sample A reads the input at (A - centre) * readRate + readCentre,
// weighted by the window around centre times the amplitude.
struct GrainGeometry
{
    double centre;
    double readCentre;
    double readRate;
    float amplitude;
};

// One stretch of a grain: for each output sample its window weight (times the grain's
// amplitude), and the read position in the input, split into the sample D before it and the
// fraction beyond D.
struct GrainStretch
{
    int count = 0;
    float weights[stretchLength];
    float fractions[stretchLength];
    int64_t bases[stretchLength];
};

// The window weights and read positions of `count` samples from `from` on, four at a time.
void placeStretch (GrainStretch& stretch, HannRotation& window, const GrainGeometry& grain, int64_t from,
                   int begin) noexcept
{
    for (int i = begin; i < stretch.count; i += 4, window.advance())
        for (int lane = 0; lane < 4 && i + lane < stretch.count; ++lane)
        {
            const double offset = (double)(from + i + lane) - grain.centre;
            const double p = offset * grain.readRate + grain.readCentre;
            stretch.bases[i + lane] = floorToInt (p);
            stretch.fractions[i + lane] = (float)(p - (double)stretch.bases[i + lane]);
            stretch.weights[i + lane] =
                hannWeight (0.5 + 0.5 * window.cosine[lane], offset, window.halfLength) * grain.amplitude;
        }
}

#ifdef ORVO_WIDE_VECTORS
// The same with the four samples in the lanes of 256-bit vectors, lane for lane the same
// operations; returns where it stopped, at the last whole four.
ORVO_WIDE_FUNCTION int placeStretchWide (GrainStretch& stretch, HannRotation& window,
                                         const GrainGeometry& grain, int64_t from) noexcept
{
    const __m256d lanes = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
    const __m256d centre = _mm256_set1_pd (grain.centre);
    const __m256d rate = _mm256_set1_pd (grain.readRate);
    const __m256d readCentre = _mm256_set1_pd (grain.readCentre);
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256d drift = _mm256_set1_pd (rotationDrift);
    const __m256d stepCos = _mm256_set1_pd (window.stepCos);
    const __m256d stepSin = _mm256_set1_pd (window.stepSin);
    const __m128 amplitude = _mm_set1_ps (grain.amplitude);
    __m256d cosine = _mm256_loadu_pd (window.cosine);
    __m256d sine = _mm256_loadu_pd (window.sine);
    int i = 0;
    for (; i + 4 <= stretch.count; i += 4)
    {
        const __m256d offset =
            _mm256_sub_pd (_mm256_add_pd (_mm256_set1_pd ((double)(from + i)), lanes), centre);
        const __m256d p = _mm256_add_pd (_mm256_mul_pd (offset, rate), readCentre);
        const __m256d base = _mm256_floor_pd (p);
        _mm_storeu_ps (stretch.fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (p, base)));
        double bases[4];
        _mm256_storeu_pd (bases, base);
        for (int lane = 0; lane < 4; ++lane)
            stretch.bases[i + lane] = (int64_t)bases[lane];

        const __m256d rotated = _mm256_add_pd (half, _mm256_mul_pd (half, cosine));
        const __m128 below = _mm256_cvtpd_ps (_mm256_sub_pd (rotated, drift));
        const __m128 above = _mm256_cvtpd_ps (_mm256_add_pd (rotated, drift));
        _mm_storeu_ps (stretch.weights + i, below);
        if (_mm_movemask_ps (_mm_cmpeq_ps (below, above)) != 15)
        {
            double offsets[4];
            _mm256_storeu_pd (offsets, offset);
            for (int lane = 0; lane < 4; ++lane)
                stretch.weights[i + lane] =
                    hannWeight (((const double*)&rotated)[lane], offsets[lane], window.halfLength);
        }
        _mm_storeu_ps (stretch.weights + i, _mm_mul_ps (_mm_loadu_ps (stretch.weights + i), amplitude));

        const __m256d nextCosine =
            _mm256_sub_pd (_mm256_mul_pd (cosine, stepCos), _mm256_mul_pd (sine, stepSin));
        sine = _mm256_add_pd (_mm256_mul_pd (sine, stepCos), _mm256_mul_pd (cosine, stepSin));
        cosine = nextCosine;
    }
    _mm256_storeu_pd (window.cosine, cosine);
    _mm256_storeu_pd (window.sine, sine);
    return i;
}
#endif

// The four neighbours D - 1 ... D + 2 of every read position, as four rows.
struct CatmullRomTaps
{
    const float* before;
    const float* at;
    const float* after;
    const float* beyond;
};

// Read positions one apart (reading at the input's own rate) away from the ring's end leave the
// taps in place, as four overlapping rows of the ring; any others are gathered into `rows`.
CatmullRomTaps catmullRomTaps (const float* in, int64_t ringSize, const GrainStretch& stretch,
                               float (&rows)[4][stretchLength]) noexcept
{
    const int64_t mask = ringSize - 1;
    const int64_t first = stretch.bases[0];
    // Any difference leaves bits set: one loop without branches, which the compiler vectorises.
    int64_t differences = 0;
    for (int i = 0; i < stretch.count; ++i)
        differences |= stretch.bases[i] ^ (first + i);
    const bool consecutive = differences == 0;
    const int64_t slot = (first - 1) & mask;
    if (consecutive && slot + stretch.count + 3 <= ringSize)
    {
        const float* y = in + slot;
        return {y, y + 1, y + 2, y + 3};
    }

    for (int i = 0; i < stretch.count; ++i)
    {
        const int64_t d = stretch.bases[i];
        rows[0][i] = in[(d - 1) & mask];
        rows[1][i] = in[d & mask];
        rows[2][i] = in[(d + 1) & mask];
        rows[3][i] = in[(d + 2) & mask];
    }
    return {rows[0], rows[1], rows[2], rows[3]};
}

// Interpolates samples [begin, end) of the stretch and adds them, weighted, into the output from
// `out` on: one loop the compiler vectorises.
void overlapAdd (float* __restrict out, const CatmullRomTaps& taps, const GrainStretch& stretch, int begin,
                 int end) noexcept
{
    for (int i = begin; i < end; ++i)
        out[i - begin] +=
            catmullRom (taps.before[i], taps.at[i], taps.after[i], taps.beyond[i], stretch.fractions[i]) *
            stretch.weights[i];
}
} // namespace

void GrainSynthesiser::addGrain (const GrainRings& rings, int64_t writePos, double centre, double halfLength,
                                 double readCentre, double readRate, double amplitude) const noexcept
{
    const float* source = readRate > 1.0 ? rings.filtered : rings.input;
    const auto first = (int64_t)std::ceil (centre - halfLength);
    const auto last = (int64_t)std::floor (centre + halfLength);
    const auto start = std::max (first, writePos - (int64_t)grainLatency);
    if (start > last)
        return;

    HannRotation window ((double)start - centre, halfLength);
    const GrainGeometry grain{centre, readCentre, readRate, (float)amplitude};
    GrainStretch stretch;
    float gathered[4][stretchLength];
    const int64_t mask = rings.ringSize - 1;
    for (int64_t from = start; from <= last; from += stretch.count)
    {
        stretch.count = (int)std::min ((int64_t)stretchLength, last - from + 1);
        int placed = 0;
#ifdef ORVO_WIDE_VECTORS
        if (wide)
            placed = placeStretchWide (stretch, window, grain, from);
#endif
        placeStretch (stretch, window, grain, from, placed);

        // The part that fits before the output ring's end, then the rest from its start.
        const int64_t outSlot = (from + grainLatency) & mask;
        const int split = (int)std::min ((int64_t)stretch.count, rings.ringSize - outSlot);
        for (int c = 0; c < rings.channels; ++c)
        {
            const size_t ringStart = (size_t)c * (size_t)rings.ringSize;
            const CatmullRomTaps taps =
                catmullRomTaps (source + ringStart, rings.ringSize, stretch, gathered);
            overlapAdd (rings.output + ringStart + outSlot, taps, stretch, 0, split);
            overlapAdd (rings.output + ringStart, taps, stretch, split, stretch.count);
        }
    }
}
