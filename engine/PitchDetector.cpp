#include "engine/PitchDetector.h"

#include "engine/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#ifdef ORVO_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// Below this mean square (RMS 0.001, about -60 dBFS) a window counts as silence.
constexpr double silenceMeanSquare = 1e-6;
constexpr double smallestDenominator = 1e-9;
// A key maximum within 90 % of the highest one wins, which prefers the fundamental to its
// sub-octaves; below a clarity of 0.6 the window is too aperiodic to call voiced.
constexpr double keyMaximumShare = 0.9;
constexpr double voicedClarity = 0.6;
constexpr double flatParabola = 1e-12;

#if defined(__SSE2__) || defined(_M_X64)
#define ORVO_DETECTOR_SSE 1
// Four floats that add and multiply lane by lane, each lane rounding as a float would.
struct Lanes
{
    __m128 v;
};
inline Lanes operator+ (Lanes a, Lanes b)
{
    return {_mm_add_ps (a.v, b.v)};
}
inline Lanes operator- (Lanes a, Lanes b)
{
    return {_mm_sub_ps (a.v, b.v)};
}
inline Lanes operator* (Lanes a, Lanes b)
{
    return {_mm_mul_ps (a.v, b.v)};
}
inline Lanes operator* (float a, Lanes b)
{
    return {_mm_mul_ps (_mm_set1_ps (a), b.v)};
}
#endif

// One step of the split between the packed transform Z and the window's own: from bins u = Z[k]
// and v = Z[N/2-k] and w = exp(-2 pi i k / N), the inverse's inputs at k and N/2-k, whose
// imaginary parts are equal. The same formula for one float or four lanes.
template <typename T>
inline void splitStep (const T& uRe, const T& uIm, const T& vRe, const T& vIm, const T& wr, const T& wi,
                       T& lowRe, T& highRe, T& bothIm)
{
    const T evenRe = 0.5f * (uRe + vRe), evenIm = 0.5f * (uIm - vIm);
    const T oddRe = 0.5f * (uIm + vIm), oddIm = 0.5f * (vRe - uRe);
    const T turnedRe = wr * oddRe - wi * oddIm;
    const T turnedIm = wr * oddIm + wi * oddRe;

    // w for bin N/2-k is -conj(w), which flips the signs below.
    const T powerLow = (evenRe + turnedRe) * (evenRe + turnedRe) + (evenIm + turnedIm) * (evenIm + turnedIm);
    const T powerHigh = (evenRe - turnedRe) * (evenRe - turnedRe) + (turnedIm - evenIm) * (turnedIm - evenIm);
    const T sum = powerLow + powerHigh;
    const T difference = powerLow - powerHigh;
    lowRe = sum + wi * difference;
    highRe = sum - wi * difference;
    bothIm = wr * difference;
}

// Where the packing reads each quarter of the pairs: the window itself for the quarters that lie
// wholly in it, the zero-padded copy for the others. All four index pairs from the same start.
struct PairQuarters
{
    const std::complex<float>* from[4];
};

// Four places of the packed transform input from one bit-reversal entry p: reversal turns the two
// low bits of an index into the two high bits of its pair's, so the four read pairs a quarter
// apart.
inline void packBlock (const PairQuarters& pairs, int p, int quarter, std::complex<float>* to)
{
#ifdef ORVO_DETECTOR_SSE
    // Each pair moves as one 64-bit half of a vector, two places to a store.
    const auto at = [&pairs, p, quarter] (int k)
    { return reinterpret_cast<const __m64*> (pairs.from[k] + p + k * quarter); };
    auto* out = reinterpret_cast<float*> (to);
    _mm_storeu_ps (
        out, _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (at (0)))), at (2)));
    _mm_storeu_ps (
        out + 4,
        _mm_loadh_pi (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (at (1)))), at (3)));
#else
    to[0] = pairs.from[0][p];
    to[1] = pairs.from[2][p + 2 * quarter];
    to[2] = pairs.from[1][p + quarter];
    to[3] = pairs.from[3][p + 3 * quarter];
#endif
}

