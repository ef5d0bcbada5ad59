#pragma once

#include <algorithm>
#include <cmath>

// The range of voices the engine follows, 82 Hz to 1100 Hz, and the lengths it sets at a rate.
// The tracker measures with them and the engine sizes its rings and delays from them, so both
// read them here.
namespace voiceRange
{
constexpr double lowestHz = 82.0;
constexpr double highestHz = 1100.0;
// The analysis window holds this many periods of the lowest voice.
constexpr double windowPeriods = 2.4;

// Until the first prepare, the values of 44.1 kHz, rounded.
constexpr double constructedMinPeriod = 40.0;
constexpr double constructedMaxPeriod = 538.0;

inline double maxPeriod (double sampleRate)
{
    return std::ceil (sampleRate / lowestHz);
}

inline double minPeriod (double sampleRate)
{
    return sampleRate / highestHz;
}

inline int windowLength (double sampleRate)
{
    return (int)(sampleRate / lowestHz * windowPeriods);
}

// The detector's lag bounds: whole samples, and never below 2.
inline int minLag (double sampleRate)
{
    return std::max (2, (int)(sampleRate / highestHz));
}

inline int maxLag (double sampleRate)
{
    return (int)maxPeriod (sampleRate);
}
} // namespace voiceRange
