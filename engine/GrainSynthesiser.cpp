#include "engine/GrainSynthesiser.h"

#include "engine/HannWindowWeight.h"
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

// Samples apart that one oscillator step spans: as many independent rotations, each a vector
// wide, keep the processor busy while each waits on its own previous step.
constexpr int oscillatorLanes = 16;

// A voiced grain weighs the input's harmonics by its window's spectrum around each harmonic of the
// output. Two periods long, the window passes all of the harmonic the output lands on and nothing
// one input fundamental away. Laid down closer than the period it reads, the output's fundamental
// falls between the input's first two harmonics and takes part of each, with their phases: at +7
// half of each. Speech, whose first harmonic carries much of its level, came out 2 to 4 dB
// quieter. So the grain's own fundamental, measured over two periods of the input it reads, is
// taken out of the grain and laid in again at the output's fundamental, where the overlapping
// windows sum to one: the output's fundamental keeps the input's level at every upward shift.
// Nearer an octave up the window also passes the input's second harmonic onto the output's
// fundamental; the moved fundamental brings only the power still missing, so a vowel whose
// envelope rises from its first harmonic keeps following the envelope.
//
// A voiced grain two periods long has the first null of its spectrum one input fundamental from
// the centre. Laid down at a spacing shorter than the period it reads (by the pitch ratio over the
// formant ratio), the output's fundamental moves that far from the input's and falls on the null:
// at an octave up it takes only the level of the input's second harmonic. Past this distance, in
// main-lobe widths, the grain is shortened so that the input's fundamental stays this far inside
// the main lobe.
constexpr double fundamentalReach = 0.625;

// The factor on a voiced grain's half-length for a spacing `ratio` times shorter than its period:
// 1 up to 1 + fundamentalReach, above 8.4 semitones, and continuous beyond.
double voicedShortening (double ratio) noexcept
{
    const double excess = ratio - 1.0;
    return excess > fundamentalReach ? fundamentalReach / excess : 1.0;
}

// The output's harmonics above the fundamental still fall between the input's and take part of
// each: raised speech came out 1 to 2 dB quieter than its input. A raised voiced grain makes up a
// fixed part of that, reached at a fifth up; more would lift sung vowels, which lose less, above
// their own level. Shortened grains, nearer an octave up, pass more of the input's second harmonic
// and lose less, so the make-up fades out between their first shortening and the octave.
constexpr double raisedVoiceMakeUpDb = 0.3;
constexpr double raisedVoiceMakeUpFullFrom = 7.0;
constexpr double raisedVoiceMakeUpGoneAt = 12.0;

double raisedVoiceGain (double relativeRatio) noexcept
{
    const double semitones = 12.0 * std::log2 (relativeRatio);
    const double fullUntil = 12.0 * std::log2 (1.0 + fundamentalReach);
    const double rising = semitones / raisedVoiceMakeUpFullFrom;
    const double falling = (raisedVoiceMakeUpGoneAt - semitones) / (raisedVoiceMakeUpGoneAt - fullUntil);
    const double share = std::clamp (std::min (rising, falling), 0.0, 1.0);
    return std::pow (10.0, raisedVoiceMakeUpDb * share / 20.0);
}

// A Hann window's spectrum, 1 at its centre, `bins` window-length reciprocals away.
double hannSpectrum (double bins) noexcept
{
    if (std::fabs (bins - 1.0) < 1e-6)
        return 0.5;
    if (bins < 1e-6)
        return 1.0;
    return std::sin (pi * bins) / (pi * bins) / (1.0 - bins * bins);
}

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
    if (float nearEnd; hannWindow::weightNearEnds (offset, halfLength, nearEnd))
        return nearEnd;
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

void GrainSynthesiser::prepare (double newSampleRate, int newExtraDelay, int newGrainLatency)
{
    sampleRate = newSampleRate;
    wide = hasWideVectors();
    extraDelay = newExtraDelay;
    grainLatency = newGrainLatency;
    synthTime = 0.0;
    lastUsedMark = -1;
    probe.valid = false;
    // A grain's half-length stays below the grain latency, and so does a period.
    wholeGrain.resize ((size_t)((2 * grainLatency + 1) / GrainStretch::length + 1));
    fundamentalMove.resize (wholeGrain.size());
    probeCosine.resize ((size_t)(2 * grainLatency + 1));
    probeSine.resize (probeCosine.size());
    probeCosine2.resize (probeCosine.size());
    probeSine2.resize (probeCosine.size());
    // An oscillator fills whole rounds of its lanes.
    readCosine.resize (wholeGrain.size() * (size_t)GrainStretch::length + (size_t)oscillatorLanes);
    readSine.resize (readCosine.size());
    laidCosine.resize (readCosine.size());
    laidSine.resize (readCosine.size());
}

