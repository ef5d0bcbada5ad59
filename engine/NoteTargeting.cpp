#include "engine/NoteTargeting.h"

#include "engine/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float glideMs = 20.0f;
constexpr float shiftLandTolerance = 0.001f;
constexpr double formantLandTolerance = 1e-5;
constexpr float snapHysteresis = 0.15f;
constexpr float robotBaseNote = 72.0f;
constexpr float robotOctaveLeeway = 11.5f;
constexpr float robotLowestNote = 36.0f;
constexpr float robotHighestNote = 96.0f;
// ROBOT follows a change of octave at once but keeps it only once it has lasted this long: a
// misreading of a few hops must not leave the robot an octave away for the rest of the phrase.
constexpr float robotSettleMs = 60.0f;
// After a gap, a reading this far from the last targeted note moves ROBOT and SNAP only once
// confirmHops hops in a row agree on it within confirmSemitones: the tracker reports a misreading
// there on the first hop and, holding the return as a jump, on the next one too.
constexpr float jumpSemitones = 4.0f;
constexpr float confirmSemitones = 1.0f;
constexpr int confirmHops = 3;
double clampOctave (double ratio)
{
    return std::min (2.0, std::max (0.5, ratio));
}
} // namespace

double NoteTargeting::SemitoneRatio::of (float newSemitones) noexcept
{
    if (!(newSemitones == semitones))
    {
        semitones = newSemitones;
        ratio = std::pow (2.0, (double)newSemitones / 12.0);
    }
    return ratio;
}

int nearestScaleNote (float x, int key, uint32_t mask) noexcept
{
    const int centre = (int)std::floor ((double)x + 0.5);
    int best = centre;
    float bestDistance = 1e9f;
    // Six semitones either way cover every pitch class, so a mask with any of its low twelve bits
    // set always yields a note.
    for (int offset = -6; offset <= 6; ++offset)
    {
        const int note = centre + offset;
        // The second modulo keeps the bit index in 0 to 11 when note is below key: 2 - 5 = -3
        // becomes 9.
        const int pitchClass = ((note - key) % 12 + 12) % 12;
        const float distance = std::fabs ((float)note - x);
        if ((mask >> pitchClass & 1u) != 0 && distance < bestDistance)
        {
            best = note;
            bestDistance = distance;
        }
    }
    return best;
}

void NoteTargeting::prepare (float hopMs) noexcept
{
    glideStep = 1.0f - std::exp (-hopMs / glideMs);
    robotSettleHops = std::max (1, (int)std::ceil (robotSettleMs / hopMs));
    shiftSemitones = 0.0f;
    targetNote = -1;
    robotNote = -1.0f;
    settledRobotNote = -1.0f;
    robotMoveHops = 0;
    targetedNote = 0.0f;
    pendingHops = 0;
    pitchRatio = 1.0;
    formantRatio = 1.0;
    formantTarget = 1.0;
}

void NoteTargeting::restart (VoiceMode mode) noexcept
{
    targetNote = -1;
    robotNote = -1.0f;
    settledRobotNote = -1.0f;
    robotMoveHops = 0;
    targetedNote = 0.0f;
    pendingHops = 0;
    if (mode == VoiceMode::robot || mode == VoiceMode::snap)
        shiftSemitones = 0.0f;
}

void NoteTargeting::targetVoicedHop (float x, const VoiceSettings& settings, bool afterGap) noexcept
{
    const float pitch = clampToRange (Parameter::pitch, settings.pitch);
    if (settings.mode != VoiceMode::robot && settings.mode != VoiceMode::snap)
    {
        targetedNote = x;
        pendingHops = 0;
        glideShift (pitch);
        setPitchRatioFromShift();
        return;
    }
    // An unconfirmed reading keeps the shift and ratio, as a gap hop does.
    if (holdsUnconfirmedJump (x, afterGap))
        return;
    targetedNote = x;
    if (settings.mode == VoiceMode::robot)
        targetRobot (x, pitch);
    else
        targetSnap (x, pitch, settings);
    setPitchRatioFromShift();
}

