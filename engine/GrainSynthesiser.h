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

// For each sample of a stretch, its window weight times the cosine and the sine of the output's
// fundamental less those of the fundamental it reads, both in phase at the grain's centre.
struct FundamentalStretch
{
    float cosine[GrainStretch::length];
    float sine[GrainStretch::length];
};

// The cosine and sine parts of a grain's first two harmonics, summed in running lanes.
struct HarmonicLanes
{
    static constexpr int count = 8;

    float cosine1[count] = {}, sine1[count] = {}, cosine2[count] = {}, sine2[count] = {};
};

// What a grain needs from the tracker and targeting on the current sample.
struct GrainRequest
{
    int64_t writePos = 0;
    double period = 0.0;
    double pitchRatio = 1.0;
    double formantRatio = 1.0;
    // Where the formant ratio glides to: with LINK, the pitch ratio itself.
    double formantTarget = 1.0;
    bool pitchSynchronous = false;
};

// Lays Hann-windowed grains, two analysis periods long and centred on the best-matching pitch
// mark, into the output ring at the synthesis clock. The spacing sets the pitch; reading each
// grain faster or slower sets the formants. A grain laid down closer than the period it reads has
// its fundamental moved onto the output's; one laid down much closer is also shorter, and its mean
// is removed. Without a voice it lays 12 ms grains at the input's own time, jittered when the
// formant moves so their overlap does not ring.
class GrainSynthesiser
{
public:
    // Restarts the synthesis clock and sizes the room for one grain; the jitter sequence runs on
    // across prepares.
    void prepare (double sampleRate, int extraDelay, int grainLatency);

    double getSynthTime() const noexcept { return synthTime; }
    // Half the length of an unvoiced grain before the formant ratio shortens or stretches it.
    double getUnvoicedReach() const noexcept;
    int64_t getLastUsedMark() const noexcept { return lastUsedMark; }
    size_t getBufferBytes() const noexcept
    {
        return wholeGrain.capacity() * sizeof (GrainStretch) +
               fundamentalMove.capacity() * sizeof (FundamentalStretch) +
               (probeCosine.capacity() + probeSine.capacity() + probeCosine2.capacity() +
                probeSine2.capacity() + readCosine.capacity() + readSine.capacity() + laidCosine.capacity() +
                laidSine.capacity()) *
                   sizeof (float);
    }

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

    // The input's fundamental around a read centre, as its cosine and sine parts, and the powers
    // of its first two harmonics.
    struct Fundamental
    {
        float cosine = 0.0f;
        float sine = 0.0f;
        float firstPower = 0.0f;
        float secondPower = 0.0f;
    };

    // The last read centre measured, its window over the input and the fundamental of the first
    // channels around it: grains laid closer than the period they read often read the same mark
    // in turn.
    struct FundamentalProbe
    {
        static constexpr int keptChannels = 8;

        bool valid = false;
        double readCentre = 0.0;
        const float* source = nullptr;
        int channels = 0;
        int64_t first = 0;
        int count = 0;
        double windowSum = 0.0;
        Fundamental channel[keptChannels];
    };

    void addGrain (const GrainRings& rings, const GrainPlacement& placement) const noexcept;
    void addGrainMovingFundamental (const GrainRings& rings, const GrainPlacement& placement, double period,
                                    double pitchRatio, bool removeMean) noexcept;
    void measureFundamentals (const GrainRings& rings, const float* source, double readCentre,
                              double period) noexcept;
    Fundamental measuredFundamental (const GrainRings& rings, int channel) const noexcept;
    double placeFundamentalProbe (double readCentre, double period, int64_t& first, int& count) noexcept;
    Fundamental fundamentalOf (const float* in, int64_t ringSize, int64_t first, int count,
                               double windowSum) const noexcept;
    static Fundamental fundamentalOf (const HarmonicLanes& lanes, double windowSum) noexcept;
    static Fundamental fundamentalFrom (float cosine1, float sine1, float cosine2, float sine2,
                                        double windowSum) noexcept;

    double sampleRate = 44100.0;
    int extraDelay = 0;
    int grainLatency = 0;
    double synthTime = 0.0;
    int64_t lastUsedMark = -1;
    uint32_t noiseSeed = 12345u;
    // The processor has 256-bit vectors for placing a grain's samples.
    bool wide = false;
    // A whole grain's window weights and read positions and its fundamental's move, for the grains
    // laid down closer than the period they read.
    std::vector<GrainStretch> wholeGrain;
    std::vector<FundamentalStretch> fundamentalMove;
    // The two-period Hann window times the cosine and the sine of the input's fundamental, and of its
    // second harmonic.
    std::vector<float> probeCosine, probeSine, probeCosine2, probeSine2;
    FundamentalProbe probe;
    // Oscillators over a whole grain at the fundamental it reads and at the output's.
    std::vector<float> readCosine, readSine, laidCosine, laidSine;
};
