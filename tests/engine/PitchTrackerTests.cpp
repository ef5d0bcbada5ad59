#include "engine/PitchTracker.h"

#include "ToneSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace toneSignals;

constexpr double a3Period = 44100.0 / 220.0;
constexpr double a4Period = 44100.0 / 440.0;

class Tracker : public testing::Test
{
protected:
    void SetUp() override
    {
        tracker.prepare (44100.0);
        const int w = tracker.getWindowLength();
        a3 = sine (44100.0, 220.0, 0.3f, w);
        a4 = sine (44100.0, 440.0, 0.3f, w);
        silence.assign ((size_t)w, 0.0f);
    }

    TrackedHop hopsOf (const std::vector<float>& window, int count)
    {
        TrackedHop hop;
        for (int i = 0; i < count; ++i)
            hop = tracker.track (window.data());
        return hop;
    }

    PitchTracker tracker;
    std::vector<float> a3, a4, silence;
};

TEST_F (Tracker, PrepareStartsInLongSilence)
{
    EXPECT_EQ (tracker.getWindowLength(), 1290);
    EXPECT_EQ (tracker.getPeriod(), 221.0);
    EXPECT_EQ (tracker.getUnvoicedRun(), 1000);
    EXPECT_EQ (tracker.getVoicedRun(), 0);
    EXPECT_FALSE (tracker.hasOnset());
    EXPECT_NEAR (tracker.getMinPeriod(), 40.0909, 1e-4);
    EXPECT_EQ (tracker.getMaxPeriod(), 538.0);
    EXPECT_NEAR (tracker.getHopMs (128), 2.902f, 1e-3f);
}

TEST (TrackerDefaults, ConstructedTrackerHoldsTheEngineDefaultsUntilPrepare)
{
    const PitchTracker constructed;
    EXPECT_EQ (constructed.getPeriod(), 220.0);
    EXPECT_EQ (constructed.getMinPeriod(), 40.0);
    EXPECT_EQ (constructed.getMaxPeriod(), 538.0);
    EXPECT_EQ (constructed.getUnvoicedRun(), 1000);
}

TEST_F (Tracker, FirstVoicedHopRestartsTargetingAndMarksOnset)
{
    const auto hop = tracker.track (a3.data());
    EXPECT_TRUE (hop.voiced);
    EXPECT_TRUE (hop.restartTargeting);
    EXPECT_FALSE (hop.longSilence);
    EXPECT_NEAR (hop.note, 57.0f, 0.01f);
    EXPECT_NEAR (tracker.getPeriod(), a3Period, 0.05);
    EXPECT_TRUE (tracker.hasOnset());
    tracker.clearOnset();
    EXPECT_FALSE (tracker.hasOnset());

    const auto next = tracker.track (a3.data());
    EXPECT_FALSE (next.restartTargeting);
    EXPECT_FALSE (tracker.hasOnset());
    EXPECT_EQ (tracker.getVoicedRun(), 2);
}

TEST_F (Tracker, SingleOctaveHopIsHeldAndNeverAccepted)
{
    hopsOf (a3, 3);
    const double a3Tracked = tracker.getPeriod();

    const auto held = tracker.track (a4.data());
    EXPECT_TRUE (held.voiced);
    EXPECT_NEAR (held.note, 57.0f, 0.01f);
    EXPECT_EQ (tracker.getPeriod(), (double)(float)a3Tracked);

    const auto back = tracker.track (a3.data());
    EXPECT_NEAR (back.note, 57.0f, 0.01f);
    EXPECT_NEAR (tracker.getPeriod(), a3Period, 0.05);

    // The pending jump was cleared by the return, so one more A4 hop is held again.
    EXPECT_NEAR (tracker.track (a4.data()).note, 57.0f, 0.01f);
}

TEST_F (Tracker, SteadyJumpIsAcceptedOnItsSecondHop)
{
    hopsOf (a3, 3);
    EXPECT_NEAR (tracker.track (a4.data()).note, 57.0f, 0.01f);
    const auto accepted = tracker.track (a4.data());
    EXPECT_NEAR (accepted.note, 69.0f, 0.01f);
    EXPECT_NEAR (tracker.getPeriod(), a4Period, 0.05);
    EXPECT_NEAR (tracker.track (a4.data()).note, 69.0f, 0.01f);
}

TEST_F (Tracker, JumpAfterAGapIsHeldUnlessTheRunRestarted)
{
    hopsOf (a3, 3);
    tracker.track (silence.data());
    // The voiced run restarts at the gap, so the new note is accepted at once.
    EXPECT_NEAR (tracker.track (a4.data()).note, 69.0f, 0.01f);
}