double GrainSynthesiser::getUnvoicedReach() const noexcept
{
    return std::floor (unvoicedGrainSeconds * sampleRate);
}

void GrainSynthesiser::synthesiseGrain (const GrainRings& rings, const PitchMarker& marker,
                                        const GrainRequest& request) noexcept
{
    double centre = synthTime;
    const double period = request.period;
    const double formant = std::fabs (request.formantRatio - 1.0) < 1e-6 ? 1.0 : request.formantRatio;
    double halfLength = period / formant;
    const double relativeRatio = request.pitchRatio / formant;
    const double shortening = request.pitchSynchronous ? voicedShortening (relativeRatio) : 1.0;
    if (shortening < 1.0)
        halfLength *= shortening;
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
        const double reach = getUnvoicedReach();
        halfLength = reach / formant;
        hop = halfLength / 2.0;
        centre = synthTime;
        readCentre = formant != 1.0 ? diff - std::floor (jitterSeconds * sampleRate) * nextJitter() : diff;
        // A grain read must not run past the newest input: beyond it the ring still holds
        // audio from one ring cycle ago.
        readCentre = std::min (readCentre, writePos - reach - 2.0);
    }

    GrainPlacement placement;
    placement.start =
        std::max ((int64_t)std::ceil (centre - halfLength), request.writePos - (int64_t)grainLatency);
    placement.last = (int64_t)std::floor (centre + halfLength);
    placement.centre = centre;
    placement.halfLength = halfLength;
    placement.readCentre = readCentre;
    placement.readRate = formant;
    placement.amplitude = (float)(hop / halfLength);
    if (placement.start <= placement.last)
    {
        // A grain shortened spans too few periods for its mean to stay near the input's. Formants
        // that follow the pitch (LINK) make a plain resampling, which keeps the fundamental, even
        // while the formant ratio glides behind the pitch ratio.
        if (request.pitchSynchronous && relativeRatio > 1.0 && request.pitchRatio > request.formantTarget)
        {
            placement.amplitude *= (float)raisedVoiceGain (relativeRatio);
            addGrainMovingFundamental (rings, placement, period, request.pitchRatio, shortening < 1.0);
        }
        else
            addGrain (rings, placement);
    }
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
constexpr int stretchLength = GrainStretch::length;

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

// The samples of a whole stretch, with the 256-bit variant where the processor has it.
void placeWholeStretch (GrainStretch& stretch, HannRotation& window, const GrainGeometry& grain, int64_t from,
                        bool wide) noexcept
{
    int placed = 0;
#ifdef ORVO_WIDE_VECTORS
    if (wide)
        placed = placeStretchWide (stretch, window, grain, from);
#else
    (void)wide;
#endif
    placeStretch (stretch, window, grain, from, placed);
}

float interpolated (const CatmullRomTaps& taps, const GrainStretch& stretch, int i) noexcept
{
    return catmullRom (taps.before[i], taps.at[i], taps.after[i], taps.beyond[i], stretch.fractions[i]) *
           stretch.weights[i];
}

// Interpolates samples [begin, end) of the stretch and adds them, weighted, into the output from
// `out` on: one loop the compiler vectorises.
void overlapAddRange (float* __restrict out, const CatmullRomTaps& taps, const GrainStretch& stretch,
                      int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
        out[i - begin] += interpolated (taps, stretch, i);
}

// Sums in eight running lanes, added up in a fixed order: the same result whether or not the
// compiler vectorises the loop.
constexpr int sumLanes = 8;

float addLanes (const float (&lanes)[sumLanes]) noexcept
{
    float total = 0.0f;
    for (float lane : lanes)
        total += lane;
    return total;
}

// Adds f (i) into lane i % sumLanes for i in [begin, end): whole rounds of the lanes as a block
// the compiler vectorises, the same sums as one sample at a time.
template <typename Term> void addToLanes (float (&lanes)[sumLanes], int begin, int end, Term f) noexcept
{
    int i = begin;
    for (; i < end && i % sumLanes != 0; ++i)
        lanes[i % sumLanes] += f (i);
    for (; i + sumLanes <= end; i += sumLanes)
        for (int lane = 0; lane < sumLanes; ++lane)
            lanes[lane] += f (i + lane);
    for (; i < end; ++i)
        lanes[i % sumLanes] += f (i);
}

