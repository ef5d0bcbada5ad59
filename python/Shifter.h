#pragma once

#include "engine/KeyDecision.h"
#include "engine/SettingValues.h"
#include "engine/VoiceEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

// The engine as the Python module runs it, with no framework: a stream processed block by block,
// a whole recording rendered exactly as orvo-render renders a file, and LISTEN over a recording.
// Audio is planar: one pointer per channel.
class Shifter
{
public:
    Shifter (double sampleRate, int channels);

    // The nine settings; they apply from the next block on.
    SettingValues settings;

    int getLatencySamples() const noexcept { return engine->getLatencySamples(); }
    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return engine->getSampleRate(); }

    // Forgets everything heard: what follows is processed as by a new Shifter.
    void reset();

    // A block of the stream, in place; the output lags the input by the latency.
    void process (float* const* channels, int64_t numSamples) noexcept;

    // A whole recording from a fresh start, aligned with its input and as long: what orvo-render
    // writes for a file holding `input`. `output` may not overlap `input`.
    void render (const float* const* input, float* const* output, int64_t length);

    // LISTEN over the first six seconds of a recording, with these settings.
    KeyVerdict listen (const float* const* input, int64_t length);

private:
    double rate;
    int numChannels;
    std::unique_ptr<VoiceEngine> engine;
    std::vector<float> scratch;
    std::vector<float*> scratchChannels;

    void useScratch (int frames);
};
