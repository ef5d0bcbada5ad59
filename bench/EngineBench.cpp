/*
 * Measures the voice engine in three ways: the cost of one 512-sample block over a grid of modes,
 * channel counts, sample rates and fundamentals; the cost of preparing the engine, with the buffer
 * bytes it then holds; and one simulated hour of audio. The two processing benchmarks make one
 * second of synthetic vowel before timing starts and read it round and round through a wrapping
 * position. Each benchmark owns its engine and calls `prepare` before any `process`. Results leave
 * through the labels and counters of the benchmark state.
 */
#include "engine/VoiceEngine.h"
#include "support/VoiceSettingsFor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
struct ModeSetup
{
    const char* name;
    VoiceSettings settings;
};

// An entry's position is its mode argument in `engineProcess`, and `engineHourLong` takes entry 1
// by number, so reordering the table changes what both measure.
const ModeSetup modeSetups[] = {
    {"shift+7", voiceSettingsFor (VoiceMode::shift, 7.0f, 0.0f)},
    {"shift+7_formant+5", voiceSettingsFor (VoiceMode::shift, 7.0f, 5.0f)},
    // Past 8.4 semitones voiced grains are shorter and have their mean removed.
    {"shift+12", voiceSettingsFor (VoiceMode::shift, 12.0f, 0.0f)},
    {"snap", voiceSettingsFor (VoiceMode::snap, 0.0f, 0.0f)},
    {"robot", voiceSettingsFor (VoiceMode::robot, 0.0f, 0.0f)},
    {"neutral", voiceSettingsFor (VoiceMode::shift, 0.0f, 0.0f)},
};

// One second of a sung vowel with a slow vibrato: harmonics under two formants.
std::vector<float> voicedSecond (double sampleRate, double f0)
{
    const int length = (int)sampleRate;
    std::vector<float> out ((size_t)length);
    // Partials stay at or below 0.45 of the sample rate, which leaves room under Nyquist for the
    // vibrato. At 44100 Hz a 330 Hz voice would allow 60, so the cap of 30 decides.
    const int harmonics = (int)std::min (30.0, 0.45 * sampleRate / f0);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
        {
            const double hz = h * f0;
            // A floor of 0.05 plus one bump at 700 Hz and a lower one at 1200 Hz. For a 110 Hz
            // voice the sixth harmonic, 660 Hz, gets about 0.05 + 0.97 + 0.02 = 1.03.
            const double gain = 0.05 + std::exp (-0.5 * std::pow ((hz - 700.0) / 150.0, 2.0)) +
                                0.6 * std::exp (-0.5 * std::pow ((hz - 1200.0) / 200.0, 2.0));
            v += gain * std::sin (h * phase + 0.7 * h);
        }
        out[(size_t)i] = (float)(0.05 * v);
        // Swings the frequency a quarter of a semitone each way, about 1.5 percent. Summing the
        // phase step by step keeps the waveform continuous while the frequency moves.
        const double vibrato =
            std::pow (2.0, 0.25 / 12.0 * std::sin (6.283185307179586 * 3.0 * i / sampleRate));
        phase += 6.283185307179586 * f0 * vibrato / sampleRate;
    }
    return out;
}