float laneSum (const float* values, int count) noexcept
{
    float lanes[sumLanes] = {};
    addToLanes (lanes, 0, count, [values] (int i) { return values[i]; });
    return addLanes (lanes);
}

// The same, also returning the sum of what it added.
float overlapAddRangeSumming (float* __restrict out, const CatmullRomTaps& taps, const GrainStretch& stretch,
                              int begin, int end) noexcept
{
    float lanes[sumLanes] = {};
    addToLanes (lanes, begin, end,
                [out, &taps, &stretch, begin] (int i)
                {
                    const float v = interpolated (taps, stretch, i);
                    out[i - begin] += v;
                    return v;
                });
    return addLanes (lanes);
}

// The part of a stretch that fits before the output ring's end, from `outSlot` on.
int beforeRingEnd (int64_t outSlot, int64_t ringSize, const GrainStretch& stretch) noexcept
{
    return (int)std::min ((int64_t)stretch.count, ringSize - outSlot);
}

// Adds a stretch into one channel's output ring at `outSlot`: the part that fits before the
// ring's end, then the rest from its start.
void overlapAdd (float* ring, int64_t outSlot, int64_t ringSize, const CatmullRomTaps& taps,
                 const GrainStretch& stretch) noexcept
{
    const int split = beforeRingEnd (outSlot, ringSize, stretch);
    overlapAddRange (ring + outSlot, taps, stretch, 0, split);
    overlapAddRange (ring, taps, stretch, split, stretch.count);
}

float overlapAddSumming (float* ring, int64_t outSlot, int64_t ringSize, const CatmullRomTaps& taps,
                         const GrainStretch& stretch) noexcept
{
    const int split = beforeRingEnd (outSlot, ringSize, stretch);
    return overlapAddRangeSumming (ring + outSlot, taps, stretch, 0, split) +
           overlapAddRangeSumming (ring, taps, stretch, split, stretch.count);
}

} // namespace

void GrainSynthesiser::addGrain (const GrainRings& rings, const GrainPlacement& placement) const noexcept
{
    const float* source = placement.readRate > 1.0 ? rings.filtered : rings.input;
    HannRotation window ((double)placement.start - placement.centre, placement.halfLength);
    const GrainGeometry grain{placement.centre, placement.readCentre, placement.readRate,
                              placement.amplitude};
    GrainStretch stretch;
    float gathered[4][stretchLength];
    for (int64_t from = placement.start; from <= placement.last; from += stretch.count)
    {
        stretch.count = (int)std::min ((int64_t)stretchLength, placement.last - from + 1);
        placeWholeStretch (stretch, window, grain, from, wide);

        const int64_t outSlot = (from + grainLatency) & (rings.ringSize - 1);
        for (int c = 0; c < rings.channels; ++c)
        {
            const size_t ringStart = (size_t)c * (size_t)rings.ringSize;
            const CatmullRomTaps taps =
                catmullRomTaps (source + ringStart, rings.ringSize, stretch, gathered);
            overlapAdd (rings.output + ringStart, outSlot, rings.ringSize, taps, stretch);
        }
    }
}