#ifdef ORVO_WIDE_VECTORS
// Eight floats, for the split step on 256-bit vectors: plain vector arithmetic, which compiles to
// that instruction set inside the wide function.
typedef float Float8 __attribute__ ((vector_size (32)));
typedef double Double4 __attribute__ ((vector_size (32)));

// Steps k = 1, 2, ... eight at a time, as computeAutocorrelation's narrow loop does them four at
// a time; returns the first step left.
// Beside them it runs the denominators' sum on, `lagsPerStep` lags a step: each of its subtractions
// waits on the one before, and the split steps fill the wait.
ORVO_WIDE_FUNCTION int wideSplitSteps (const float* z, int half, const float* cosines, const float* sines,
                                       const int* reversed, float* y, double* denominators, int lastLag,
                                       double& sum, int& next)
{
    constexpr int lagsPerStep = 9;
    const int pairs = half / 2;
    int k = 1;
    for (; k + 7 <= pairs; k += 8)
    {
        for (int n = 0; n < lagsPerStep && next <= lastLag; ++n, ++next)
        {
            sum -= denominators[next];
            denominators[next] = sum;
        }
        Float8 u0, u1, v0, v1, wr, wi;
        std::memcpy (&u0, z + 2 * k, sizeof u0);
        std::memcpy (&u1, z + 2 * k + 8, sizeof u1);
        std::memcpy (&v0, z + 2 * (half - k - 7), sizeof v0);
        std::memcpy (&v1, z + 2 * (half - k - 7) + 8, sizeof v1);
        std::memcpy (&wr, cosines + k, sizeof wr);
        std::memcpy (&wi, sines + k, sizeof wi);
        // v holds bins N/2-k-7 ... N/2-k upwards; the lanes want them downwards.
        Float8 low, high, im;
        splitStep (__builtin_shufflevector (u0, u1, 0, 2, 4, 6, 8, 10, 12, 14),
                   __builtin_shufflevector (u0, u1, 1, 3, 5, 7, 9, 11, 13, 15),
                   __builtin_shufflevector (v0, v1, 14, 12, 10, 8, 6, 4, 2, 0),
                   __builtin_shufflevector (v0, v1, 15, 13, 11, 9, 7, 5, 3, 1), wr, wi, low, high, im);
        // Each bin's real and imaginary parts side by side, one 64-bit lane per bin.
        const Double4 lows[] = {(Double4)__builtin_shufflevector (low, im, 0, 8, 1, 9, 2, 10, 3, 11),
                                (Double4)__builtin_shufflevector (low, im, 4, 12, 5, 13, 6, 14, 7, 15)};
        const Double4 highs[] = {(Double4)__builtin_shufflevector (high, im, 0, 8, 1, 9, 2, 10, 3, 11),
                                 (Double4)__builtin_shufflevector (high, im, 4, 12, 5, 13, 6, 14, 7, 15)};
        for (int lane = 0; lane < 8; ++lane)
        {
            const double bin = lows[lane / 4][lane % 4];
            std::memcpy (y + 2 * reversed[k + lane], &bin, sizeof bin);
        }
        for (int lane = 0; lane < 8; ++lane)
        {
            const double bin = highs[lane / 4][lane % 4];
            std::memcpy (y + 2 * reversed[half - k - lane], &bin, sizeof bin);
        }
    }
    return k;
}

typedef float Float4 __attribute__ ((vector_size (16)));
typedef int64_t Int4 __attribute__ ((vector_size (32)));

// Four floats widened in one instruction: left to itself, the compiler converts two halves.
__attribute__ ((always_inline)) ORVO_WIDE_FUNCTION inline Double4 widen (Float4 x)
{
    return (Double4)_mm256_cvtps_pd ((__m128)x);
}

__attribute__ ((always_inline)) ORVO_WIDE_FUNCTION inline void addSquares (const float* window, int i,
                                                                           Double4& sum)
{
    Float4 x;
    std::memcpy (&x, window + i, sizeof x);
    const Double4 wide = widen (x);
    sum += wide * wide;
}

