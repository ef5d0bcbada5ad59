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

namespace
{
// Pulses every `period` samples from `first` on, wider than the energy window, on a ring as the
// engine keeps it.
std::vector<float> pulseRing (int64_t ringSize, double period, double first)
{
    std::vector<float> ring ((size_t)ringSize, 0.0f);
    for (double p = first; p + 61.0 < (double)ringSize; p += period)
        for (int k = -60; k <= 60; ++k)
            ring[(size_t)((int64_t)p + k)] += (float)std::exp (-0.5 * (k / 15.0) * (k / 15.0));
    return ring;
}

// Ticks through `until`, as through a silence between two words.
void tickUntil (PitchMarker& marker, const std::vector<float>& ring, int64_t until, double period)
{
    for (int64_t pos = 0; pos <= until; ++pos)
        marker.placeMarks (ring.data(), (int64_t)ring.size() - 1, pos, period, false, false);
}
} // namespace

// At a voice's onset the ticks no grain has used yet go back to the voiced search, which puts
// them on the new voice's pulses; the marks up to the last one used stay where they were.
TEST (PitchMarker, AnOnsetPlacesTheUnusedTicksAgainOnTheVoice)
{
    const int64_t ringSize = 1 << 13;
    const auto ring = pulseRing (ringSize, 200.0, 700.0);
    PitchMarker marker;
    marker.prepare (44100.0, 538.0, 221.0);
    tickUntil (marker, ring, 2000, 221.0);
    ASSERT_EQ (marker.getMarkCount(), 10); // 0, 221, ... 1989
    const int64_t lastUsed = 4;            // the grains read up to the tick at 884

    marker.rewindUnusedTicks (lastUsed);
    EXPECT_EQ (marker.getMarkCount(), lastUsed + 1);
    EXPECT_EQ (marker.getMark (lastUsed), 884.0);

    ASSERT_TRUE (marker.placeMarks (ring.data(), ringSize - 1, 2000, 200.0, true, true));
    ASSERT_GE (marker.getMarkCount(), lastUsed + 4);
    EXPECT_NEAR (marker.getMark (lastUsed + 1), 1100.0, 0.5) << "the onset's wide search around 1084";
    for (int64_t k = lastUsed + 2; k < marker.getMarkCount(); ++k)
        EXPECT_NEAR (marker.getMark (k), 1100.0 + 200.0 * (double)(k - lastUsed - 1), 0.5) << "mark " << k;
    EXPECT_GT (marker.getLastCorrelation(), 0.95);
}

TEST (PitchMarker, RewindingStopsAtAVoicedMark)
{
    const int64_t ringSize = 1 << 13;
    const auto ring = pulseRing (ringSize, 200.0, 250.0);
    PitchMarker marker;
    marker.prepare (44100.0, 538.0, 200.0);
    for (int64_t pos = 0; pos <= 1200; ++pos)
        marker.placeMarks (ring.data(), ringSize - 1, pos, 200.0, true, pos == 0);
    const int64_t voicedCount = marker.getMarkCount();
    for (int64_t pos = 1201; pos <= 1800; ++pos)
        marker.placeMarks (ring.data(), ringSize - 1, pos, 200.0, false, false);
    ASSERT_GT (marker.getMarkCount(), voicedCount);

    marker.rewindUnusedTicks (-1);
    EXPECT_EQ (marker.getMarkCount(), voicedCount);
}

// The correlation the voice's end is judged by: near 1 on a repeating wave, low on a hiss, and
// not raised by an offset under a fading voice.
TEST (PitchMarker, CorrelationTellsARepeatingWaveFromAHiss)
{
    const int64_t ringSize = 1 << 13;
    auto placeThrough = [ringSize] (const std::vector<float>& ring)
    {
        PitchMarker marker;
        marker.prepare (44100.0, 538.0, 200.0);
        double lowest = 1.0;
        for (int64_t pos = 0; pos <= 3000; ++pos)
        {
            const int64_t before = marker.getMarkCount();
            marker.placeMarks (ring.data(), ringSize - 1, pos, 200.0, true, pos == 0);
            if (marker.getMarkCount() != before && pos > 1000)
                lowest = std::min (lowest, marker.getLastCorrelation());
        }
        return lowest;
    };
    EXPECT_GT (placeThrough (pulseRing (ringSize, 200.0, 250.0)), 0.95);

    auto hiss = toneSignals::whiteNoise (5u, 0.1f, (int)ringSize);
    EXPECT_LT (placeThrough (hiss), 0.7);
    for (auto& v : hiss)
        v = 0.001f * v + 0.01f;
    EXPECT_LT (placeThrough (hiss), 0.7) << "a faint hiss on an offset";
}
