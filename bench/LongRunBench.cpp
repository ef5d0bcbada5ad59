// Long runs and hostile input through the engine. The hour-long run answers whether the cost of
// a block grows with time (positions, phases and filter states that drift) and whether the output
// stays finite and bounded; the denormal runs show what flushing tiny values saves.
#include "engine/FlushDenormals.h"
#include "engine/VoiceEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;
constexpr double twoPi = 6.283185307179586476925286766559;

// A singer who glides, wavers and pauses: phrases of ten and a half seconds of voice and one and a
// half of breath noise. One minute of them is made once and sung over and over, so every minute
// brings the engine the same input and making it costs nothing per block.
class Singer
{
public:
    Singer() : left ((size_t)(benchRate * 60.0)), right (left.size())
    {
        double phase = 0.0;
        unsigned noise = 1;
        for (size_t t = 0; t < left.size(); ++t)
        {
            const double seconds = (double)t / benchRate;
            const bool breathing = std::fmod (seconds, 12.0) >= 10.5;
            const double hz = 150.0 * std::pow (2.0, std::sin (seconds * twoPi / 60.0) * 0.6) *
                              (1.0 + 0.01 * std::sin (twoPi * 5.5 * seconds));
            phase = std::fmod (phase + twoPi * hz / benchRate, twoPi);
            noise = noise * 1664525u + 1013904223u;
            const float breath = 0.05f * ((float)(noise >> 8) / 8388608.0f - 1.0f);
            const float voice = (float)(0.4 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3) +
                                        0.1 * std::sin (3.0 * phase));
            left[t] = breathing ? breath : voice + 0.1f * breath;
            right[t] = 0.9f * left[t];
        }
    }

    void fill (float* outLeft, float* outRight, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] = left[position];
            outRight[i] = right[position];
            position = (position + 1) % left.size();
        }
    }

private:
    std::vector<float> left, right;
    size_t position = 0;
};

VoiceSettings hardTune()
{
    VoiceSettings s;
    s.mode = VoiceMode::snap;
    s.formant = -2.0f;
    s.drive = 0.3f;
    s.outputDb = 6.0f;
    return s;
}

// Arg: minutes of audio. Reports the mean cost of a block in the first and the last minute, the
// worst minute against the first, and the output's peak and count of non-finite samples.
void BM_LongRunCostPerBlock (benchmark::State& state)
{
    const int minutes = (int)state.range (0);
    const int blocksPerMinute = (int)(benchRate * 60.0) / benchBlock;
    for (auto _ : state)
    {
        FlushDenormals flush;
        VoiceEngine engine;
        engine.prepare (benchRate, 2);
        const VoiceSettings settings = hardTune();
        Singer singer;
        std::vector<float> left (benchBlock), right (benchBlock);
        std::vector<double> minuteSeconds ((size_t)minutes, 0.0);
        float peak = 0.0f;
        long nonFinite = 0;
        for (int m = 0; m < minutes; ++m)
        {
            for (int b = 0; b < blocksPerMinute; ++b)
            {
                singer.fill (left.data(), right.data(), benchBlock);
                float* channels[] = {left.data(), right.data()};
                const auto start = std::chrono::steady_clock::now();
                engine.process (channels, 2, benchBlock, settings);
                minuteSeconds[(size_t)m] +=
                    std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                for (int i = 0; i < benchBlock; ++i)
                {
                    nonFinite += std::isfinite (left[i]) && std::isfinite (right[i]) ? 0 : 1;
                    peak = std::max ({peak, std::abs (left[i]), std::abs (right[i])});
                }
            }
        }
        const double toMicrosPerBlock = 1e6 / blocksPerMinute;
        state.counters["firstMinuteUsPerBlock"] = minuteSeconds.front() * toMicrosPerBlock;
        state.counters["lastMinuteUsPerBlock"] = minuteSeconds.back() * toMicrosPerBlock;
        state.counters["lastToFirst"] = minuteSeconds.back() / minuteSeconds.front();
        state.counters["worstToFirst"] =
            *std::max_element (minuteSeconds.begin(), minuteSeconds.end()) / minuteSeconds.front();
        state.counters["peak"] = peak;
        state.counters["nonFinite"] = (double)nonFinite;
    }
}
BENCHMARK (BM_LongRunCostPerBlock)->Arg (60)->Unit (benchmark::kSecond)->Iterations (1);

// Arg 0: a voice; 1: denormal-range input, not flushed; 2: the same, flushed as in the processor.
void BM_HostileInputBlock (benchmark::State& state)
{
    const int kind = (int)state.range (0);
    VoiceEngine engine;
    engine.prepare (benchRate, 2);
    const VoiceSettings settings = hardTune();
    Singer singer;
    std::vector<float> left (benchBlock), right (benchBlock);
    for (auto _ : state)
    {
        state.PauseTiming();
        singer.fill (left.data(), right.data(), benchBlock);
        if (kind > 0)
            for (int i = 0; i < benchBlock; ++i)
                left[i] = right[i] = left[i] * std::numeric_limits<float>::denorm_min() * 1000.0f;
        state.ResumeTiming();
        float* channels[] = {left.data(), right.data()};
        if (kind == 2)
        {
            FlushDenormals flush;
            engine.process (channels, 2, benchBlock, settings);
        }
        else
        {
            engine.process (channels, 2, benchBlock, settings);
        }
        benchmark::DoNotOptimize (left.data());
    }
}
BENCHMARK (BM_HostileInputBlock)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