// The window's energy four samples at a time from sample `i` on, the partial sums going on from
// `partial`, each lane summing its own samples in order as the narrow loop's four partial sums
// do; returns the first sample left.
ORVO_WIDE_FUNCTION int wideWindowEnergy (const float* window, int length, int i, double* partial)
{
    Double4 sum;
    std::memcpy (&sum, partial, sizeof sum);
    for (; i + 4 <= length; i += 4)
        addSquares (window, i, sum);
    std::memcpy (partial, &sum, sizeof sum);
    return i;
}

// The packing of four places at a time, with a step of the energy beside each: the energy's
// additions wait on each other, and the packing's loads and stores fill the wait. Returns the first
// sample of the energy left.
ORVO_WIDE_FUNCTION int widePackingWithEnergy (const PairQuarters& pairs, const int* reversed, int half,
                                              std::complex<float>* packed, const float* window, int length,
                                              double* partial)
{
    const int quarter = half / 4;
    // More fours of energy than blocks: the first blocks take two each.
    const int doubled = length / 4 - half / 4;
    Double4 sum = {};
    int i = 0;
    for (int j = 0; j < half; j += 4)
    {
        packBlock (pairs, reversed[j], quarter, packed + j);
        for (int step = j / 4 < doubled ? 2 : 1; step > 0 && i + 4 <= length; --step, i += 4)
            addSquares (window, i, sum);
    }
    std::memcpy (partial, &sum, sizeof sum);
    return i;
}

// computeNsdf's two independent loops four lags at a time: the squares leaving the window, and
// the quotients; each returns the first lag left.
ORVO_WIDE_FUNCTION int wideLeavingSquares (const float* window, int length, int lastLag, double* leaving)
{
    int tau = 1;
    for (; tau + 3 <= lastLag; tau += 4)
    {
        Float4 heads, tails;
        std::memcpy (&heads, window + tau - 1, sizeof heads);
        std::memcpy (&tails, window + length - tau - 3, sizeof tails);
        const Double4 head = widen (heads);
        const Double4 tail = widen (__builtin_shufflevector (tails, tails, 3, 2, 1, 0));
        const Double4 sum = tail * tail + head * head;
        std::memcpy (leaving + tau, &sum, sizeof sum);
    }
    return tau;
}

ORVO_WIDE_FUNCTION int wideNsdfQuotients (const float* autocorrelation, float inverseSize,
                                          const double* denominators, int lastLag, float* nsdf)
{
    int tau = 1;
    for (; tau + 3 <= lastLag; tau += 4)
    {
        Float4 r;
        std::memcpy (&r, autocorrelation + tau, sizeof r);
        r *= inverseSize;
        Double4 denominator;
        std::memcpy (&denominator, denominators + tau, sizeof denominator);
        const Double4 quotient = 2.0 * widen (r) / denominator;
        const Int4 valid = denominator > smallestDenominator;
        const Float4 out = (Float4)_mm256_cvtpd_ps ((__m256d)((Int4)quotient & valid));
        std::memcpy (nsdf + tau, &out, sizeof out);
    }
    return tau;
}
#endif

// The NSDF scans for its key maxima: four lags at a time where the processor has vectors, as
// they are compared only, so every variant finds the same lags. Each returns last + 1 when no
// lag up to `last` qualifies.
int firstPositive (const float* values, int from, int last)
{
    int tau = from;
#ifdef ORVO_DETECTOR_SSE
    for (; tau + 3 <= last; tau += 4)
        if (const int positive =
                _mm_movemask_ps (_mm_cmpnle_ps (_mm_loadu_ps (values + tau), _mm_setzero_ps())))
            return tau + __builtin_ctz ((unsigned)positive);
#endif
    while (tau <= last && values[tau] <= 0.0f)
        ++tau;
    return tau;
}