struct GapCase
{
    int unvoicedHops;
    bool longSilence;
};

class TrackerGaps : public Tracker, public testing::WithParamInterface<GapCase>
{
};

TEST_P (TrackerGaps, NinthUnvoicedHopStartsALongSilence)
{
    const auto& c = GetParam();
    hopsOf (a3, 3);
    tracker.clearOnset();
    const double voicedPeriod = tracker.getPeriod();
    ASSERT_NE (voicedPeriod, std::floor (voicedPeriod + 0.5));

    for (int i = 1; i <= c.unvoicedHops; ++i)
    {
        const auto hop = tracker.track (silence.data());
        EXPECT_FALSE (hop.voiced);
        EXPECT_EQ (hop.note, 0.0f);
        EXPECT_EQ (hop.longSilence, i >= 9) << "hop " << i;
        EXPECT_EQ (tracker.getUnvoicedRun(), i);
        EXPECT_EQ (tracker.getVoicedRun(), 0);
    }
    EXPECT_EQ (tracker.getPeriod(), c.longSilence ? std::floor (voicedPeriod + 0.5) : voicedPeriod);

    const auto resumed = tracker.track (a3.data());
    EXPECT_TRUE (resumed.voiced);
    EXPECT_EQ (resumed.restartTargeting, c.longSilence);
    EXPECT_TRUE (tracker.hasOnset());
    EXPECT_EQ (tracker.getUnvoicedRun(), 0);
    EXPECT_EQ (tracker.getVoicedRun(), 1);
}

INSTANTIATE_TEST_SUITE_P (Boundary, TrackerGaps,
                          testing::Values (GapCase{1, false}, GapCase{8, false}, GapCase{9, true},
                                           GapCase{12, true}));

struct ClampCase
{
    double hz;
    double period;
};

class TrackerClamp : public Tracker, public testing::WithParamInterface<ClampCase>
{
};

TEST_P (TrackerClamp, PeriodStaysWithinTheVoiceRange)
{
    const auto window = sine (44100.0, GetParam().hz, 0.3f, tracker.getWindowLength());
    ASSERT_TRUE (tracker.track (window.data()).voiced);
    EXPECT_DOUBLE_EQ (tracker.getPeriod(), GetParam().period);
}

INSTANTIATE_TEST_SUITE_P (Edges, TrackerClamp,
                          testing::Values (ClampCase{44100.0 / 40.0, 44100.0 / 1100.0},
                                           ClampCase{44100.0 / 538.3, 538.0}));

TEST_F (Tracker, NoiseAndBrokenInputStayUnvoicedAndFinite)
{
    hopsOf (a3, 2);
    const int w = tracker.getWindowLength();
    const std::vector<std::vector<float>> windows = {
        whiteNoise (7u, 0.8f, w), std::vector<float> ((size_t)w, 1.0f),
        std::vector<float> ((size_t)w, std::nanf ("")), std::vector<float> ((size_t)w, INFINITY)};
    for (const auto& window : windows)
    {
        const auto hop = tracker.track (window.data());
        EXPECT_FALSE (hop.voiced);
        EXPECT_EQ (hop.note, 0.0f);
        EXPECT_TRUE (std::isfinite (tracker.getPeriod()));
    }
    EXPECT_NEAR (tracker.track (a3.data()).note, 57.0f, 0.01f);
}

TEST_F (Tracker, TrackingAllocatesNothingAfterPrepare)
{
    const auto noise = whiteNoise (9u, 0.5f, tracker.getWindowLength());
    AllocationCounter counter;
    const std::vector<float>* windows[] = {&a3, &a4, &a4, &silence, &noise, &a3};
    for (const auto* window : windows)
        tracker.track (window->data());
    EXPECT_EQ (counter.count(), 0);
}

TEST_F (Tracker, OtherRatesKeepTheirOwnRange)
{
    tracker.prepare (96000.0);
    EXPECT_EQ (tracker.getWindowLength(), 2809);
    EXPECT_EQ (tracker.getPeriod(), 480.0);
    EXPECT_EQ (tracker.getMaxPeriod(), 1171.0);
    const auto window = sine (96000.0, 220.0, 0.3f, tracker.getWindowLength());
    const auto hop = tracker.track (window.data());
    EXPECT_NEAR (hop.note, 57.0f, 0.01f);
    EXPECT_NEAR (tracker.getPeriod(), 96000.0 / 220.0, 0.05);
}
} // namespace
