#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voiceSignals;

namespace
{
const VoiceSettings busyModes[] = {
    voiceSettingsFor (VoiceMode::shift, 7.0f, 0.0f),   voiceSettingsFor (VoiceMode::shift, -12.0f, 5.0f),
    voiceSettingsFor (VoiceMode::shift, 12.0f, 12.0f), voiceSettingsFor (VoiceMode::snap, 0.0f, -12.0f),
    voiceSettingsFor (VoiceMode::robot, 0.0f, 0.0f),
};

// The largest scale a grain gets: the formant ratio over the pitch ratio, which makes the
// windows sum to one on average. Below an overlap of one the grains stand apart, each louder.
double loudestGrainGain (const VoiceSettings& settings)
{
    const double formant = std::pow (2.0, settings.formant / 12.0);
    // ROBOT and SNAP move a voice by at most half an octave here.
    const double lowestPitch =
        settings.mode == VoiceMode::shift ? std::pow (2.0, settings.pitch / 12.0) : std::sqrt (0.5);
    return std::max (1.0, formant / lowestPitch);
}

// Runs `signal` through a stereo engine (right channel at half level) in odd blocks and returns
// the larger magnitude of the two channels per sample, or infinity where one is not finite.
std::vector<float> processStereo (VoiceEngine& engine, const std::vector<float>& signal,
                                  const VoiceSettings& settings, int blockSize = 333)
{
    std::vector<float> left = signal, right (signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        right[i] = 0.5f * signal[i];
    for (size_t start = 0; start < signal.size(); start += (size_t)blockSize)
    {
        float* channels[] = {left.data() + start, right.data() + start};
        engine.process (channels, 2, (int)std::min ((size_t)blockSize, signal.size() - start), settings);
    }
    for (size_t i = 0; i < signal.size(); ++i)
        left[i] = std::isfinite (left[i] + right[i]) ? std::max (std::fabs (left[i]), std::fabs (right[i]))
                                                     : INFINITY;
    return left;
}

float peakOf (const std::vector<float>& magnitudes, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < magnitudes.size(); ++i)
        peak = std::max (peak, magnitudes[i]);
    return peak;
}

struct HardSignal
{
    const char* name;
    std::vector<float> samples;
};

std::vector<HardSignal> hardSignals (double rate)
{
    const int n = (int)(0.5 * rate);
    std::vector<float> square ((size_t)n), dc ((size_t)n, 0.5f), silence ((size_t)n, 0.0f);
    for (int i = 0; i < n; ++i)
        square[(size_t)i] = (i / 100) % 2 == 0 ? 1.0f : -1.0f;
    auto clipped = VowelTone{}.render (rate, n);
    for (auto& x : clipped)
        x = std::min (2.0f, std::max (-2.0f, x * 8.0f));
    // A voice over a DC offset, then noise.
    auto offsetVoice = VowelTone{}.render (rate, n);
    for (auto& x : offsetVoice)
        x += 0.4f;
    return {
        {"full-scale square", square},
        {"DC", dc},
        {"+6 dBFS clipped voice", clipped},
        {"voice on DC", offsetVoice},
        {"white noise", whiteNoise (7u, 0.5f, n)},
        {"silence", silence},
    };
}

// The output stays within twice the input's peak times the loudest grain gain; the factor two
// leaves room for the interpolation's and the low-pass's overshoot at hard edges.
TEST (EngineRobustness, HardSignalsGiveFiniteBoundedOutputInEveryMode)
{
    const double rate = 44100.0;
    for (const auto& signal : hardSignals (rate))
    {
        float inputPeak = 0.0f;
        for (float x : signal.samples)
            inputPeak = std::max (inputPeak, std::fabs (x));
        for (const auto& settings : busyModes)
        {
            VoiceEngine engine;
            engine.prepare (rate, 2);
            const auto out = processStereo (engine, signal.samples, settings);
            const float peak = peakOf (out);
            EXPECT_TRUE (std::isfinite (peak)) << signal.name << " mode " << settings.mode;
            EXPECT_LE (peak, 2.0 * inputPeak * loudestGrainGain (settings))
                << signal.name << " mode " << settings.mode << " pitch " << settings.pitch;
        }
    }
}

TEST (EngineRobustness, NonFiniteInputIsForgottenOnceItHasPassed)
{
    const double rate = 44100.0;
    auto signal = VowelTone{}.render (rate, (int)(0.6 * rate));
    signal[1000] = NAN;
    signal[1001] = INFINITY;
    VoiceEngine engine;
    engine.prepare (rate, 2);
    const auto out = processStereo (engine, signal, voiceSettingsFor (VoiceMode::shift, 5.0f, 3.0f));
    EXPECT_TRUE (std::isfinite (peakOf (out)));
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max (from, (size_t)1); i < std::min (to, x.size()); ++i)
        step = std::max (step, std::fabs (x[i] - x[i - 1]));
    return step;
}

