/*
 * Times the engine's FFT against a plain radix-2 one, and one pitch detection on a synthetic vowel
 * at three host rates. Both FFT benchmarks run through the same template on the same noise, so
 * they differ only in the transform. Tables, input and detector are set up before the timed loops.
 */
#include "engine/Fft.h"
#include "engine/PitchDetector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace
{
using Complex = std::complex<float>;
constexpr double twoPi = 6.283185307179586476925286766559;

// The plain radix-2 loop, kept here to show what the engine's FFT gains over it.
class ReferenceFft
{
public:
    // `n` must be a power of two. For 8 there are 3 bits, and index 1 (001) maps to 4 (100).
    explicit ReferenceFft (int n) : size (n), bitReverse ((size_t)n), twiddles ((size_t)n / 2)
    {
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int j = 0; j < n; ++j)
            for (int b = 0; b < bits; ++b)
                bitReverse[(size_t)j] |= ((j >> b) & 1) << (bits - 1 - b);
        for (int j = 0; j < n / 2; ++j)
            twiddles[(size_t)j] = {(float)std::cos (-twoPi * j / n), (float)std::sin (-twoPi * j / n)};
    }

    void transform (Complex* x, bool inverse) const
    {
        // Each pair is swapped only from its lower index; swapping again from the higher one would
        // undo it.
        for (int j = 0; j < size; ++j)
            if (j < bitReverse[(size_t)j])
                std::swap (x[j], x[bitReverse[(size_t)j]]);
        for (int length = 2; length <= size; length <<= 1)
        {
            const int half = length / 2;
            // The table holds half a turn at full size, so shorter stages step through it. With
            // size 8 and length 4 the stride is 2 and entries 0 and 2 are used.
            const int stride = size / length;
            for (int k = 0; k < size; k += length)
                for (int j = 0; j < half; ++j)
                {
                    // The inverse only conjugates the twiddles and does not scale, so a forward
                    // and inverse pair returns the input times the size.
                    const Complex w =
                        inverse ? std::conj (twiddles[(size_t)(stride * j)]) : twiddles[(size_t)(stride * j)];
                    const Complex t = w * x[k + j + half];
                    // The difference is written first because it still needs the old `x[k + j]`,
                    // which the next line replaces.
                    x[k + j + half] = x[k + j] - t;
                    x[k + j] = x[k + j] + t;
                }
        }
    }

private:
    int size;
    std::vector<int> bitReverse;
    std::vector<Complex> twiddles;
};

std::vector<Complex> noiseBlock (int n)
{
    std::vector<Complex> x ((size_t)n);
    unsigned state = 1u;
    for (auto& v : x)
    {
        // The fixed seed gives every run the same block. The upper 24 bits divided by 2^23, less
        // 1, fall in -1 up to but not including 1.
        state = state * 1664525u + 1013904223u;
        v = {(float)(state >> 8) / 8388608.0f - 1.0f, 0.25f};
    }
    return x;
}

// One forward and one inverse transform, as the detector runs them per hop; the rescale keeps
// the values from growing and costs the same in both benchmarks.
template <typename Transform> void runFftPair (benchmark::State& state, const Transform& fft, int n)
{
    auto x = noiseBlock (n);
    for (auto _ : state)
    {
        fft.transform (x.data(), false);
        fft.transform (x.data(), true);
        std::transform (x.begin(), x.end(), x.begin(), [n] (Complex v) { return v / (float)n; });
        benchmark::DoNotOptimize (x.data());
    }
}

void fftPair (benchmark::State& state)
{
    const int n = (int)state.range (0);
    Fft fft;
    fft.prepare (n);
    runFftPair (state, fft, n);
}
BENCHMARK (fftPair)->Arg (2048)->Arg (4096)->Arg (8192);

void referenceFftPair (benchmark::State& state)
{
    const int n = (int)state.range (0);
    runFftPair (state, ReferenceFft (n), n);
}
BENCHMARK (referenceFftPair)->Arg (2048)->Arg (4096)->Arg (8192);

// One detection per hop on a vowel-like window at each host rate.
void detect (benchmark::State& state)
{
    const double sampleRate = (double)state.range (0);
    // The window spans 2.4 periods of 82 Hz, 1404 samples at 48 kHz. The two other sizes passed to
    // `prepare` are the periods of 1100 Hz and 82 Hz in samples, there 43 and 586.
    const int w = (int)(sampleRate / 82.0 * 2.4);
    PitchDetector detector;
    detector.prepare (w, std::max (2, (int)(sampleRate / 1100.0)), (int)std::ceil (sampleRate / 82.0));
    std::vector<float> window ((size_t)w);
    for (int i = 0; i < w; ++i)
        for (int h = 1; h <= 8; ++h)
            window[(size_t)i] += 0.3f / (float)h * (float)std::sin (twoPi * 180.0 * h * i / sampleRate);
    float lag = 0.0f;
    float clarity = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.detect (window.data(), lag, clarity));
        benchmark::DoNotOptimize (lag);
    }
}
BENCHMARK (detect)->Arg (44100)->Arg (48000)->Arg (96000);
} // namespace
