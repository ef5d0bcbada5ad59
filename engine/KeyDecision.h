#pragma once

#include <array>
#include <string>

// The verdict of LISTEN from the twelve pitch-class totals (milliseconds of voiced singing,
// index 0 = C). A pure function so that the processor's timer and the offline renderer agree.
struct KeyVerdict
{
    enum class Kind
    {
        notEnoughSinging,
        unsure,
        confident
    };

    Kind kind = Kind::notEnoughSinging;
    int tonic = 0;     // best key, 0 = C
    bool major = true; // best scale
    float correlation = 0.0f;
    int dominant = 0; // most-sung pitch class
    std::string message;
};

extern const std::array<const char*, 12> noteNames;
extern const std::array<float, 12> majorProfile;
extern const std::array<float, 12> minorProfile;

KeyVerdict decideKey (const std::array<float, 12>& pitchClassMs);