// Voice, silence, voice, noise, twice over: around every change the output steps no more than
// it does inside the steady voice.
TEST (EngineRobustness, VoicedUnvoicedBoundariesDoNotClick)
{
    const double rate = 44100.0;
    const size_t part = (size_t)(0.25 * rate);
    VowelTone tone;
    tone.amplitude = 0.5f;
    const auto voice = tone.render (rate, (int)part);
    const auto noise = whiteNoise (3u, 0.02f, (int)part);
    std::vector<float> signal;
    for (int round = 0; round < 2; ++round)
    {
        signal.insert (signal.end(), voice.begin(), voice.end());
        signal.insert (signal.end(), part, 0.0f);
        signal.insert (signal.end(), voice.begin(), voice.end());
        signal.insert (signal.end(), noise.begin(), noise.end());
    }
    for (const auto& settings : busyModes)
    {
        VoiceEngine engine;
        const auto latency = (size_t)engine.prepare (rate, 1);
        std::vector<float> out = signal;
        for (size_t start = 0; start < out.size(); start += 256)
        {
            float* channel[] = {out.data() + start};
            engine.process (channel, 1, (int)std::min ((size_t)256, out.size() - start), settings);
        }
        float steady = 0.0f, boundary = 0.0f;
        for (size_t p = 0; p + 1 < signal.size() / part; p += 2)
        {
            const size_t voiceStart = p * part + latency;
            steady =
                std::max (steady, largestStep (out, voiceStart + part / 3, voiceStart + part - part / 5));
            boundary = std::max (boundary, largestStep (out, voiceStart - part / 5, voiceStart + part / 3));
            boundary = std::max (
                boundary, largestStep (out, voiceStart + part - part / 5, voiceStart + part + part / 3));
        }
        EXPECT_LE (boundary, 1.2f * steady) << "mode " << settings.mode << " pitch " << settings.pitch;
    }
}

TEST (EngineRobustness, EveryRateFromEightToOneNinetyTwoKilohertzPreparesAndProcesses)
{
    for (double rate :
         {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        VowelTone tone;
        tone.f0 = 180.0;
        VoiceEngine engine;
        const int latency = engine.prepare (rate, 2);
        EXPECT_NEAR (latency * 1000.0 / rate, 46.5, 1.0) << rate;
        const auto out = processStereo (engine, tone.render (rate, (int)(0.3 * rate)),
                                        voiceSettingsFor (VoiceMode::shift, 7.0f, 4.0f));
        const float peak = peakOf (out);
        EXPECT_TRUE (std::isfinite (peak)) << rate;
        EXPECT_GT (peak, 0.01f) << rate;
        EXPECT_LE (peak, 2.0f) << rate;
    }
}

TEST (EngineRobustness, RatesOutsideTheRangeAreClampedInsteadOfBreakingTheBuffers)
{
    const struct
    {
        double given;
        double used;
    } cases[] = {{0.0, 8000.0}, {-44100.0, 8000.0}, {NAN, 8000.0}, {1e9, 768000.0}};
    for (const auto& c : cases)
    {
        VoiceEngine engine;
        engine.prepare (c.given, 2);
        EXPECT_EQ (engine.getSampleRate(), c.used) << c.given;
        const auto out = processStereo (engine, VowelTone{}.render (c.used, 4000),
                                        voiceSettingsFor (VoiceMode::shift, 5.0f, 0.0f));
        EXPECT_TRUE (std::isfinite (peakOf (out))) << c.given;
    }
}

// After a high note the period is short, so unvoiced grains reach far ahead; they must still
// read only input that has arrived, never what the ring held a cycle earlier.
TEST (EngineRobustness, SilenceAfterAHighNoteStaysSilent)
{
    const double rate = 44100.0;
    VowelTone tone;
    tone.f0 = 1000.0;
    tone.formants = {{2000.0, 500.0, 1.0}};
    auto signal = tone.render (rate, (int)(0.3 * rate));
    const size_t toneEnd = signal.size();
    signal.resize (signal.size() + (size_t)(0.3 * rate), 0.0f);

    VoiceEngine engine;
    const int latency = engine.prepare (rate, 2);
    const auto out = processStereo (engine, signal, voiceSettingsFor (VoiceMode::shift, 0.0f, 3.0f));
    // Output lags by the latency; allow the last grains of the tone to die away.
    EXPECT_EQ (peakOf (out, toneEnd + (size_t)latency + 2048), 0.0f);
}
// Marks, grains and targeting keep their state across blocks; with the formant at rest no
// block-start step differs, so any host block size gives the same samples.
TEST (EngineRobustness, OutputDoesNotDependOnTheHostBlockSize)
{
    const double rate = 44100.0;
    VowelTone tone;
    tone.vibratoCents = 50.0;
    tone.vibratoHz = 5.0;
    const auto signal = tone.render (rate, (int)(0.4 * rate));
    for (const auto& settings :
         {voiceSettingsFor (VoiceMode::shift, 7.0f, 0.0f), voiceSettingsFor (VoiceMode::robot, 3.0f, 0.0f),
          voiceSettingsFor (VoiceMode::snap, -5.0f, 0.0f)})
    {
        std::vector<float> reference;
        for (int blockSize : {512, 1, 64, 1000})
        {
            VoiceEngine engine;
            engine.prepare (rate, 2);
            const auto out = processStereo (engine, signal, settings, blockSize);
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ (out, reference) << "mode " << settings.mode << " block " << blockSize;
        }
    }
}
} // namespace
