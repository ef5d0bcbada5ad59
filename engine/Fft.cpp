#include "engine/Fft.h"

#include "engine/WideVectors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVO_FFT_SSE2 1
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Two interleaved complex values, (re0, im0, re1, im1).
#ifdef ORVO_FFT_SSE2
struct Pair
{
    static constexpr int floats = 4;
    __m128 v;
};

inline Pair load (const float* p)
{
    return {_mm_loadu_ps (p)};
}
inline void store (float* p, Pair a)
{
    _mm_storeu_ps (p, a.v);
}
inline Pair operator+ (Pair a, Pair b)
{
    return {_mm_add_ps (a.v, b.v)};
}
inline Pair operator- (Pair a, Pair b)
{
    return {_mm_sub_ps (a.v, b.v)};
}
inline Pair operator* (Pair a, Pair b)
{
    return {_mm_mul_ps (a.v, b.v)};
}
inline Pair swapParts (Pair a)
{
    return {_mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (2, 3, 0, 1))};
}
// (re, im) -> (im, -re), the product with -i.
inline Pair timesMinusI (Pair a)
{
    const __m128 negateIm = _mm_castsi128_ps (_mm_set_epi32 (INT32_MIN, 0, INT32_MIN, 0));
    return {_mm_xor_ps (swapParts (a).v, negateIm)};
}
#else
struct Pair
{
    static constexpr int floats = 4;
    float v[4];
};

