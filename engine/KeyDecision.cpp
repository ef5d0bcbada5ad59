/*
 * Decides a musical key by correlating the twelve pitch-class totals with a major and a minor
 * profile on each of the twelve tonics and keeping the best match. The total time is tested first,
 * so too little singing returns before any key is scored. The winning correlation and the share of
 * the most-sung class then decide between a confident verdict and an unsure one, and each outcome
 * carries its own message.
 */
#include "engine/KeyDecision.h"

#include <cmath>

const std::array<const char*, 12> noteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                               "F#", "G",  "G#", "A",  "A#", "B"};

// Krumhansl-Kessler probe-tone profiles, each with its mean subtracted.
const std::array<float, 12> majorProfile = {2.8675f,    -1.2525f,   -0.0025003f, -1.1525f,
                                            0.8974998f, 0.6074998f, -0.9625003f, 1.7075f,
                                            -1.0925f,   0.1774998f, -1.1925f,    -0.6025002f};
const std::array<float, 12> minorProfile = {2.620833f,  -1.029166f,  -0.1891665f, 1.670834f,
                                            -1.109167f, -0.1791666f, -1.169167f,  1.040833f,
                                            0.2708335f, -1.019166f,  -0.3691666f, -0.5391665f};

namespace
{
// These must equal the sums of the squared entries of the two profiles above; changing a profile
// means recomputing its sum, or the correlations are scaled wrongly.
constexpr float majorSumOfSquares = 19.146223f;
constexpr float minorSumOfSquares = 16.007092f;
constexpr float minimumSeconds = 1.0f;
constexpr float confidentCorrelation = 0.8f;
constexpr float dominantShare = 0.5f;

const char* const notEnoughText = "NOT ENOUGH SINGING TO HEAR A KEY. PLAY A SUNG PART, THEN LISTEN";
const char* const unsureTail = ": NOT SURE OF THE KEY. SET KEY BY HAND, OR LISTEN TO A PART WITH MORE NOTES";

float correlate (const float* x, const std::array<float, 12>& profile, float sxx, float profileSquares)
{
    float sum = 0.0f;
    for (size_t j = 0; j < 12; ++j)
        sum += x[j] * profile[j];
    // Equal totals make sxx zero; the small term then gives 0 instead of 0/0.
    return sum / std::sqrt (sxx * profileSquares + 1e-12f);
}
} // namespace

KeyVerdict decideKey (const std::array<float, 12>& pitchClassMs)
{
    KeyVerdict verdict;

    float seconds = 0.0f;
    for (float ms : pitchClassMs)
        seconds += ms / 1000.0f;
    if (seconds < minimumSeconds)
    {
        verdict.message = notEnoughText;
        return verdict;
    }

    float mean = 0.0f;
    for (float ms : pitchClassMs)
        mean += ms / 12.0f;

    float best = -1.0e9f;
    for (int k = 0; k < 12; ++k)
    {
        float x[12];
        float sxx = 0.0f;
        for (int j = 0; j < 12; ++j)
        {
            // Rotates the totals so that x[0] is the candidate tonic: for k = 7, j = 0 reads G and
            // j = 5 wraps to C.
            x[j] = pitchClassMs[(size_t)((k + j) % 12)] - mean;
            sxx += x[j] * x[j];
        }

        const float major = correlate (x, majorProfile, sxx, majorSumOfSquares);
        // Strict comparison: on a tie the earlier candidate stays, so major beats minor on the
        // same tonic.
        if (major > best)
        {
            best = major;
            verdict.tonic = k;
            verdict.major = true;
        }
        const float minor = correlate (x, minorProfile, sxx, minorSumOfSquares);
        if (minor > best)
        {
            best = minor;
            verdict.tonic = k;
            verdict.major = false;
        }
    }
    verdict.correlation = best;

    for (int i = 1; i < 12; ++i)
        if (pitchClassMs[(size_t)i] > pitchClassMs[(size_t)verdict.dominant])
            verdict.dominant = i;

    // One note held for 1.6 of 3 seconds has a share of 0.53 and is unsure however well it
    // correlates.
    if (best < confidentCorrelation ||
        pitchClassMs[(size_t)verdict.dominant] / (seconds * 1000.0f) > dominantShare)
    {
        verdict.kind = KeyVerdict::Kind::unsure;
        verdict.message = std::string ("MOSTLY ") + noteNames[(size_t)verdict.dominant] + unsureTail;
        return verdict;
    }

    verdict.kind = KeyVerdict::Kind::confident;
    verdict.message =
        std::string ("HEARD ") + noteNames[(size_t)verdict.tonic] + (verdict.major ? " MAJOR" : " MINOR");
    return verdict;
}