bool NoteTargeting::holdsUnconfirmedJump (float x, bool afterGap) noexcept
{
    const bool far = targetedNote > 0.0f && std::fabs (x - targetedNote) > jumpSemitones;
    if (!far)
    {
        pendingHops = 0;
        return false;
    }
    if (pendingHops > 0 && std::fabs (x - pendingNote) < confirmSemitones)
    {
        if (++pendingHops < confirmHops)
            return true;
        pendingHops = 0;
        return false;
    }
    if (!afterGap && pendingHops == 0)
        return false; // within a voiced run the tracker has confirmed the jump already
    pendingNote = x;
    pendingHops = 1;
    return true;
}

void NoteTargeting::targetSilentHop (const VoiceSettings& settings) noexcept
{
    if (settings.mode == VoiceMode::robot || settings.mode == VoiceMode::snap)
    {
        // Only the shift and ratio rest here; the chosen notes stay until restart.
        shiftSemitones = 0.0f;
        pitchRatio = 1.0;
        return;
    }
    glideShift (clampToRange (Parameter::pitch, settings.pitch));
    setPitchRatioFromShift();
}

void NoteTargeting::updateFormant (const VoiceSettings& settings) noexcept
{
    const double link = settings.link ? pitchRatio : 1.0;
    formantTarget =
        clampOctave (formantSettingRatio.of (clampToRange (Parameter::formant, settings.formant)) * link);
    formantRatio = (formantTarget - formantRatio) * (double)glideStep + formantRatio;
    if (std::fabs (formantTarget - formantRatio) < formantLandTolerance)
        formantRatio = formantTarget;
}

void NoteTargeting::targetRobot (float x, float pitch) noexcept
{
    const float base = pitch + robotBaseNote;
    // The octave is chosen freely at a phrase start; later moves stay within the robot's range.
    if (settledRobotNote < 0.0f)
        settledRobotNote = std::round ((x - base) / 12.0f) * 12.0f + base;
    robotNote = settledRobotNote;
    while (x - robotNote > robotOctaveLeeway && robotNote + 12.0f <= robotHighestNote)
        robotNote += 12.0f;
    while (robotNote - x > robotOctaveLeeway && robotNote - 12.0f >= robotLowestNote)
        robotNote -= 12.0f;
    // A robot note off the base's pitch class means the PITCH knob has moved.
    robotNote = alignToBase (robotNote, base);
    settledRobotNote = alignToBase (settledRobotNote, base);
    if (robotNote == settledRobotNote)
        robotMoveHops = 0;
    else if (++robotMoveHops >= robotSettleHops)
    {
        settledRobotNote = robotNote;
        robotMoveHops = 0;
    }
    targetNote = (int)std::floor ((double)robotNote + 0.5);
    shiftSemitones = robotNote - x;
}

float NoteTargeting::alignToBase (float note, float base) noexcept
{
    if (std::fabs (std::fmod (note - base, 12.0f)) > 0.001f)
        return std::round ((note - base) / 12.0f) * 12.0f + base;
    return note;
}

void NoteTargeting::targetSnap (float x, float pitch, const VoiceSettings& settings) noexcept
{
    const int scale = std::min (2, std::max (0, (int)settings.scale));
    const int candidate = nearestScaleNote (x, settings.key, scaleMasks[(size_t)scale]);
    if (targetNote < 0)
        targetNote = candidate;
    else if (candidate != targetNote &&
             std::fabs (x - (float)candidate) + snapHysteresis < std::fabs (x - (float)targetNote))
        targetNote = candidate;
    // Pitch is added after snapping, so it transposes the result and targetNote does not include
    // it.
    shiftSemitones = ((float)targetNote - x) + pitch;
}

void NoteTargeting::glideShift (float pitch) noexcept
{
    shiftSemitones = (pitch - shiftSemitones) * glideStep + shiftSemitones;
    // The glide only approaches its target by fractions; landing makes it exact.
    if (std::fabs (pitch - shiftSemitones) < shiftLandTolerance)
        shiftSemitones = pitch;
}

// Within one octave even when SNAP or ROBOT ask for more; the grain lengths rely on it.
void NoteTargeting::setPitchRatioFromShift() noexcept
{
    pitchRatio = clampOctave (shiftRatio.of (shiftSemitones));
}