namespace
{
// The cosine and sine of (offset + i) * step for i in [0, count): the first lanes by rotation in
// double, each later sample rotated from the one `oscillatorLanes` before it, in a loop the
// compiler vectorises. Over the longest grain the rotations drift by about 1e-5 of the amplitude.
void fillOscillator (float* __restrict cosine, float* __restrict sine, int count, double offset,
                     double step) noexcept
{
    const double c1 = std::cos (step), s1 = std::sin (step);
    double c = std::cos (offset * step), sn = std::sin (offset * step);
    for (int i = 0; i < std::min (oscillatorLanes, count); ++i)
    {
        cosine[i] = (float)c;
        sine[i] = (float)sn;
        const double next = c * c1 - sn * s1;
        sn = sn * c1 + c * s1;
        c = next;
    }
    // The turn of `oscillatorLanes` steps, by angle doubling.
    double cl = c1, sl = s1;
    for (int lanes = 1; lanes < oscillatorLanes; lanes *= 2)
    {
        const double doubled = 2.0 * cl * cl - 1.0;
        sl = 2.0 * sl * cl;
        cl = doubled;
    }
    const auto turnCos = (float)cl, turnSin = (float)sl;
    for (int i = oscillatorLanes; i < count; i += oscillatorLanes)
        for (int lane = 0; lane < oscillatorLanes; ++lane)
        {
            const float c0 = cosine[i + lane - oscillatorLanes], s0 = sine[i + lane - oscillatorLanes];
            cosine[i + lane] = c0 * turnCos - s0 * turnSin;
            sine[i + lane] = s0 * turnCos + c0 * turnSin;
        }
}

// The moved fundamental of every sample of a stretch, from the oscillators at the fundamental the
// grain reads and at the output's.
void placeFundamentalMove (FundamentalStretch& __restrict move, const GrainStretch& __restrict stretch,
                           const float* __restrict readCosine, const float* __restrict readSine,
                           const float* __restrict laidCosine, const float* __restrict laidSine) noexcept
{
    for (int i = 0; i < stretch.count; ++i)
    {
        move.cosine[i] = stretch.weights[i] * (laidCosine[i] - readCosine[i]);
        move.sine[i] = stretch.weights[i] * (laidSine[i] - readSine[i]);
    }
}

void addFundamentalMoveRange (float* __restrict out, const GrainStretch& stretch,
                              const FundamentalStretch& move, float cosine, float sine, float mean, int begin,
                              int end) noexcept
{
    for (int i = begin; i < end; ++i)
        out[i - begin] += cosine * move.cosine[i] + sine * move.sine[i] - mean * stretch.weights[i];
}

// Moves a stretch's share of the fundamental in one channel's output ring at `outSlot` and takes
// `mean` times its window weights out.
void addFundamentalMove (float* ring, int64_t outSlot, int64_t ringSize, const GrainStretch& stretch,
                         const FundamentalStretch& move, float cosine, float sine, float mean) noexcept
{
    const int split = beforeRingEnd (outSlot, ringSize, stretch);
    addFundamentalMoveRange (ring + outSlot, stretch, move, cosine, sine, mean, 0, split);
    addFundamentalMoveRange (ring, stretch, move, cosine, sine, mean, split, stretch.count);
}

// The product of x with `row`, summed in the running lanes: one loop the compiler vectorises.
void addDotProduct (const float* __restrict x, const float* __restrict row, int count,
                    float (&lanes)[sumLanes]) noexcept
{
    addToLanes (lanes, 0, count, [x, row] (int i) { return x[i] * row[i]; });
}

// Interpolates samples [begin, end) of the stretch, adds them weighted into the output from `out`
// on and keeps them in `values`.
void overlapAddRangeKeeping (float* __restrict out, const CatmullRomTaps& taps, const GrainStretch& stretch,
                             float* __restrict values, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        values[i] = interpolated (taps, stretch, i);
        out[i - begin] += values[i];
    }
}

static_assert (HarmonicLanes::count == sumLanes, "the harmonics add up as every other sum");

// Projects a stretch's weighted samples on the fundamental they read (cosine and sine at angle
// theta) and on its second harmonic (at 2 theta).
void projectOnHarmonics (const float* __restrict values, const float* __restrict cosine,
                         const float* __restrict sine, int count, HarmonicLanes& lanes) noexcept
{
    addToLanes (lanes.cosine1, 0, count, [=] (int i) { return values[i] * cosine[i]; });
    addToLanes (lanes.sine1, 0, count, [=] (int i) { return values[i] * sine[i]; });
    addToLanes (lanes.cosine2, 0, count,
                [=] (int i) { return values[i] * (2.0f * cosine[i] * cosine[i] - 1.0f); });
    addToLanes (lanes.sine2, 0, count, [=] (int i) { return values[i] * 2.0f * sine[i] * cosine[i]; });
}

// The two-period Hann window at angle theta times the cosine and sine of 2 theta and 4 theta, the
// input's fundamental and second harmonic, from the window's own cosine and sine.
void placeProbeRows (const float* __restrict cosine, const float* __restrict sine, int count,
                     float* __restrict cosine1, float* __restrict sine1, float* __restrict cosine2,
                     float* __restrict sine2) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float w = 0.5f + 0.5f * cosine[i];
        const float c2 = 2.0f * cosine[i] * cosine[i] - 1.0f, s2 = 2.0f * sine[i] * cosine[i];
        cosine1[i] = w * c2;
        sine1[i] = w * s2;
        cosine2[i] = w * (2.0f * c2 * c2 - 1.0f);
        sine2[i] = w * 2.0f * s2 * c2;
    }
}
} // namespace