// The end of the run of positive values from `from` (the first lag up to `last` that is not
// positive, or last + 1) and its highest value, in one pass: four lags at a time where the
// processor has vectors. None is NaN, so the maximum is the same in any order.
int positiveRunEnd (const float* values, int from, int last, float& highest)
{
    int tau = from;
    float value = 0.0f;
#ifdef ORVO_DETECTOR_SSE
    __m128 lanes = _mm_setzero_ps();
    bool ended = false;
    for (; tau + 3 <= last; tau += 4)
    {
        const __m128 v = _mm_loadu_ps (values + tau);
        if (const int notPositive = _mm_movemask_ps (_mm_cmpngt_ps (v, _mm_setzero_ps())))
        {
            // The lanes before the first that is not positive are in the run; the others count
            // as zero.
            const int inRun = __builtin_ctz ((unsigned)notPositive);
            const __m128i lane = _mm_setr_epi32 (0, 1, 2, 3);
            const __m128 before = _mm_castsi128_ps (_mm_cmplt_epi32 (lane, _mm_set1_epi32 (inRun)));
            lanes = _mm_max_ps (lanes, _mm_and_ps (v, before));
            tau += inRun;
            ended = true;
            break;
        }
        lanes = _mm_max_ps (lanes, v);
    }
    lanes = _mm_max_ps (lanes, _mm_shuffle_ps (lanes, lanes, _MM_SHUFFLE (1, 0, 3, 2)));
    lanes = _mm_max_ps (lanes, _mm_shuffle_ps (lanes, lanes, _MM_SHUFFLE (2, 3, 0, 1)));
    value = _mm_cvtss_f32 (lanes);
    if (ended)
    {
        highest = value;
        return tau;
    }
#endif
    for (; tau <= last && values[tau] > 0.0f; ++tau)
        value = std::max (value, values[tau]);
    highest = value;
    return tau;
}

// The first lag in [from, end) that holds `value`.
int firstHolding (const float* values, int from, int end, float value)
{
    int tau = from;
#ifdef ORVO_DETECTOR_SSE
    const __m128 wanted = _mm_set1_ps (value);
    for (; tau + 4 <= end; tau += 4)
        if (const int found = _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (values + tau), wanted)))
            return tau + __builtin_ctz ((unsigned)found);
#endif
    while (tau < end && values[tau] != value)
        ++tau;
    // An empty run, which a NaN alone could make, gives its start.
    return tau < end ? tau : from;
}

int smallestPowerOfTwoAtLeast (int value)
{
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}
} // namespace

void PitchDetector::prepare (int newWindowLength, int newMinLag, int newMaxLag)
{
    windowLength = newWindowLength;
    minLag = std::max (2, newMinLag);
    // The NSDF reads window[W - tau] up to tau = maxLag + 1; a window too short for any lag
    // in range leaves maxLag below minLag and is never voiced.
    maxLag = std::min (newMaxLag, windowLength - 2);

    fftSize = smallestPowerOfTwoAtLeast (std::max (2, windowLength + maxLag + 2));
    const int half = fftSize / 2;
    fft.prepare (half);
    spectrum.assign ((size_t)half, {});
    padded.assign ((size_t)fftSize, 0.0f);
    power.assign ((size_t)half, {});
    splitCos.resize ((size_t)half / 2 + 1);
    splitSin.resize ((size_t)half / 2 + 1);
    for (int k = 0; 2 * k <= half; ++k)
    {
        const double angle = -twoPi * k / fftSize;
        splitCos[(size_t)k] = (float)std::cos (angle);
        splitSin[(size_t)k] = (float)std::sin (angle);
    }
    nsdf.assign ((size_t)std::max (0, maxLag + 2), 0.0f);
    wide = hasWideVectors();
    denominators.assign (nsdf.size(), 0.0);
}

bool PitchDetector::detect (const float* window, float& lag, float& clarity)
{
    keyMaximumCount = 0;
    if (maxLag < minLag)
        return false;

    const double energy = loadWindow (window);
    if (energy / windowLength < silenceMeanSquare)
        return false;

    RunningDenominator running{2.0 * energy, 1};
    placeLeavingSquares (window);
    computeAutocorrelation (running);
    computeNsdf (running);

    const int firstNonPositive = findFirstNonPositive();
    if (firstNonPositive < 0)
        return false;

    float highest = 0.0f;
    const int count = collectKeyMaxima (firstNonPositive, highest);
    keyMaximumCount = count;
    if (count == 0)
        return false;
    return chooseKeyMaximum (count, highest, lag, clarity);
}