// Args: mode index, channel count, sample rate in Hz, voice fundamental in Hz.
void engineProcess (benchmark::State& state)
{
    const ModeSetup& mode = modeSetups[state.range (0)];
    const int channels = (int)state.range (1);
    const double sampleRate = (double)state.range (2);
    const double f0 = (double)state.range (3);
    const auto voice = voicedSecond (sampleRate, f0);
    const int blockSize = 512;

    VoiceEngine engine;
    engine.prepare (sampleRate, channels);
    std::vector<std::vector<float>> buffers ((size_t)channels, std::vector<float> ((size_t)blockSize));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());

    size_t readPos = 0;
    // The engine works in the buffers it is given, so fresh input is copied in before each block.
    // That copy is part of the timed work.
    auto processBlock = [&]
    {
        for (auto& b : buffers)
            for (int i = 0; i < blockSize; ++i)
                b[(size_t)i] = voice[(readPos + (size_t)i) % voice.size()];
        readPos = (readPos + blockSize) % voice.size();
        engine.process (pointers.data(), channels, blockSize, mode.settings);
    };
    // Past the onset, so the timing sees the steady voiced path.
    for (int b = 0; b < (int)(0.5 * sampleRate) / blockSize; ++b)
        processBlock();

    for (auto _ : state)
    {
        processBlock();
        benchmark::DoNotOptimize (buffers[0][0]);
    }
    state.SetLabel (mode.name);
    // The counter is multiplied by the iterations and divided by the elapsed time, giving seconds
    // of audio per second of computing. A block of 512 at 48 kHz lasts 10.67 ms; done in 100
    // microseconds it reads about 107.
    state.counters["xRealtime"] =
        benchmark::Counter ((double)blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Registers the full cross of 6 modes, 2 channel counts, 3 rates and 2 fundamentals, 72 runs. The
// order inside `Args` must match the `state.range` indices read in `engineProcess`.
void engineArguments (benchmark::internal::Benchmark* b)
{
    for (int64_t mode = 0; mode < (int64_t)std::size (modeSetups); ++mode)
        for (int64_t channels : {1, 2})
            for (int64_t rate : {44100, 48000, 96000})
                for (int64_t f0 : {110, 330})
                    b->Args ({mode, channels, rate, f0});
    b->ArgNames ({"mode", "channels", "rate", "f0"});
}

BENCHMARK (engineProcess)->Apply (engineArguments)->Unit (benchmark::kMicrosecond);

void engineMemory (benchmark::State& state)
{
    const double sampleRate = (double)state.range (0);
    VoiceEngine engine;
    for (auto _ : state)
        engine.prepare (sampleRate, 2);
    state.counters["bufferBytes"] = (double)engine.getBufferBytes();
}

BENCHMARK (engineMemory)
    ->Arg (44100)
    ->Arg (48000)
    ->Arg (96000)
    ->ArgName ("rate")
    ->Unit (benchmark::kMicrosecond);
// An hour of stereo voice at 48 kHz, so every position grows large: the cost of the last minute
// against the first shows any slowdown, and the output must stay finite and bounded throughout.
void engineHourLong (benchmark::State& state)
{
    const double sampleRate = 48000.0;
    const int blockSize = 512;
    const auto voice = voicedSecond (sampleRate, 220.0);
    // 2,880,000 samples divide into exactly 5625 blocks, so no part of a minute is dropped.
    const int blocksPerMinute = (int)(60.0 * sampleRate) / blockSize;
    VoiceEngine engine;
    engine.prepare (sampleRate, 2);
    std::vector<float> left ((size_t)blockSize), right ((size_t)blockSize);
    float* channels[] = {left.data(), right.data()};
    const VoiceSettings settings = modeSetups[1].settings;

    double firstMinute = 0.0, lastMinute = 0.0;
    float peak = 0.0f;
    bool finite = true;
    size_t readPos = 0;
    for (auto _ : state)
    {
        for (int minute = 0; minute < 60; ++minute)
        {
            // The span covers the input copy and the output scan as well as `process`. That work
            // is the same in every minute, so the first and last stay comparable.
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < blocksPerMinute; ++b)
            {
                for (int i = 0; i < blockSize; ++i)
                    left[(size_t)i] = right[(size_t)i] = voice[(readPos + (size_t)i) % voice.size()];
                readPos = (readPos + blockSize) % voice.size();
                engine.process (channels, 2, blockSize, settings);
                for (float y : left)
                {
                    // Once false, this stays false to the end. The peak alone would miss a NaN,
                    // because `std::max` keeps its first argument when the comparison fails.
                    finite = finite && std::isfinite (y);
                    peak = std::max (peak, std::fabs (y));
                }
            }
            // Every minute after the first overwrites `lastMinute`, so the final one remains.
            const double seconds =
                std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            (minute == 0 ? firstMinute : lastMinute) = 60.0 / seconds;
        }
    }
    state.counters["firstMinuteXRealtime"] = firstMinute;
    state.counters["lastMinuteXRealtime"] = lastMinute;
    state.counters["finite"] = finite ? 1.0 : 0.0;
    state.counters["peak"] = peak;
}

BENCHMARK (engineHourLong)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
