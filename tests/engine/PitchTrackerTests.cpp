#include "engine/PitchDetector.h"
#include "engine/PitchTracker.h"

#include "ToneSignals.h"
#include "support/AllocationCounter.h"
#include "support/ReadableCaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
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

// The guard's edge: a step of 4 semitones is a sung interval and taken at once; a step just over
// it is held for one hop, reporting the previous note and period, and taken on the next. Half a
// cent either side of 4, since the detector reads a sine to within 0.0001 semitone.
struct StepCase
{
    double semitones;
    bool held;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const StepCase& c)
{
    return out << c.semitones << " st " << (c.held ? "held" : "taken");
}

class TrackerSteps : public Tracker, public testing::WithParamInterface<StepCase>
{
};

TEST_P (TrackerSteps, AStepOfUpToFourSemitonesIsTakenAtOnceALargerOneHeldOnce)
{
    const auto& c = GetParam();
    const double hz = 220.0 * std::pow (2.0, c.semitones / 12.0);
    const auto stepped = sine (44100.0, hz, 0.3f, tracker.getWindowLength());
    const float from = hopsOf (a3, 3).note;
    const double fromPeriod = tracker.getPeriod();
    const float to = 57.0f + (float)c.semitones;

    const auto first = tracker.track (stepped.data());
    EXPECT_TRUE (first.voiced);
    if (c.held)
    {
        EXPECT_EQ (first.note, from);
        EXPECT_EQ (tracker.getPeriod(), (double)(float)fromPeriod);
    }
    else
    {
        EXPECT_NEAR (first.note, to, 0.01f);
        EXPECT_NEAR (tracker.getPeriod(), 44100.0 / hz, 0.05);
    }
    EXPECT_NEAR (tracker.track (stepped.data()).note, to, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Boundary, TrackerSteps,
                          testing::Values (StepCase{3.995, false}, StepCase{-3.995, false},
                                           StepCase{4.005, true}, StepCase{-4.005, true},
                                           StepCase{1.0, false}, StepCase{7.0, true}),
                          ReadableCaseName());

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
    // The marks saw the voice end on the gap's first hop.
    bool voiceEnded = false;
};

std::ostream& operator<< (std::ostream& out, const GapCase& c)
{
    return out << c.unvoicedHops << " unvoiced hops" << (c.longSilence ? ", long silence" : "")
               << (c.voiceEnded ? ", voice ended" : "");
}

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
        if (c.voiceEnded && i == 1)
            tracker.endHeldVoice();
        EXPECT_EQ (tracker.isVoiceHeld(), i <= PitchTracker::heldGapHops && !c.voiceEnded) << "hop " << i;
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
    // Through a gap the voice was held, the marks stay locked to it: only a voice let go starts
    // its marks afresh.
    EXPECT_EQ (tracker.hasOnset(), c.unvoicedHops > PitchTracker::heldGapHops || c.voiceEnded);
    EXPECT_TRUE (tracker.isVoiceHeld());
    EXPECT_EQ (tracker.getUnvoicedRun(), 0);
    EXPECT_EQ (tracker.getVoicedRun(), 1);
}

INSTANTIATE_TEST_SUITE_P (Boundary, TrackerGaps,
                          testing::Values (GapCase{1, false}, GapCase{4, false}, GapCase{5, false},
                                           GapCase{8, false}, GapCase{9, true}, GapCase{12, true},
                                           GapCase{1, false, true}, GapCase{8, false, true}),
                          ReadableCaseName());

// A sine under white noise that leaves its period's clarity between the two voicing thresholds.
std::vector<float> roughA3 (int length)
{
    auto x = sine (44100.0, 220.0, 0.3f, length);
    const auto noise = whiteNoise (99u, 0.33f, length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += noise[i];
    return x;
}

TEST_F (Tracker, APresentVoiceStaysVoicedAtAClarityTooLowToStartOne)
{
    const auto rough = roughA3 (tracker.getWindowLength());
    PitchDetector detector;
    detector.prepare (tracker.getWindowLength(), 40, 538);
    float lag = 0.0f, clarity = 0.0f;
    ASSERT_FALSE (detector.detect (rough.data(), lag, clarity));
    ASSERT_GT (clarity, 0.55f);

    EXPECT_FALSE (tracker.track (rough.data()).voiced) << "from silence";
    hopsOf (a3, 3);
    const auto kept = tracker.track (rough.data());
    EXPECT_TRUE (kept.voiced);
    EXPECT_NEAR (kept.note, 57.0f, 1.0f);
    EXPECT_EQ (tracker.getUnvoicedRun(), 0);
}

struct ClampCase
{
    double hz;
    double period;
};

std::ostream& operator<< (std::ostream& out, const ClampCase& c)
{
    return out << c.hz << " Hz to period " << c.period;
}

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
                                           ClampCase{44100.0 / 538.3, 538.0}),
                          ReadableCaseName());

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