bool PitchDetector::keyMaximumNear (double expectedLag, double semitones, float& lag, float& clarity) const
{
    bool found = false;
    double nearest = semitones;
    for (int i = 0; i < keyMaximumCount; ++i)
    {
        float at = 0.0f, height = 0.0f;
        interpolatePeak ((size_t)keyMaxima[i], at, height);
        const double distance = std::fabs (12.0 * std::log2 ((double)at / expectedLag));
        if (distance < nearest)
        {
            nearest = distance;
            lag = at;
            clarity = height;
            found = true;
        }
    }
    return found;
}

// Packs the even samples into the real parts and the odd ones into the imaginary parts, each
// pair straight into its bit-reversed place for the forward transform.
double PitchDetector::loadWindow (const float* window)
{
    // The zeros past the window stay from prepare, so every place reads a pair without a test. The
    // quarters of the pairs wholly inside the window are read from it, and only the rest is copied.
    const int half = fftSize / 2;
    const int quarter = half / 4;
    int windowQuarters = 0;
    while (half >= 4 && windowQuarters < 4 && 2 * quarter * (windowQuarters + 1) <= windowLength)
        ++windowQuarters;
    const int copied = 2 * quarter * windowQuarters;
    std::memcpy (padded.data() + copied, window + copied, (size_t)(windowLength - copied) * sizeof (float));
    const auto* paddedPairs = reinterpret_cast<const std::complex<float>*> (padded.data());
    PairQuarters pairs;
    for (int k = 0; k < 4; ++k)
        pairs.from[k] =
            k < windowQuarters ? reinterpret_cast<const std::complex<float>*> (window) : paddedPairs;
    const int* reversed = fft.bitReversedTable();
    std::complex<float>* packed = spectrum.data();
    // Four partial sums of the energy keep its additions from waiting on each other.
    double partial[4] = {};
    int i = 0;
    if (half >= 4)
    {
#ifdef ORVO_WIDE_VECTORS
        if (wide)
            i = widePackingWithEnergy (pairs, reversed, half, packed, window, windowLength, partial);
        else
#endif
            for (int j = 0; j < half; j += 4)
                packBlock (pairs, reversed[j], quarter, packed + j);
    }
    else
    {
        for (int j = 0; j < half; ++j)
            packed[j] = paddedPairs[reversed[j]];
    }

#ifdef ORVO_WIDE_VECTORS
    if (wide)
        i = wideWindowEnergy (window, windowLength, i, partial);
    else
#endif
#ifdef ORVO_DETECTOR_SSE
    {
        __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
        for (; i + 4 <= windowLength; i += 4)
        {
            const __m128 x = _mm_loadu_ps (window + i);
            const __m128d x01 = _mm_cvtps_pd (x), x23 = _mm_cvtps_pd (_mm_movehl_ps (x, x));
            low = _mm_add_pd (low, _mm_mul_pd (x01, x01));
            high = _mm_add_pd (high, _mm_mul_pd (x23, x23));
        }
        _mm_storeu_pd (partial, low);
        _mm_storeu_pd (partial + 2, high);
    }
#endif
    for (; i + 4 <= windowLength; i += 4)
        for (int lane = 0; lane < 4; ++lane)
            partial[lane] += (double)window[i + lane] * (double)window[i + lane];
    for (; i < windowLength; ++i)
        partial[0] += (double)window[i] * (double)window[i];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// The window is real, so its N-point autocorrelation runs through two N/2-point transforms.
// Forward: Z is the transform of the packed samples, and the window's own transform is
// X[k] = E + w O with E = (Z[k] + conj Z[N/2-k]) / 2, O = (Z[k] - conj Z[N/2-k]) / 2i and
// w = exp(-2 pi i k / N). Back: the power P[k] = |X[k]|^2 is real and even, and the N/2-point
// inverse of Y[k] = (P[k] + P[N/2-k]) + i conj(w) (P[k] - P[N/2-k]) is r(2n) + i r(2n+1).
// Bins k and N/2-k share their terms, so each step handles both, four steps at a time, and puts
// them into their bit-reversed places for the inverse transform. Leaves N times the autocorrelation r(tau) as
// the tau-th float of `power`. The wide split steps carry the NSDF denominators' `running` sum on
// beside them.
void PitchDetector::computeAutocorrelation (RunningDenominator& running)
{
    fft.transformReordered (spectrum.data(), false);
    const auto* z = reinterpret_cast<const float*> (spectrum.data());
    const int half = fftSize / 2;
    const int pairs = half / 2;
    auto* y = reinterpret_cast<float*> (power.data());
    const float first = (z[0] + z[1]) * (z[0] + z[1]);
    const float last = (z[0] - z[1]) * (z[0] - z[1]);
    y[0] = first + last;
    y[1] = first - last;

    // At k = N/4 both bins are one, which takes the second value: the low bins go first.
    int k = 1;
#ifdef ORVO_WIDE_VECTORS
    if (wide)
        k = wideSplitSteps (z, half, splitCos.data(), splitSin.data(), fft.bitReversedTable(), y,
                            denominators.data(), maxLag + 1, running.sum, running.next);
#endif
#ifdef ORVO_DETECTOR_SSE
    for (; k + 3 <= pairs; k += 4)
    {
        const float* u = z + 2 * k;
        const float* v = z + 2 * (half - k - 3);
        const __m128 u01 = _mm_loadu_ps (u), u23 = _mm_loadu_ps (u + 4);
        const __m128 v32 = _mm_loadu_ps (v), v10 = _mm_loadu_ps (v + 4);
        // v holds bins N/2-k-3 ... N/2-k upwards; the lanes want them downwards.
        const __m128 vRe = _mm_shuffle_ps (v32, v10, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 vIm = _mm_shuffle_ps (v32, v10, _MM_SHUFFLE (3, 1, 3, 1));
        Lanes low, high, im;
        splitStep (Lanes{_mm_shuffle_ps (u01, u23, _MM_SHUFFLE (2, 0, 2, 0))},
                   Lanes{_mm_shuffle_ps (u01, u23, _MM_SHUFFLE (3, 1, 3, 1))},
                   Lanes{_mm_shuffle_ps (vRe, vRe, _MM_SHUFFLE (0, 1, 2, 3))},
                   Lanes{_mm_shuffle_ps (vIm, vIm, _MM_SHUFFLE (0, 1, 2, 3))},
                   Lanes{_mm_loadu_ps (splitCos.data() + k)}, Lanes{_mm_loadu_ps (splitSin.data() + k)}, low,
                   high, im);
        const __m128 lowBins[] = {_mm_unpacklo_ps (low.v, im.v), _mm_unpackhi_ps (low.v, im.v)};
        const __m128 highBins[] = {_mm_unpacklo_ps (high.v, im.v), _mm_unpackhi_ps (high.v, im.v)};
        for (int lane = 0; lane < 4; lane += 2)
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (y + 2 * fft.bitReversed (k + lane)), lowBins[lane / 2]);
            _mm_storeh_pi (reinterpret_cast<__m64*> (y + 2 * fft.bitReversed (k + lane + 1)),
                           lowBins[lane / 2]);
        }
        for (int lane = 0; lane < 4; lane += 2)
        {
            _mm_storel_pi (reinterpret_cast<__m64*> (y + 2 * fft.bitReversed (half - k - lane)),
                           highBins[lane / 2]);
            _mm_storeh_pi (reinterpret_cast<__m64*> (y + 2 * fft.bitReversed (half - k - lane - 1)),
                           highBins[lane / 2]);
        }
    }
#endif
    for (; k <= pairs; ++k)
    {
        const float* u = z + 2 * k;
        const float* v = z + 2 * (half - k);
        float low, high, im;
        splitStep (u[0], u[1], v[0], v[1], splitCos[(size_t)k], splitSin[(size_t)k], low, high, im);
        power[(size_t)fft.bitReversed (k)] = {low, im};
        power[(size_t)fft.bitReversed (half - k)] = {high, im};
    }
    fft.transformReordered (power.data(), true);
}

