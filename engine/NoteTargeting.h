#pragma once

#include "engine/VoiceSettings.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// Pitch-class masks indexed by the engine scale code; bit i is the note i semitones above the key.
constexpr std::array<uint32_t, 3> scaleMasks{
    4095u, // chromatic
    2741u, // major: 0 2 4 5 7 9 11
    1453u, // natural minor: 0 2 3 5 7 8 10
};

// The scale note nearest x; the lower note wins a tie, and an empty mask gives the rounded note.
int nearestScaleNote (float x, int key, uint32_t mask) noexcept;

// Turns the mode, the knobs and the sung note into the shift in semitones and the pitch and
// formant ratios of the grain synthesiser, once per analysis hop.
class NoteTargeting
{
public:
    // Clears every target; `hopMs` fixes the per-hop step of the 20 ms glides.
    void prepare (float hopMs) noexcept;

    // A voiced hop after a long silence: SNAP and ROBOT choose afresh.
    void restart (VoiceMode mode) noexcept;

    // Chooses the shift for the sung note x and sets the pitch ratio from it. `afterGap` marks the
    // first voiced hop after unvoiced ones, where the tracker's jump guard does not look.
    void targetVoicedHop (float x, const VoiceSettings& settings, bool afterGap = false) noexcept;

    // Long silence: SHIFT keeps gliding so the knob still acts in pauses; the others rest at 0.
    void targetSilentHop (const VoiceSettings& settings) noexcept;

    // Every hop, last: glides the formant ratio, following the pitch ratio when LINK is on.
    void updateFormant (const VoiceSettings& settings) noexcept;

    float getShiftSemitones() const noexcept { return shiftSemitones; }
    // The note the current shift was chosen for: the sung note, or while a reading after a gap
    // waits for confirmation, the note before it.
    float getTargetedNote() const noexcept { return targetedNote; }
    int getTargetNote() const noexcept { return targetNote; }
    float getRobotNote() const noexcept { return robotNote; }
    double getPitchRatio() const noexcept { return pitchRatio; }
    double getFormantRatio() const noexcept { return formantRatio; }
    // Where the formant ratio is gliding to.
    double getFormantTarget() const noexcept { return formantTarget; }

private:
    // 2^(semitones / 12), computed again only when the semitones change: the shift and the formant
    // setting hold still for most hops.
    struct SemitoneRatio
    {
        float semitones = std::numeric_limits<float>::quiet_NaN();
        double ratio = 1.0;

        double of (float newSemitones) noexcept;
    };

    bool holdsUnconfirmedJump (float x, bool afterGap) noexcept;
    void targetRobot (float x, float pitch) noexcept;
    static float alignToBase (float note, float base) noexcept;
    void targetSnap (float x, float pitch, const VoiceSettings& settings) noexcept;
    void glideShift (float pitch) noexcept;
    void setPitchRatioFromShift() noexcept;

    float glideStep = 0.0f;
    float shiftSemitones = 0.0f;
    int targetNote = -1;
    float robotNote = -1.0f; // the note put out on the current hop
    // The octave ROBOT returns to; a move away from it becomes it after robotSettleHops hops.
    float settledRobotNote = -1.0f;
    int robotMoveHops = 0;
    int robotSettleHops = 1;
    // ROBOT and SNAP: the last note they targeted, and a far reading after a gap not yet confirmed.
    float targetedNote = 0.0f;
    float pendingNote = 0.0f;
    int pendingHops = 0;
    double pitchRatio = 1.0;
    double formantRatio = 1.0;
    double formantTarget = 1.0;
    SemitoneRatio shiftRatio, formantSettingRatio;
};
