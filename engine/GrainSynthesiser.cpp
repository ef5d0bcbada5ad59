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

void GrainSynthesiser::addGrain (const GrainRings& rings, int64_t writePos, double centre, double halfLength,
                                 double readCentre, double readRate, double amplitude) const noexcept
{
    const int64_t mask = rings.ringSize - 1;
    const float* source = readRate > 1.0 ? rings.filtered : rings.input;
    const auto first = (int64_t)std::ceil (centre - halfLength);
    const auto last = (int64_t)std::floor (centre + halfLength);
    const auto start = std::max (first, writePos - (int64_t)grainLatency);
    if (start > last)
        return;

    // The Hann window's cosine advances by a fixed angle per sample: a rotation replaces the
    // per-sample cos call.
    const double step = pi / halfLength;
    const double startAngle = ((double)start - centre) * step;
    double cosine = std::cos (startAngle);
    double sine = std::sin (startAngle);
    const double stepCos = std::cos (step);
    const double stepSin = std::sin (step);
    const auto gain = (float)amplitude;

    // In chunks: the window and read position once per sample, then each channel's reads.
    constexpr int chunk = 64;
    float weights[chunk];
    float fractions[chunk];
    int64_t bases[chunk];
    float before[chunk], at[chunk], after[chunk], beyond[chunk];
    for (int64_t chunkStart = start; chunkStart <= last; chunkStart += chunk)
    {
        const int count = (int)std::min ((int64_t)chunk, last - chunkStart + 1);
        for (int i = 0; i < count; ++i)
        {
            const double offset = (double)(chunkStart + i) - centre;
            const double p = offset * readRate + readCentre;
            const int64_t base = floorToInt (p);
            fractions[i] = (float)(p - (double)base);
            weights[i] = hannWeight (0.5 + 0.5 * cosine, offset, halfLength) * gain;
            bases[i] = base;
            const double nextCosine = cosine * stepCos - sine * stepSin;
            sine = sine * stepCos + cosine * stepSin;
            cosine = nextCosine;
        }

        // Gather each sample's four taps, then interpolate the chunk in one loop the compiler
        // can vectorise. Most chunks neither read nor write across the ring's end and index
        // the rings directly.
        const int64_t readFrom = bases[0] - 1;
        const int64_t readSlot = readFrom & mask;
        const bool contiguousRead = readSlot + (bases[count - 1] + 3 - readFrom) <= rings.ringSize;
        const int64_t writeSlot = (chunkStart + grainLatency) & mask;
        const bool contiguousWrite = writeSlot + count <= rings.ringSize;
        for (int c = 0; c < rings.channels; ++c)
        {
            const float* in = source + (size_t)c * (size_t)rings.ringSize;
            float* out = rings.output + (size_t)c * (size_t)rings.ringSize;
            if (contiguousRead)
            {
                const float* y = in + readSlot;
                for (int i = 0; i < count; ++i)
                {
                    const int64_t k = bases[i] - bases[0];
                    before[i] = y[k];
                    at[i] = y[k + 1];
                    after[i] = y[k + 2];
                    beyond[i] = y[k + 3];
                }
            }
            else
            {
                for (int i = 0; i < count; ++i)
                {
                    const int64_t d = bases[i];
                    before[i] = in[(d - 1) & mask];
                    at[i] = in[d & mask];
                    after[i] = in[(d + 1) & mask];
                    beyond[i] = in[(d + 2) & mask];
                }
            }

            if (contiguousWrite)
            {
                float* o = out + writeSlot;
                for (int i = 0; i < count; ++i)
                    o[i] += catmullRom (before[i], at[i], after[i], beyond[i], fractions[i]) * weights[i];
            }
            else
            {
                for (int i = 0; i < count; ++i)
                    out[(chunkStart + i + grainLatency) & mask] +=
                        catmullRom (before[i], at[i], after[i], beyond[i], fractions[i]) * weights[i];
            }
        }
    }
}
