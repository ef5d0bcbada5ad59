#pragma once

#include "engine/PitchDetector.h"
#include "engine/VoiceRange.h"

// The outcome of one analysis hop, for targeting, key listening and the live values.
struct TrackedHop
{
    bool voiced = false;           // the hop counts as voiced (a held jump is voiced)
    float note = 0.0f;             // tracked note, float MIDI; 0 when unvoiced
    bool restartTargeting = false; // voiced hop after 9 or more unvoiced hops
    bool longSilence = false;      // unvoiced hop with the unvoiced run now above 8
};

// Turns each hop's detection into a tracked note: holds implausible jumps for one hop, counts
// voiced and unvoiced runs, raises the onset flag for the mark placer and keeps the analysis
// period within the detector's range.
class PitchTracker
{
public:
    // Sizes the detector for the rate and starts in the long-silence state.
    void prepare (double sampleRate);

    // Detects and tracks one window of getWindowLength() samples, oldest first. Does not allocate.
    TrackedHop track (const float* window);

    double getPeriod() const noexcept { return period; }
    int getVoicedRun() const noexcept { return voicedRun; }
    int getUnvoicedRun() const noexcept { return unvoicedRun; }
    // The voice counts as present for the marks and grains on voiced hops and through a gap of
    // up to heldGapHops in the detection, unless the voice is seen to end.
    bool isVoiceHeld() const noexcept
    {
        return unvoicedRun == 0 || (unvoicedRun <= heldGapHops && !heldVoiceEnded);
    }
    // The waveform no longer repeats: the gap is the voice's end, not a dropout.
    void endHeldVoice() noexcept { heldVoiceEnded = unvoicedRun > 0; }
    bool hasOnset() const noexcept { return onset; }
    void clearOnset() noexcept { onset = false; }
    int getWindowLength() const noexcept { return detector.getWindowLength(); }
    double getMinPeriod() const noexcept { return minPeriod; }
    double getMaxPeriod() const noexcept { return maxPeriod; }
    float getHopMs (int hopSize) const noexcept { return (float)hopSize * 1000.0f / (float)sampleRate; }
    size_t getBufferBytes() const noexcept { return detector.getBufferBytes(); }

    // Gaps up to this many hops (consonants, breaths, the detector's dropouts) keep the note;
    // one more is a silence.
    static constexpr int shortGapHops = 8;
    // The detector's dropouts inside a vowel last a few hops; holding the voice longer lays
    // pitched grains over the consonants and fading ends that follow a vowel.
    static constexpr int heldGapHops = 4;

private:
    bool keepsPresentVoice (float& lag) const noexcept;
    float noteForLag (float lag) const noexcept;
    void guardJump (float& note, float& lag) noexcept;
    void countUnvoicedHop (TrackedHop& hop) noexcept;
    void countVoicedHop (TrackedHop& hop, float lag) noexcept;

    PitchDetector detector;
    double sampleRate = 44100.0;
    // Until the first prepare the tracker holds the engine's construction defaults.
    double minPeriod = voiceRange::constructedMinPeriod;
    double maxPeriod = voiceRange::constructedMaxPeriod;

    double period = 220.0;
    float lastNote = 0.0f;
    float pendingJumpNote = 0.0f;
    bool jumpPending = false;
    int voicedRun = 0;
    int unvoicedRun = 1000;
    bool onset = false;
    bool heldVoiceEnded = false;
};