// The squares leaving the window at both ends, lag by lag; their running sum makes the NSDF's
// denominators.
void PitchDetector::placeLeavingSquares (const float* window)
{
    const float* __restrict tails = window + windowLength;
    double* __restrict leaving = denominators.data();
    int first = 1;
#ifdef ORVO_WIDE_VECTORS
    if (wide)
        first = wideLeavingSquares (window, windowLength, maxLag + 1, leaving);
#endif
    for (int tau = first; tau <= maxLag + 1; ++tau)
    {
        const double tail = tails[-tau];
        const double head = window[tau - 1];
        leaving[tau] = tail * tail + head * head;
    }
}

void PitchDetector::computeNsdf (RunningDenominator& running)
{
    // The rest of the denominators' sum, then the quotients, which do not depend on each other.
    for (; running.next <= maxLag + 1; ++running.next)
    {
        running.sum -= denominators[(size_t)running.next];
        denominators[(size_t)running.next] = running.sum;
    }

    const float inverseSize = 1.0f / (float)fftSize;
    const auto* autocorrelation = reinterpret_cast<const float*> (power.data());
    nsdf[0] = 1.0f;
    int tau = 1;
#ifdef ORVO_WIDE_VECTORS
    if (wide)
        tau = wideNsdfQuotients (autocorrelation, inverseSize, denominators.data(), maxLag + 1, nsdf.data());
#endif
#ifdef ORVO_DETECTOR_SSE
    // Two lags at a time, divided even where the denominator is too small and masked to zero
    // there.
    const __m128d floor = _mm_set1_pd (smallestDenominator);
    for (; tau + 1 <= maxLag + 1; tau += 2)
    {
        const __m128 r =
            _mm_mul_ps (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (autocorrelation + tau))),
                        _mm_set1_ps (inverseSize));
        const __m128d denominator = _mm_loadu_pd (denominators.data() + tau);
        const __m128d quotient = _mm_div_pd (_mm_mul_pd (_mm_set1_pd (2.0), _mm_cvtps_pd (r)), denominator);
        const __m128 out = _mm_cvtpd_ps (_mm_and_pd (quotient, _mm_cmpgt_pd (denominator, floor)));
        _mm_store_sd (reinterpret_cast<double*> (nsdf.data() + tau), _mm_castps_pd (out));
    }
