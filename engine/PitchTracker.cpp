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
// A weak hop's reading moves the period by at most this many semitones.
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
    if (!hop.voiced && unvoicedRun == 0 && voicedRun >= presentVoiceHops && clarity > stayVoicedClarity)
        holdWeakHop (hop, lag);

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

// A weak hop keeps the voice but not a reading far from its period: the key maximum a rough or
// breaking period shows is often a formant's, and two such hops in a row would pass for a jump.
void PitchTracker::holdWeakHop (TrackedHop& hop, float& lag) const noexcept
{
    hop.voiced = true;
    if (std::fabs (12.0 * std::log2 ((double)lag / period)) > weakHopSemitones)
        lag = (float)period;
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
