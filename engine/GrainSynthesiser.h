#pragma once

#include "engine/PitchMarker.h"

#include <cstdint>

// The rings a grain reads from and adds into, one ring of `ringSize` floats per channel.
struct GrainRings
{
    const float* input = nullptr;
    const float* filtered = nullptr;
    float* output = nullptr;
    int64_t ringSize = 0;
    int channels = 0;
};

// What a grain needs from the tracker and targeting on the current sample.
struct GrainRequest
{
    int64_t writePos = 0;
    double period = 0.0;
    double pitchRatio = 1.0;
    double formantRatio = 1.0;
    bool pitchSynchronous = false;
};

// Lays Hann-windowed grains, two analysis periods long and centred on the best-matching pitch
// mark, into the output ring at the synthesis clock. The spacing sets the pitch; reading each
// grain faster or slower sets the formants. Without a voice it lays 12 ms grains at the input's
// own time, jittered when the formant moves so their overlap does not ring.
class GrainSynthesiser
{
public:
    // Restarts the synthesis clock; the jitter sequence runs on across prepares.
    void prepare (double sampleRate, int extraDelay, int grainLatency) noexcept;

    double getSynthTime() const noexcept { return synthTime; }

    void synthesiseGrain (const GrainRings& rings, const PitchMarker& marker,
                          const GrainRequest& request) noexcept;

private:
    struct MarkChoice
    {
        bool chosen = false;
        double position = 0.0;
    };

    MarkChoice chooseMark (const PitchMarker& marker, double target, double limit, double period) noexcept;
    double nextJitter() noexcept;
    void addGrain (const GrainRings& rings, int64_t writePos, double centre, double halfLength,
                   double readCentre, double readRate, double amplitude) const noexcept;

    double sampleRate = 44100.0;
    int extraDelay = 0;
    int grainLatency = 0;
    double synthTime = 0.0;
    int64_t lastUsedMark = -1;
    uint32_t noiseSeed = 12345u;
    // The processor has 256-bit vectors for placing a grain's samples.
    bool wide = false;
};
