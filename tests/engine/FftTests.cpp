/*
 * These tests hold the engine's FFT to a plain radix-2 transform, to a round trip, to its size
 * rounding and to a pure tone. The plain transform is itself compared with the defining sum in
 * double precision, so agreement with it rests on the definition and not on two similar loops.
 * Signals come from a seeded generator and repeat from run to run. Each test prepares a size
 * before it transforms a buffer in place.
 */
#include "engine/Fft.h"
#include "support/ReadableCaseName.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace
{
using Complex = std::complex<float>;
constexpr double twoPi = 6.283185307179586476925286766559;

// The plain iterative radix-2 decimation-in-time loop, the yardstick for the engine's FFT.
std::vector<Complex> referenceTransform (std::vector<Complex> x, bool inverse)
{
    // The size has to be a power of two: with 5 points, bits is 3 and index 3 would reverse to 6,
    // past the end.
    const int n = (int)x.size();
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    // Bit reversal puts the input in the order the stages need. With n = 8, index 1 (001) trades
    // places with 4 (100). Swapping only when j is the smaller index handles each pair once; a
    // second swap would undo the first.
    for (int j = 0; j < n; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((j >> b) & 1) << (bits - 1 - b);
        if (j < reversed)
            std::swap (x[(size_t)j], x[(size_t)reversed]);
    }
    std::vector<Complex> twiddles ((size_t)n / 2);
    for (int j = 0; j < n / 2; ++j)
        twiddles[(size_t)j] = {(float)std::cos (-twoPi * j / n), (float)std::sin (-twoPi * j / n)};

    for (int length = 2; length <= n; length <<= 1)
    {
        const int half = length / 2;
        // One table serves every stage. With n = 8 and length 4 the stride is 2, so entries 0 and
        // 2 give the angles 0 and minus a quarter turn.
        const int stride = n / length;
        for (int k = 0; k < n; k += length)
            for (int j = 0; j < half; ++j)
            {
                const Complex w =
                    inverse ? std::conj (twiddles[(size_t)(stride * j)]) : twiddles[(size_t)(stride * j)];
                const Complex t = w * x[(size_t)(k + j + half)];
                x[(size_t)(k + j + half)] = x[(size_t)(k + j)] - t;
                x[(size_t)(k + j)] = x[(size_t)(k + j)] + t;
            }
    }
    return x;
}

std::vector<Complex> randomSignal (int n, unsigned seed)
{
    std::vector<Complex> x ((size_t)n);
    unsigned state = seed;
    auto next = [&state]
    {
        // The state wraps modulo 2^32. Its top 24 bits fit a float exactly, and dividing by 2^23
        // then subtracting 1 gives values from -1 up to just below 1.
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 8388608.0f - 1.0f;
    };
    for (auto& v : x)
    {
        const float re = next();
        v = {re, next()};
    }
    return x;
}

// The root of error energy over expected energy, so the expected signal must not be all zero.
double relativeError (const std::vector<Complex>& actual, const std::vector<Complex>& expected)
{
    double difference = 0.0;
    double norm = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        difference += std::norm (std::complex<double> (actual[i]) - std::complex<double> (expected[i]));
        norm += std::norm (std::complex<double> (expected[i]));
    }
    return std::sqrt (difference / norm);
}

// Both transforms round a little at every stage, so their distance grows with log2(N); a single
// wrong twiddle or misplaced element anywhere in 8192 points lies orders of magnitude above this.
double roundingBound (int n)
{
    // For 8192 points this is 7 epsilon, about 8.3e-7. The added 1 keeps the bound above zero for
    // a single point, where the logarithm is 0.
    return 0.5 * (std::log2 ((double)n) + 1.0) * FLT_EPSILON;
}

class FftSizes : public testing::TestWithParam<int>
{
};

TEST_P (FftSizes, MatchesTheRadix2LoopInBothDirections)
{
    const int n = GetParam();
    Fft fft;
    fft.prepare (n);
    ASSERT_EQ (fft.getSize(), n);

    for (const bool inverse : {false, true})
    {
        const auto input = randomSignal (n, 17u + (unsigned)n);
        auto actual = input;
        fft.transform (actual.data(), inverse);
        EXPECT_LT (relativeError (actual, referenceTransform (input, inverse)), roundingBound (n))
            << (inverse ? "inverse" : "forward");
    }
}

TEST_P (FftSizes, RoundTripReturnsTheInputTimesN)
{
    const int n = GetParam();
    Fft fft;
    fft.prepare (n);
    const auto input = randomSignal (n, 5u);
    auto x = input;
    fft.transform (x.data(), false);
    fft.transform (x.data(), true);
    for (auto& v : x)
        v /= (float)n;
    EXPECT_LT (relativeError (x, input), roundingBound (n));
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, FftSizes, testing::Values (1, 2, 4, 8, 16, 32, 64, 2048, 4096, 8192),
                          ReadableCaseName());

TEST (Fft, ReferenceLoopAgreesWithTheDefiningSum)
{
    const int n = 64;
    const auto input = randomSignal (n, 99u);
    const auto forward = referenceTransform (input, false);
    std::vector<Complex> exact ((size_t)n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (int j = 0; j < n; ++j)
            sum += std::complex<double> (input[(size_t)j]) * std::polar (1.0, -twoPi * j * k / n);
        exact[(size_t)k] = Complex (sum);
    }
    EXPECT_LT (relativeError (forward, exact), roundingBound (n));
}

TEST (Fft, SizesRoundUpToAPowerOfTwo)
{
    Fft fft;
    for (const auto& [asked, size] :
         {std::pair{0, 1}, std::pair{1, 1}, std::pair{3, 4}, std::pair{1500, 2048}})
    {
        fft.prepare (asked);
        EXPECT_EQ (fft.getSize(), size) << asked;
    }
}

TEST (Fft, SingleToneLandsInItsBin)
{
    const int n = 256;
    Fft fft;
    fft.prepare (n);
    std::vector<Complex> x ((size_t)n);
    // The forward transform turns the opposite way to this tone, so at k = 5 all 256 terms line up
    // and add to n, while in the other bins they cancel.
    for (int j = 0; j < n; ++j)
        x[(size_t)j] = Complex (std::polar (1.0, twoPi * 5 * j / n));
    fft.transform (x.data(), false);
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR (std::abs (x[(size_t)k]), k == 5 ? n : 0.0f, 1e-3f) << k;
}
} // namespace
