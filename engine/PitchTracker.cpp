#include "engine/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A change of more than this many semitones between hops is held back once as a likely
// octave error; a second hop within confirmSemitones of it accepts the jump.
constexpr float jumpSemitones = 4.0f;
constexpr float confirmSemitones = 1.0f;
// A voice present for presentVoiceHops stays voiced down to this clarity: its weaker periods, in
// a rough or low voice, would otherwise break it into pieces. Lower, it runs on into the
// consonants; sooner, one misread hop (a click) would hold itself.
constexpr float stayVoicedClarity = 0.4f;
constexpr int presentVoiceHops = 3;
// A weak hop's key maximum is looked for this many semitones either side of the period.
constexpr double weakHopSemitones = 2.0;
// An unvoiced run this long counts as a long silence from the start.
constexpr int silentStartRun = 1000;

// The runs keep counting through long stretches, but stop short of overflowing.
void countUp (int& run) noexcept
{
    if (run < std::numeric_limits<int>::max())
        ++run;
}
} // namespace

void PitchTracker::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    minPeriod = voiceRange::minPeriod (sampleRate);
    maxPeriod = voiceRange::maxPeriod (sampleRate);
    detector.prepare (voiceRange::windowLength (sampleRate), voiceRange::minLag (sampleRate),
                      voiceRange::maxLag (sampleRate));

    period = std::floor (sampleRate / 200.0 + 0.5);
    lastNote = 0.0f;
    pendingJumpNote = 0.0f;
    jumpPending = false;
    voicedRun = 0;
    unvoicedRun = silentStartRun;
    onset = false;
    heldVoiceEnded = false;
}

TrackedHop PitchTracker::track (const float* window)
{
    TrackedHop hop;
    float lag = 0.0f;
    float clarity = 0.0f;
    hop.voiced = detector.detect (window, lag, clarity);
    if (!hop.voiced && unvoicedRun == 0 && voicedRun >= presentVoiceHops)
        hop.voiced = keepsPresentVoice (lag);

    if (hop.voiced)
    {
        hop.note = noteForLag (lag);
        guardJump (hop.note, lag);
        countVoicedHop (hop, lag);
    }
    else
    {
        countUnvoicedHop (hop);
    }
    return hop;
}

// A present voice stays voiced through a weak hop that still shows a key maximum near its period,
// and takes that maximum's lag: the detector's own choice in a rough or breaking period is often
// a formant's, and two such hops in a row would pass for a jump.
bool PitchTracker::keepsPresentVoice (float& lag) const noexcept
{
    float nearLag = 0.0f, nearClarity = 0.0f;
    if (!detector.keyMaximumNear (period, weakHopSemitones, nearLag, nearClarity) ||
        nearClarity <= stayVoicedClarity)
        return false;
    lag = nearLag;
    return true;
}

float PitchTracker::noteForLag (float lag) const noexcept
{
    return 12.0f * std::log2 ((float)sampleRate / lag / 440.0f) + 69.0f;
}

void PitchTracker::guardJump (float& note, float& lag) noexcept
{
    if (voicedRun >= 1 && std::fabs (note - lastNote) > jumpSemitones)
    {
        if (jumpPending && std::fabs (note - pendingJumpNote) < confirmSemitones)
        {
            jumpPending = false;
            return;
        }
        pendingJumpNote = note;
        jumpPending = true;
        lag = (float)period;
        note = lastNote;
        return;
    }
    jumpPending = false;
}

void PitchTracker::countUnvoicedHop (TrackedHop& hop) noexcept
{
    countUp (unvoicedRun);
    voicedRun = 0;
    jumpPending = false;
    if (unvoicedRun > shortGapHops)
    {
        hop.longSilence = true;
        period = std::floor (period + 0.5);
    }
}

void PitchTracker::countVoicedHop (TrackedHop& hop, float lag) noexcept
{
    if (unvoicedRun > shortGapHops)
        hop.restartTargeting = true;
    // Through a gap the voice was held, the marks stayed locked to it: only a voice that was
    // let go starts afresh.
    if (!isVoiceHeld())
        onset = true;
    heldVoiceEnded = false;
    countUp (voicedRun);
    lastNote = hop.note;
    unvoicedRun = 0;
    period = std::clamp ((double)lag, minPeriod, maxPeriod);
}