// A tenor's glide from A3 to C4 over 60 ms, his "ah" turning into "oh" (the built-in demo
// phrase's first note change): a harmonic source falling by 6 dB per octave through four
// resonances that move from one vowel to the other.
std::vector<float> glideFromA3ToC4 (double sampleRate, double glideStart, int length)
{
    struct Resonance
    {
        double hz, bandwidth, gain;
    };
    const Resonance ah[] = {{730, 90, 1.0}, {1090, 110, 0.5}, {2440, 160, 0.25}, {3400, 250, 0.1}};
    const Resonance oh[] = {{570, 80, 1.0}, {840, 100, 0.45}, {2410, 160, 0.2}, {3300, 250, 0.08}};
    auto smoothStep = [] (double x)
    {
        x = std::clamp (x, 0.0, 1.0);
        return x * x * (3.0 - 2.0 * x);
    };
    std::vector<float> out ((size_t)length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double into = i / sampleRate - glideStart;
        const double f0 = 440.0 * std::pow (2.0, (57.0 + 3.0 * smoothStep (into / 0.06) - 69.0) / 12.0);
        const double morph = smoothStep (into / 0.08);
        phase += 2.0 * M_PI * f0 / sampleRate;
        double y = 0.0;
        for (int k = 1; k * f0 < 7000.0; ++k)
        {
            double envelope = 0.01;
            for (size_t r = 0; r < 4; ++r)
            {
                const double hz = ah[r].hz + (oh[r].hz - ah[r].hz) * morph;
                const double bandwidth = ah[r].bandwidth + (oh[r].bandwidth - ah[r].bandwidth) * morph;
                const double x = (k * f0 - hz) / (0.5 * bandwidth);
                envelope += (ah[r].gain + (oh[r].gain - ah[r].gain) * morph) / (1.0 + x * x);
            }
            y += envelope / k * std::sin (k * phase);
        }
        out[(size_t)i] = (float)(0.2 * y);
    }
    return out;
}

// While the pitch moves, the window's third harmonic correlates better than its fundamental,
// and the detector's 0.9 rule takes the third-harmonic lobe: a reading some 19 semitones high.
// The jump guard holds the first hop of it, but the next hop agrees within a semitone and is
// accepted, so for a few hops the tracker reports that note, and its period is the one the
// marks and grains use. The note the window shows is the one the engine works with; the guard
// is built for single-hop errors, not for this.
TEST_F (Tracker, HarmonicReadingAtAGlideIsHeldOnceThenReportedAsTheNoteInUse)
{
    const auto voice = glideFromA3ToC4 (44100.0, 0.2, (int)(0.4 * 44100.0));
    const int w = tracker.getWindowLength();
    std::vector<float> notes;
    for (int end = w; end <= (int)voice.size(); end += 128)
    {
        const auto hop = tracker.track (voice.data() + end - w);
        ASSERT_TRUE (hop.voiced) << end;
        const float noteOfPeriod = 12.0f * std::log2 (44100.0f / (float)tracker.getPeriod() / 440.0f) + 69.0f;
        EXPECT_NEAR (hop.note, noteOfPeriod, 0.01f) << end;
        notes.push_back (hop.note);
    }

    const auto high = [] (float note) { return note > 70.0f; };
    const auto first = (size_t)(std::find_if (notes.begin(), notes.end(), high) - notes.begin());
    ASSERT_LT (first, notes.size()) << "the glide no longer shows the harmonic reading";
    EXPECT_NEAR (notes[first], 57.0f + 19.0f, 1.5f);
    // Held on the way up and on the way down: the hop before each jump repeats its predecessor.
    EXPECT_EQ (notes[first - 1], notes[first - 2]);
    const auto back =
        (size_t)(std::find_if_not (notes.begin() + (long)first, notes.end(), high) - notes.begin());
    ASSERT_LT (back, notes.size());
    EXPECT_LE (back - first, 10u) << "more than 30 ms on the harmonic";
    EXPECT_EQ (notes[back - 1], notes[back - 2]);
    EXPECT_NEAR (notes.back(), 60.0f, 0.05f);
}
} // namespace