double GrainSynthesiser::placeFundamentalProbe (double readCentre, double period, int64_t& first,
                                                int& count) noexcept
{
    first = (int64_t)std::ceil (readCentre - period);
    count = (int)((int64_t)std::floor (readCentre + period) - first + 1);
    // The Hann window of half-length `period` at angle theta has the fundamental at angle 2 theta.
    // The grain's oscillators are placed by now, so their room holds this one.
    float* c = readCosine.data();
    float* sn = readSine.data();
    fillOscillator (c, sn, count, (double)first - readCentre, pi / period);
    placeProbeRows (c, sn, count, probeCosine.data(), probeSine.data(), probeCosine2.data(),
                    probeSine2.data());
    return 0.5 * count + 0.5 * (double)laneSum (c, count);
}

// Over two periods of a periodic input, the Hann window's spectrum is zero on every other harmonic
// and on the fundamental's mirror image, so the window's projections hold one harmonic each.
GrainSynthesiser::Fundamental GrainSynthesiser::fundamentalOf (const float* in, int64_t ringSize,
                                                               int64_t first, int count,
                                                               double windowSum) const noexcept
{
    const int64_t slot = first & (ringSize - 1);
    const int split = (int)std::min ((int64_t)count, ringSize - slot);
    // The input's samples from `first` on, in the ring up to its end and then from its start.
    const float* const parts[] = {in + slot, in};
    const int starts[] = {0, split}, ends[] = {split, count};
    float cosineLanes[sumLanes] = {}, sineLanes[sumLanes] = {};
    float cosine2Lanes[sumLanes] = {}, sine2Lanes[sumLanes] = {};
    for (int part = 0; part < 2; ++part)
    {
        const int n = ends[part] - starts[part];
        const auto at = (size_t)starts[part];
        addDotProduct (parts[part], probeCosine.data() + at, n, cosineLanes);
        addDotProduct (parts[part], probeSine.data() + at, n, sineLanes);
        addDotProduct (parts[part], probeCosine2.data() + at, n, cosine2Lanes);
        addDotProduct (parts[part], probeSine2.data() + at, n, sine2Lanes);
    }
    const float c1 = addLanes (cosineLanes), s1 = addLanes (sineLanes);
    const float c2 = addLanes (cosine2Lanes), s2 = addLanes (sine2Lanes);
    return fundamentalFrom (c1, s1, c2, s2, windowSum);
}

GrainSynthesiser::Fundamental GrainSynthesiser::fundamentalOf (const HarmonicLanes& lanes,
                                                               double windowSum) noexcept
{
    return fundamentalFrom (addLanes (lanes.cosine1), addLanes (lanes.sine1), addLanes (lanes.cosine2),
                            addLanes (lanes.sine2), windowSum);
}

// A window's projections on the fundamental and the second harmonic, from their sums.
GrainSynthesiser::Fundamental GrainSynthesiser::fundamentalFrom (float cosine1, float sine1, float cosine2,
                                                                 float sine2, double windowSum) noexcept
{
    const auto scale = windowSum > 0.0 ? (float)(2.0 / windowSum) : 0.0f;
    return {cosine1 * scale, sine1 * scale, cosine1 * cosine1 + sine1 * sine1,
            cosine2 * cosine2 + sine2 * sine2};
}

void GrainSynthesiser::measureFundamentals (const GrainRings& rings, const float* source, double readCentre,
                                            double period) noexcept
{
    // The period moves a little from hop to hop: the mark's fundamental is measured once.
    if (probe.valid && probe.readCentre == readCentre && probe.source == source &&
        probe.channels == rings.channels)
        return;

    probe.windowSum = placeFundamentalProbe (readCentre, period, probe.first, probe.count);
    probe.valid = true;
    probe.readCentre = readCentre;
    probe.source = source;
    probe.channels = rings.channels;
    for (int c = 0; c < std::min (rings.channels, FundamentalProbe::keptChannels); ++c)
        probe.channel[c] = fundamentalOf (source + (size_t)c * (size_t)rings.ringSize, rings.ringSize,
                                          probe.first, probe.count, probe.windowSum);
}

// Channels beyond the kept ones are measured again from the probe's rows, which stay until the
// next read centre.
GrainSynthesiser::Fundamental GrainSynthesiser::measuredFundamental (const GrainRings& rings,
                                                                     int channel) const noexcept
{
    if (channel < FundamentalProbe::keptChannels)
        return probe.channel[channel];
    return fundamentalOf (probe.source + (size_t)channel * (size_t)rings.ringSize, rings.ringSize,
                          probe.first, probe.count, probe.windowSum);
}

