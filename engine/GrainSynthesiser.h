#pragma once

#include "engine/PitchMarker.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The rings a grain reads from and adds into, one ring of `ringSize` floats per channel.
struct GrainRings
{
    const float* input = nullptr;
    const float* filtered = nullptr;
    float* output = nullptr;
    int64_t ringSize = 0;
    int channels = 0;
};

// One stretch of a grain, placed as a whole: for each output sample its window weight (times the
// grain's amplitude), and the read position in the input, split into the sample D before it and
// the fraction beyond D.
struct GrainStretch
{
    // A multiple of four.
    static constexpr int length = 64;

    int count = 0;
    float weights[length];
    float fractions[length];
    int64_t bases[length];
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
// grain faster or slower sets the formants. A grain laid down much closer than the period it
// reads is shorter, and its mean is removed. Without a voice it lays 12 ms grains at the input's
// own time, jittered when the formant moves so their overlap does not ring.
class GrainSynthesiser
{
public:
    // Restarts the synthesis clock and sizes the room for one grain; the jitter sequence runs on
    // across prepares.
    void prepare (double sampleRate, int extraDelay, int grainLatency);

    double getSynthTime() const noexcept { return synthTime; }
    int64_t getLastUsedMark() const noexcept { return lastUsedMark; }
    size_t getBufferBytes() const noexcept { return wholeGrain.capacity() * sizeof (GrainStretch); }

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
    struct GrainPlacement
    {
        int64_t start = 0;
        int64_t last = 0;
        double centre = 0.0;
        double halfLength = 0.0;
        double readCentre = 0.0;
        double readRate = 1.0;
        float amplitude = 1.0f;
    };

    void addGrain (const GrainRings& rings, const GrainPlacement& placement) const noexcept;
    void addGrainWithoutMean (const GrainRings& rings, const GrainPlacement& placement) noexcept;

    double sampleRate = 44100.0;
    int extraDelay = 0;
    int grainLatency = 0;
    double synthTime = 0.0;
    int64_t lastUsedMark = -1;
    uint32_t noiseSeed = 12345u;
    // The processor has 256-bit vectors for placing a grain's samples.
    bool wide = false;
    // A whole grain's window weights and read positions, for the grains whose mean is removed.
    std::vector<GrainStretch> wholeGrain;
};