inline Pair load (const float* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void store (float* p, Pair a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline Pair operator+ (Pair a, Pair b)
{
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline Pair operator- (Pair a, Pair b)
{
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline Pair operator* (Pair a, Pair b)
{
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline Pair swapParts (Pair a)
{
    return {{a.v[1], a.v[0], a.v[3], a.v[2]}};
}
inline Pair timesMinusI (Pair a)
{
    return {{a.v[1], -a.v[0], a.v[3], -a.v[2]}};
}
#endif

#ifdef ORVO_WIDE_VECTORS
// Four interleaved complex values, for the passes run with 256-bit vectors. Plain vector
// arithmetic: inlined into the wide passes, it compiles to their instruction set.
typedef float Float8 __attribute__ ((vector_size (32)));
typedef int32_t Int8 __attribute__ ((vector_size (32)));
struct Quad
{
    static constexpr int floats = 8;
    Float8 v;
};

__attribute__ ((always_inline)) inline Quad loadQuad (const float* p)
{
    Quad q;
    std::memcpy (&q.v, p, sizeof q.v);
    return q;
}
__attribute__ ((always_inline)) inline void store (float* p, Quad a)
{
    std::memcpy (p, &a.v, sizeof a.v);
}
__attribute__ ((always_inline)) inline Quad operator+ (Quad a, Quad b)
{
    return {a.v + b.v};
}
__attribute__ ((always_inline)) inline Quad operator- (Quad a, Quad b)
{
    return {a.v - b.v};
}
__attribute__ ((always_inline)) inline Quad operator* (Quad a, Quad b)
{
    return {a.v * b.v};
}
__attribute__ ((always_inline)) inline Quad swapParts (Quad a)
{
    return {__builtin_shufflevector (a.v, a.v, 1, 0, 3, 2, 5, 4, 7, 6)};
}
__attribute__ ((always_inline)) inline Quad timesMinusI (Quad a)
{
    const Int8 negateIm = {0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN};
    return {(Float8)((Int8)swapParts (a).v ^ negateIm)};
}
#endif

template <typename V> inline V loadLanes (const float* p)
{
#ifdef ORVO_WIDE_VECTORS
    if constexpr (V::floats == 8)
        return loadQuad (p);
    else
#endif
        return load (p);
}

// x times w, or times conj(w) for the inverse, with w given as (re, re) and (-im, im) lanes.
template <bool inverse, typename V> inline V multiply (V x, const float* twiddle)
{
    const V real = x * loadLanes<V> (twiddle);
    const V cross = swapParts (x) * loadLanes<V> (twiddle + V::floats);
    return inverse ? real - cross : real + cross;
}

// The two radix-2 stages of block lengths L and 2L in one pass over the four quarters a, b, c, d:
// with B = w^2 b, C = w c, D = w^3 d the outputs are a+B +- (C+D) and a-B -+ i(C-D). The
// twiddles hold w, w^2 and w^3 for the lanes, each as a row of real and a row of imaginary lanes.
template <bool inverse, typename V>
inline void butterfly4 (float* a, float* b, float* c, float* d, const float* twiddles)
{
    const V x0 = loadLanes<V> (a);
    const V x1 = multiply<inverse> (loadLanes<V> (b), twiddles + 2 * V::floats);
    const V x2 = multiply<inverse> (loadLanes<V> (c), twiddles);
    const V x3 = multiply<inverse> (loadLanes<V> (d), twiddles + 4 * V::floats);
    const V sum = x0 + x1;
    const V difference = x0 - x1;
    const V outer = x2 + x3;
    const V inner = timesMinusI (x2 - x3);
    store (a, sum + outer);
    store (c, sum - outer);
    store (inverse ? d : b, difference + inner);
    store (inverse ? b : d, difference - inner);
}

// One radix-4 pass, V::floats / 2 butterflies at a time.
template <bool inverse, typename V>
inline void radix4Pass (float* data, int size, int quarter, const float* twiddles)
{
    for (int k = 0; k < size; k += 4 * quarter)
    {
        float* a = data + 2 * k;
        const float* w = twiddles;
        for (int j = 0; j < quarter; j += V::floats / 2, w += 6 * V::floats)
            butterfly4<inverse, V> (a + 2 * j, a + 2 * (j + quarter), a + 2 * (j + 2 * quarter),
                                    a + 2 * (j + 3 * quarter), w);
    }
}

#ifdef ORVO_WIDE_VECTORS
// The four elements of each of four blocks in, the four blocks' elements k out: a 4 x 4
// transpose of complex values, which is its own inverse.
__attribute__ ((always_inline)) inline void transposeBlocks (Quad& a, Quad& b, Quad& c, Quad& d)
{
    const Float8 ab02 = __builtin_shufflevector (a.v, b.v, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 ab13 = __builtin_shufflevector (a.v, b.v, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 cd02 = __builtin_shufflevector (c.v, d.v, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 cd13 = __builtin_shufflevector (c.v, d.v, 2, 3, 10, 11, 6, 7, 14, 15);
    a.v = __builtin_shufflevector (ab02, cd02, 0, 1, 2, 3, 8, 9, 10, 11);
    c.v = __builtin_shufflevector (ab02, cd02, 4, 5, 6, 7, 12, 13, 14, 15);
    b.v = __builtin_shufflevector (ab13, cd13, 0, 1, 2, 3, 8, 9, 10, 11);
    d.v = __builtin_shufflevector (ab13, cd13, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The first radix-4 pass four blocks at a time, as the narrow one does it two at a time; returns
// the first block it left.
template <bool inverse> ORVO_WIDE_FUNCTION int wideFirstRadix4Pass (float* data, int size)
{
    int k = 0;
    for (; k + 16 <= size; k += 16)
    {
        float* p = data + 2 * k;
        Quad x0 = loadQuad (p), x1 = loadQuad (p + 8), x2 = loadQuad (p + 16), x3 = loadQuad (p + 24);
        transposeBlocks (x0, x1, x2, x3);
        const Quad sum = x0 + x1;
        const Quad difference = x0 - x1;
        const Quad outer = x2 + x3;
        const Quad turned = timesMinusI (x2 - x3);
        const Int8 negate = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                             INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
        const Quad inner = inverse ? Quad{(Float8)((Int8)turned.v ^ negate)} : turned;
        Quad y0 = sum + outer, y1 = difference + inner, y2 = sum - outer, y3 = difference - inner;
        transposeBlocks (y0, y1, y2, y3);
        store (p, y0);
        store (p + 8, y1);
        store (p + 16, y2);
        store (p + 24, y3);
    }
    return k;
}

template <bool inverse>
ORVO_WIDE_FUNCTION void wideRadix4Pass (float* data, int size, int quarter, const float* twiddles)
{
    radix4Pass<inverse, Quad> (data, size, quarter, twiddles);
}
#endif

// First radix-4 pass (quarter length 1) from element k on: every twiddle is 1. Two blocks of four
// at a time, the first block in the low halves of the pairs and the second in the high halves.
template <bool inverse> void firstRadix4Pass (std::complex<float>* x, int size, int k)
{
    auto* data = reinterpret_cast<float*> (x);
#ifdef ORVO_FFT_SSE2
    for (; k + 8 <= size; k += 8)
    {
        float* p = data + 2 * k;
        const __m128 a01 = _mm_loadu_ps (p), a23 = _mm_loadu_ps (p + 4);
        const __m128 b01 = _mm_loadu_ps (p + 8), b23 = _mm_loadu_ps (p + 12);
        const Pair x0{_mm_movelh_ps (a01, b01)}, x1{_mm_movehl_ps (b01, a01)};
        const Pair x2{_mm_movelh_ps (a23, b23)}, x3{_mm_movehl_ps (b23, a23)};
        const Pair sum = x0 + x1;
        const Pair difference = x0 - x1;
        const Pair outer = x2 + x3;
        const Pair turned = timesMinusI (x2 - x3);
        // Times +i for the inverse: the product with -i, negated.
        const Pair inner = inverse ? Pair{_mm_xor_ps (turned.v, _mm_set1_ps (-0.0f))} : turned;
        const Pair y0 = sum + outer, y2 = sum - outer, y1 = difference + inner, y3 = difference - inner;
        _mm_storeu_ps (p, _mm_movelh_ps (y0.v, y1.v));
        _mm_storeu_ps (p + 4, _mm_movelh_ps (y2.v, y3.v));
        _mm_storeu_ps (p + 8, _mm_movehl_ps (y1.v, y0.v));
        _mm_storeu_ps (p + 12, _mm_movehl_ps (y3.v, y2.v));
    }
#endif
    for (; k < size; k += 4)
    {
        const auto sum = x[k] + x[k + 1];
        const auto difference = x[k] - x[k + 1];
        const auto outer = x[k + 2] + x[k + 3];
        const auto d = x[k + 2] - x[k + 3];
        const std::complex<float> inner =
            inverse ? std::complex<float> (-d.imag(), d.real()) : std::complex<float> (d.imag(), -d.real());
        x[k] = sum + outer;
        x[k + 2] = sum - outer;
        x[k + 1] = difference + inner;
        x[k + 3] = difference - inner;
    }
}

// The leading radix-2 pass, two butterflies at a time as the first radix-4 pass takes its blocks.
void radix2Pass (std::complex<float>* x, int size)
{
    int k = 0;
#ifdef ORVO_FFT_SSE2
    auto* data = reinterpret_cast<float*> (x);
    for (; k + 4 <= size; k += 4)
    {
        float* p = data + 2 * k;
        const __m128 a = _mm_loadu_ps (p), b = _mm_loadu_ps (p + 4);
        const Pair x0{_mm_movelh_ps (a, b)}, x1{_mm_movehl_ps (b, a)};
        const Pair sum = x0 + x1, difference = x0 - x1;
        _mm_storeu_ps (p, _mm_movelh_ps (sum.v, difference.v));
        _mm_storeu_ps (p + 4, _mm_movehl_ps (difference.v, sum.v));
    }
#endif
    for (; k < size; k += 2)
    {
        const auto t = x[k + 1];
        x[k + 1] = x[k] - t;
        x[k] = x[k] + t;
    }
}
} // namespace

void Fft::prepare (int newSize)
{
    int bits = 0;
    while ((1 << bits) < newSize)
        ++bits;
    size = 1 << bits;

    // The bit-reversal permutation, kept as the list of its swaps.
    swapPairs.clear();
    bitReverse.assign ((size_t)size, 0);
    for (int j = 0; j < size; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((j >> b) & 1) << (bits - 1 - b);
        bitReverse[(size_t)j] = reversed;
        if (j < reversed)
        {
            swapPairs.push_back (j);
            swapPairs.push_back (reversed);
        }
    }

    leadingRadix2 = (bits % 2) == 1;
    passTwiddles.clear();
    wideTwiddles.clear();
    for (int quarter = leadingRadix2 ? 2 : 4; 4 * quarter <= size; quarter *= 4)
    {
        addPassTwiddles (passTwiddles, quarter, 2);
        if (quarter >= 4)
            addPassTwiddles (wideTwiddles, quarter, 4);
    }
    wide = hasWideVectors();
}

void Fft::addPassTwiddles (std::vector<float>& table, int quarter, int lanes)
{
    for (int j = 0; j < quarter; j += lanes)
        for (int power = 1; power <= 3; ++power)
        {
            float re[4] = {}, im[4] = {};
            for (int lane = 0; lane < lanes; ++lane)
            {
                const double angle = -twoPi * power * (j + lane) / (4 * quarter);
                re[lane] = (float)std::cos (angle);
                im[lane] = (float)std::sin (angle);
            }
            for (int lane = 0; lane < lanes; ++lane)
                table.insert (table.end(), {re[lane], re[lane]});
            for (int lane = 0; lane < lanes; ++lane)
                table.insert (table.end(), {-im[lane], im[lane]});
        }
}

void Fft::transform (std::complex<float>* data, bool inverse) const
{
    permute (data);
    transformReordered (data, inverse);
}

void Fft::transformReordered (std::complex<float>* data, bool inverse) const
{
    if (inverse)
        run<true> (reinterpret_cast<float*> (data));
    else
        run<false> (reinterpret_cast<float*> (data));
}

// No element takes part in two swaps, so two swaps can load before either stores, which spares
// the processor from waiting to tell whether a store feeds the next load.
void Fft::permute (std::complex<float>* data) const
{
    const int* pair = swapPairs.data();
    const int* const end = pair + swapPairs.size();
    for (; end - pair >= 4; pair += 4)
    {
        const auto a = data[pair[0]], b = data[pair[1]], c = data[pair[2]], d = data[pair[3]];
        data[pair[0]] = b;
        data[pair[1]] = a;
        data[pair[2]] = d;
        data[pair[3]] = c;
    }
    if (pair != end)
        std::swap (data[pair[0]], data[pair[1]]);
}

template <bool inverse> void Fft::run (float* data) const
{
    auto* x = reinterpret_cast<std::complex<float>*> (data);
    int quarter = 1;
    if (leadingRadix2)
    {
        if (size >= 2)
            radix2Pass (x, size);
        quarter = 2;
    }
    else if (size >= 4)
    {
        int done = 0;
#ifdef ORVO_WIDE_VECTORS
        if (wide)
            done = wideFirstRadix4Pass<inverse> (data, size);
#endif
        firstRadix4Pass<inverse> (x, size, done);
        quarter = 4;
    }

    // Every pass's twiddles take 12 floats per quarter length, in either table.
    const float* twiddles = passTwiddles.data();
#ifdef ORVO_WIDE_VECTORS
    const float* wideRow = wideTwiddles.data();
#endif
    for (; 4 * quarter <= size; twiddles += 12 * quarter, quarter *= 4)
    {
#ifdef ORVO_WIDE_VECTORS
        if (wide && quarter >= 4)
        {
            wideRadix4Pass<inverse> (data, size, quarter, wideRow);
            wideRow += 12 * quarter;
            continue;
        }
#endif
        radix4Pass<inverse, Pair> (data, size, quarter, twiddles);
    }
}