void GrainSynthesiser::addGrainMovingFundamental (const GrainRings& rings, const GrainPlacement& placement,
                                                  double period, double pitchRatio, bool removeMean) noexcept
{
    const float* source = placement.readRate > 1.0 ? rings.filtered : rings.input;
    HannRotation window ((double)placement.start - placement.centre, placement.halfLength);
    const double offset = (double)placement.start - placement.centre;
    const int length = (int)(placement.last - placement.start + 1);
    fillOscillator (readCosine.data(), readSine.data(), length, offset,
                    2.0 * pi * placement.readRate / period);
    fillOscillator (laidCosine.data(), laidSine.data(), length, offset, 2.0 * pi * pitchRatio / period);
    const GrainGeometry grain{placement.centre, placement.readCentre, placement.readRate,
                              placement.amplitude};
    size_t stretches = 0;
    float weightSum = 0.0f, moveCosineSum = 0.0f, moveSineSum = 0.0f;
    for (int64_t from = placement.start; from <= placement.last; from += wholeGrain[stretches++].count)
    {
        GrainStretch& stretch = wholeGrain[stretches];
        stretch.count = (int)std::min ((int64_t)stretchLength, placement.last - from + 1);
        placeWholeStretch (stretch, window, grain, from, wide);
        const auto at = (size_t)(from - placement.start);
        placeFundamentalMove (fundamentalMove[stretches], stretch, readCosine.data() + at,
                              readSine.data() + at, laidCosine.data() + at, laidSine.data() + at);
        weightSum += laneSum (stretch.weights, stretch.count);
        if (removeMean)
        {
            moveCosineSum += laneSum (fundamentalMove[stretches].cosine, stretch.count);
            moveSineSum += laneSum (fundamentalMove[stretches].sine, stretch.count);
        }
    }

    // A grain two periods long measures its own fundamental as it is laid; a shortened one needs
    // two periods of the input around its centre.
    if (removeMean)
        measureFundamentals (rings, source, placement.readCentre, period);
    // How much of the input's second harmonic the grain's window passes onto the output's fundamental.
    const double relativeRatio = pitchRatio / placement.readRate;
    const auto secondPass = (float)hannSpectrum (2.0 * placement.halfLength * placement.readRate / period *
                                                 std::fabs (2.0 - relativeRatio));

    const int64_t mask = rings.ringSize - 1;
    float gathered[4][stretchLength];
    for (int c = 0; c < rings.channels; ++c)
    {
        const size_t ringStart = (size_t)c * (size_t)rings.ringSize;
        float* out = rings.output + ringStart;
        float weightedSum = 0.0f;
        HarmonicLanes harmonics;
        int64_t from = placement.start;
        for (size_t k = 0; k < stretches; from += wholeGrain[k++].count)
        {
            const GrainStretch& stretch = wholeGrain[k];
            const CatmullRomTaps taps =
                catmullRomTaps (source + ringStart, rings.ringSize, stretch, gathered);
            const int64_t outSlot = (from + grainLatency) & mask;
            if (removeMean)
            {
                weightedSum += overlapAddSumming (out, outSlot, rings.ringSize, taps, stretch);
                continue;
            }
            float values[stretchLength];
            const int split = beforeRingEnd (outSlot, rings.ringSize, stretch);
            overlapAddRangeKeeping (out + outSlot, taps, stretch, values, 0, split);
            overlapAddRangeKeeping (out, taps, stretch, values, split, stretch.count);
            const auto at = (size_t)(from - placement.start);
            projectOnHarmonics (values, readCosine.data() + at, readSine.data() + at, stretch.count,
                                harmonics);
        }

        // `secondPass` of the second harmonic lands on the output's fundamental already.
        const Fundamental f =
            removeMean ? measuredFundamental (rings, c) : fundamentalOf (harmonics, weightSum);
        const float share =
            f.firstPower > 0.0f
                ? std::sqrt (std::max (0.0f, 1.0f - secondPass * secondPass * f.secondPower / f.firstPower))
                : 0.0f;
        const float cosine = f.cosine * share, sine = f.sine * share;
        const float mean = removeMean && weightSum > 0.0f
                               ? (weightedSum + cosine * moveCosineSum + sine * moveSineSum) / weightSum
                               : 0.0f;
        from = placement.start;
        for (size_t k = 0; k < stretches; from += wholeGrain[k++].count)
            addFundamentalMove (out, (from + grainLatency) & mask, rings.ringSize, wholeGrain[k],
                                fundamentalMove[k], cosine, sine, mean);
    }
}
