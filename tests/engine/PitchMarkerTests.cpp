#include "VoiceSignals.h"
#include "engine/PitchMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voiceSignals;

namespace
{
// Feeds `signal` sample by sample into a ring and places marks as the engine does: unvoiced
// ticking before `voicedFrom`, a voiced search with the onset flag from there on.
std::vector<double> marksFor (PitchMarker& marker, const std::vector<float>& signal, double period,
                              int64_t voicedFrom)
{
    bool onset = true;
    const int64_t ringSize = 1 << 14;
    std::vector<float> ring ((size_t)ringSize, 0.0f);
    std::vector<double> marks;
    for (int64_t pos = 0; pos < (int64_t)signal.size(); ++pos)
    {
        ring[(size_t)(pos & (ringSize - 1))] = signal[(size_t)pos];
        const int64_t before = marker.getMarkCount();
        if (marker.placeMarks (ring.data(), ringSize - 1, pos, period, pos >= voicedFrom, onset))
            onset = false;
        for (int64_t k = before; k < marker.getMarkCount(); ++k)
            marks.push_back (marker.getMark (k));
    }
    return marks;
}

TEST (PitchMarker, UnvoicedMarksTickAtTheRoundedPeriodFromZero)
{
    PitchMarker marker;
    marker.prepare (44100.0, 538.0, 221.0);
    const auto marks = marksFor (marker, std::vector<float> (1000, 0.3f), 221.0, 1000);
    EXPECT_EQ (marks, (std::vector<double>{0.0, 221.0, 442.0, 663.0, 884.0}));
}

TEST (PitchMarker, VoicedSearchOverSilenceTakesTheStartOfTheRange)
{
    PitchMarker marker;
    marker.prepare (44100.0, 538.0, 200.0);
    const auto marks = marksFor (marker, std::vector<float> (400, 0.0f), 200.0, 0);
    ASSERT_FALSE (marks.empty());
    EXPECT_EQ (marks[0], -100.0) << "onset widens the search to half a period either side";
}

struct LockCase
{
    double sampleRate;
    double period;
};

// A steady voice, its onset found once the search range lies inside it: from then on the marks
// advance by the period on average, each within half a sample of it.
TEST (PitchMarker, VoicedMarksLockOnePeriodApartAtEveryRate)
{
    const LockCase cases[] = {
        {44100.0, 200.0}, {44100.0, 123.4}, {48000.0, 436.0}, {96000.0, 401.7}, {192000.0, 871.3}};
    for (const auto& c : cases)
    {
        VowelTone tone;
        tone.f0 = c.sampleRate / c.period;
        PitchMarker marker;
        marker.prepare (c.sampleRate, std::ceil (c.sampleRate / 82.0), c.period);
        const auto marks = marksFor (marker, tone.render (c.sampleRate, (int)(c.period * 14)), c.period,
                                     (int64_t)(2 * c.period));
        ASSERT_GE (marks.size(), 10u) << c.sampleRate;
        for (size_t k = 3; k < marks.size(); ++k)
            EXPECT_NEAR (marks[k] - marks[k - 1], c.period, 0.5) << c.sampleRate << " mark " << k;
        const double mean = (marks.back() - marks[2]) / (double)(marks.size() - 3);
        EXPECT_NEAR (mean, c.period, 0.05) << c.sampleRate;
    }
}

TEST (PitchMarker, OnlyAVoicedSearchConsumesTheOnset)
{
    const int64_t mask = 1023;
    std::vector<float> ring (1024, 0.0f);
    PitchMarker marker;
    marker.prepare (44100.0, 538.0, 200.0);
    EXPECT_FALSE (marker.placeMarks (ring.data(), mask, 500, 200.0, false, true));
    EXPECT_FALSE (marker.placeMarks (ring.data(), mask, 700, 200.0, true, false));
    EXPECT_TRUE (marker.placeMarks (ring.data(), mask, 1000, 200.0, true, true));
}
} // namespace
