#pragma once

#include "engine/AntiAliasLowpass.h"
#include "engine/GrainSynthesiser.h"
#include "engine/KeyListener.h"
#include "engine/NoteTargeting.h"
#include "engine/PitchMarker.h"
#include "engine/PitchTracker.h"
#include "engine/VoiceRange.h"
#include "engine/VoiceSettings.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The real-time signal path: pitch tracking, note targeting and pitch-synchronous grain
// synthesis, followed by the bypass crossfade, drive, mix and output gain. Owned by value by
// the processor; `prepare` and `process` run on the audio thread and never at the same time.
class VoiceEngine
{
public:
    // Channels beyond this share the last slot's filter states; the lowpass keeps as many slots.
    static constexpr int maxStateSlots = AntiAliasLowpass::numSlots;

    // The rates prepare works at. A host's rate outside them (0 from a half-configured host, or
    // absurdly high) would size the buffers to nothing or to gigabytes; it is clamped like any
    // other out-of-range value.
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;

    VoiceEngine();

    // Sizes every buffer for the rate and resets all state; returns the latency in samples.
    int prepare (double newSampleRate, int channelCount);

    // Works in place on the first min(channelCount, prepared channels) channels.
    void process (float* const* channels, int channelCount, int numSamples, const VoiceSettings& settings);

    double getSampleRate() const noexcept { return sampleRate; }
    int getLatencySamples() const noexcept { return latencySamples; }
    int getNumChannels() const noexcept { return numChannels; }
    int getHopSize() const noexcept { return hopSize; }
    int getWindowLength() const noexcept { return windowLength; }
    float getWetAmount() const noexcept { return wetAmount; }

    // Bytes held by the buffers sized in prepare.
    size_t getBufferBytes() const noexcept;

    // With `always`, the formant low-pass runs on every sample, also while no grain can read its
    // output: the reference its history, rebuilt when a grain first needs it, is measured against.
    void runLowpassAlways (bool always) noexcept { lowpassAlways = always; }

    // Live values for the window, written by exchange on every voiced hop.
    std::atomic<float> sungNote{0.0f};
    std::atomic<float> outputNote{0.0f};
    std::atomic<bool> pitchPresent{false};

    KeyListener listener;

private:
    // The tanh stage's constants for one drive amount.
    struct DriveShape
    {
        float norm = 1.0f;
        float preGain = 1.0f;
        float bias = 0.0f;
        float biasOut = 0.0f;
    };

    // The input goes into the rings up to this many samples ahead of writePos: marks and grains
    // never read beyond writePos, and the rings keep far more history than any read reaches back.
    // A whole hop at 44.1 kHz, so that a run's fixed costs (the low-pass wavefront's filling and
    // emptying, the smoothers' rows, the ring copies' set-up) come once a hop.
    static constexpr int longestRun = 128;

    struct BlockTargets
    {
        float mix = 1.0f;
        float gain = 1.0f;
        float drive = 0.0f;
        float smoothing = 0.0f;
        DriveShape driveShape;
        float dcPole = 0.0f;
        bool neutral = true;
    };

    // The smoothers' values at each sample of a run.
    struct SmootherRows
    {
        float wet[longestRun], mix[longestRun], gain[longestRun], fade[longestRun];
        DriveShape shape[longestRun];
    };

    void computeConfiguration (double newSampleRate, int channelCount);
    static DriveShape shapeForDrive (float d) noexcept;
    BlockTargets startBlock (const VoiceSettings& settings);
    void advanceSmoothers (const BlockTargets& targets) noexcept;
    int idleSamples (int limit) const noexcept;
    double grainDue() const noexcept;
    void settleLowpass() noexcept;
    // Starts or stops the low-pass for the formant ratio just set.
    void followLowpassNeed() noexcept;
    void startLowpass() noexcept;
    void storeInput (float* const* channels, int channelCount, int from, int count) noexcept;
    void runAnalysisHop (const VoiceSettings& settings) noexcept;
    void publishVoicedHop (float note) noexcept;
    // Once writePos reaches markDue: the marks due, then the next reach.
    void placeMarks() noexcept;
    void updateMarkDue() noexcept;
    // Ends the tracker's hold on the voice through a gap when the newest mark shows it gone.
    void followHeldVoice() noexcept;
    void synthesiseGrain (int channelCount) noexcept;
    // Advances the smoothers and writes `count` samples from `runStart` on.
    void writeOutput (float* const* channels, int channelCount, int from, int count, int64_t runStart,
                      const BlockTargets& targets) noexcept;
    // The drive's 10 Hz DC blocker: its last input and output.
    struct DcBlocker
    {
        float x1 = 0.0f, y1 = 0.0f;
    };

    static float mixDrivenOutput (float dry, float wet, DcBlocker& dc, int k, const SmootherRows& rows,
                                  float dcPole) noexcept;
    static float applyDrive (float y, DcBlocker& dc, float dcPole, const DriveShape& shape,
                             float fade) noexcept;

    float* ring (std::vector<float>& rings, int channel) noexcept
    {
        return rings.data() + (size_t)channel * (size_t)ringSize;
    }

    // Configuration, fixed by prepare.
    double sampleRate = 44100.0;
    int numChannels = 2;
    double maxPeriod = voiceRange::constructedMaxPeriod;
    double minPeriod = voiceRange::constructedMinPeriod;
    int grainLatency = 0;
    int ringSize = 0;
    int64_t ringMask = 0;
    int hopSize = 128;
    int windowLength = 0;
    int extraDelay = 0;
    int latencySamples = 0;

    // Buffers, sized and zeroed by prepare.
    std::vector<float> inputRing;
    std::vector<float> filteredRing;
    std::vector<float> outputRing;
    // Sum of the processed channels' raw input: the mark placer's probe.
    std::vector<float> probeRing;
    std::vector<float> analysisBuffer;
    float dcX1[maxStateSlots] = {};
    float dcY1[maxStateSlots] = {};
    // Only grains that read faster than the input read the filtered ring: the low-pass runs while
    // the formant ratio is above 1, and through each redesign's crossfade.
    bool lowpassRunning = false;
    bool lowpassAlways = false;
    // The position after the newest sample in the input ring, and after the newest one the
    // low-pass filtered before it last rested.
    int64_t storedEnd = 0;
    int64_t filteredEnd = 0;
    // The high-pass on the detector's copy of the input.
    DcBlocker analysisDc;
    float analysisDcPole = 0.0f;

    // Counters.
    int64_t writePos = 0;
    int analysisPos = 0;
    int hopCounter = 0;

    // Smoothers.
    float wetAmount = 0.0f;
    float mixSmoothed = -1.0f;
    float gainSmoothed = 1.0f;
    // The drive amount the stage shapes with, and how far the stage is faded in: drive 0
    // bypasses it exactly, and leaving or reaching 0 crossfades instead of stepping.
    float driveSmoothed = 0.0f;
    float driveFade = 0.0f;
    DriveShape driveShape;

    // The smoothers' values for the run being written. Kept here rather than on the stack, where its
    // shapes' initialisers would fill two kilobytes on every run.
    SmootherRows rows;

    float hopMs = 0.0f;
    // The writePos from which the marker has work: its reach for the tracker's current state.
    double markDue = 0.0;
    // The energy of the period at the newest mark placed on a voiced hop.
    double voicedMarkEnergy = 0.0;

    // The tracker owns the period, targeting the ratios, the synthesiser the synthesis clock.
    AntiAliasLowpass lowpass;
    PitchTracker tracker;
    NoteTargeting targeting;
    PitchMarker marker;
    GrainSynthesiser synthesiser;
};