#endif
    for (; tau <= maxLag + 1; ++tau)
    {
        const float r = autocorrelation[tau] * inverseSize;
        const double denominator = denominators[(size_t)tau];
        nsdf[(size_t)tau] = denominator > smallestDenominator ? (float)(2.0 * r / denominator) : 0.0f;
    }
}

int PitchDetector::findFirstNonPositive() const
{
    for (int tau = 1; tau <= maxLag; ++tau)
        if (nsdf[(size_t)tau] <= 0.0f)
            return tau;
    return -1;
}

int PitchDetector::collectKeyMaxima (int start, float& highest)
{
    const float* values = nsdf.data();
    int count = 0;
    int tau = start;
    while (tau <= maxLag)
    {
        tau = firstPositive (values, tau, maxLag);
        if (tau > maxLag)
            break;
        float runHighest = 0.0f;
        const int end = positiveRunEnd (values, tau, maxLag, runHighest);
        const int best = firstHolding (values, tau, end, runHighest);
        const float value = values[best];
        tau = end;

        const bool isPeak = values[best - 1] <= value && value >= values[best + 1];
        if (best >= minLag && isPeak && count < maxKeyMaxima)
        {
            keyMaxima[count++] = best;
            if (value > highest)
                highest = value;
        }
    }
    return count;
}

// The NSDF's parabola through a key maximum and its neighbours: the fractional lag of its top and
// the height there, the clarity.
void PitchDetector::interpolatePeak (size_t p, float& lag, float& clarity) const noexcept
{
    const float a = nsdf[p - 1];
    const float b = nsdf[p];
    const float c = nsdf[p + 1];
    const float den = a - 2.0f * b + c;
    const float delta = std::fabs ((double)den) > flatParabola ? 0.5f * (a - c) / den : 0.0f;
    lag = (float)p + delta;
    clarity = b - 0.25f * (a - c) * delta;
}

bool PitchDetector::chooseKeyMaximum (int count, float highest, float& lag, float& clarity) const
{
    for (int i = 0; i < count; ++i)
    {
        const auto p = (size_t)keyMaxima[i];
        if ((double)nsdf[p] < keyMaximumShare * (double)highest)
            continue;
        interpolatePeak (p, lag, clarity);
        return (double)clarity > voicedClarity;
    }
    return false;
}
