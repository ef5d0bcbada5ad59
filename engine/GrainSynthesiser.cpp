#include "engine/GrainSynthesiser.h"

#include <algorithm>
#include <cmath>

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
// The grain's samples go out in stretches of at most this many, each ending before the output
// ring does, so every stretch adds into one contiguous run of the ring.
constexpr int stretchLength = 64;

// The Hann window 0.5 + 0.5 cos (x pi / halfLength) at x = offset, offset + 1, ...: its cosine
// advances by a fixed angle per sample, so a rotation replaces the per-sample cos call.
class HannRotation
{
public:
    HannRotation (double offset, double grainHalfLength) noexcept
        : halfLength (grainHalfLength), angleStep (pi / grainHalfLength),
          cosine (std::cos (offset * angleStep)), sine (std::sin (offset * angleStep)),
          stepCos (std::cos (angleStep)), stepSin (std::sin (angleStep))
    {
    }

    // The weight at `offset`, the rotation's next point; then the rotation advances.
    float next (double offset) noexcept
    {
        const float weight = hannWeight (0.5 + 0.5 * cosine, offset, halfLength);
        const double nextCosine = cosine * stepCos - sine * stepSin;
        sine = sine * stepCos + cosine * stepSin;
        cosine = nextCosine;
        return weight;
    }

private:
    double halfLength, angleStep, cosine, sine, stepCos, stepSin;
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
    bool consecutive = true;
    for (int i = 0; i < stretch.count; ++i)
        consecutive = consecutive && stretch.bases[i] == first + i;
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

// Interpolates the stretch's samples and adds them, weighted, into the output: one loop the
// compiler vectorises.
void overlapAdd (float* __restrict out, const CatmullRomTaps& taps, const GrainStretch& stretch) noexcept
{
    for (int i = 0; i < stretch.count; ++i)
        out[i] +=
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
    const auto gain = (float)amplitude;
    GrainStretch stretch;
    float gathered[4][stretchLength];
    for (int64_t from = start; from <= last; from += stretch.count)
    {
        const int64_t outSlot = (from + grainLatency) & (rings.ringSize - 1);
        stretch.count = (int)std::min ({(int64_t)stretchLength, last - from + 1, rings.ringSize - outSlot});
        for (int i = 0; i < stretch.count; ++i)
        {
            const double offset = (double)(from + i) - centre;
            const double p = offset * readRate + readCentre;
            stretch.bases[i] = floorToInt (p);
            stretch.fractions[i] = (float)(p - (double)stretch.bases[i]);
            stretch.weights[i] = window.next (offset) * gain;
        }

        for (int c = 0; c < rings.channels; ++c)
        {
            const size_t ringStart = (size_t)c * (size_t)rings.ringSize;
            const CatmullRomTaps taps =
                catmullRomTaps (source + ringStart, rings.ringSize, stretch, gathered);
            overlapAdd (rings.output + ringStart + outSlot, taps, stretch);
        }
    }
}
