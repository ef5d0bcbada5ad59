/*
 * These tests cover how a key is decided from twelve singing times, one per pitch class, and how
 * the listener gathers those times. A table of distributions is scaled to milliseconds and passed
 * to decideKey, whose verdict kind, message and, where given, correlation are compared. Further
 * tests shift one distribution through all twelve keys and step the listener from request to
 * finished countdown. The two halves meet in the array of milliseconds, where index 0 is C.
 */
#include "engine/KeyDecision.h"
#include "engine/KeyListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
const std::string unsureTail = ": NOT SURE OF THE KEY. SET KEY BY HAND, OR LISTEN TO A PART WITH MORE NOTES";

struct DecisionCase
{
    const char* what;
    std::array<float, 12> weights; // relative singing time per pitch class, C first
    float totalSeconds;
    KeyVerdict::Kind kind;
    std::string message;
    float correlation; // 0 when not checked
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const DecisionCase& c)
{
    return out << c.what;
}

// Scales the weights so that they add up to totalSeconds. In the weighted C major case they sum to
// 8.5, so C gets 2 / 8.5 of 6000 ms, about 1412 ms. Silence has a sum of 0 and gives zeros instead
// of dividing by it.
std::array<float, 12> asMilliseconds (const DecisionCase& c)
{
    float sum = 0.0f;
    for (float w : c.weights)
        sum += w;
    std::array<float, 12> ms{};
    for (size_t i = 0; i < 12; ++i)
        ms[i] = sum > 0.0f ? c.weights[i] / sum * c.totalSeconds * 1000.0f : 0.0f;
    return ms;
}

class KeyDecisionTable : public testing::TestWithParam<DecisionCase>
{
};

TEST_P (KeyDecisionTable, DecidesFromTheTwelveTotals)
{
    const auto& c = GetParam();
    const KeyVerdict verdict = decideKey (asMilliseconds (c));
    EXPECT_EQ (verdict.kind, c.kind);
    EXPECT_EQ (verdict.message, c.message);
    // The case with all twelve equal also leaves this at 0, so its correlation of zero gets a test
    // of its own below.
    if (c.correlation != 0.0f)
        EXPECT_NEAR (verdict.correlation, c.correlation, 0.01f);
}

// Several rows differ in one respect only. Giving C and G more time lifts the same seven notes
// from 0.76 to 0.94 and from unsure to confident; the same weights at 0.99 seconds are not enough
// singing. In the dominant note row, C holds 7 of 13 parts, about 54 percent.
INSTANTIATE_TEST_SUITE_P (
    Distributions, KeyDecisionTable,
    testing::Values (DecisionCase{"weighted C major",
                                  {2, 0, 1, 0, 1, 1, 0, 1.5f, 0, 1, 0, 1},
                                  6.0f,
                                  KeyVerdict::Kind::confident,
                                  "HEARD C MAJOR",
                                  0.94f},
                     DecisionCase{"equal C major notes",
                                  {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
                                  6.0f,
                                  KeyVerdict::Kind::unsure,
                                  "MOSTLY C" + unsureTail,
                                  0.76f},
                     DecisionCase{"A minor melody",
                                  {2, 0, 1, 0, 2, 1, 0, 1, 0, 3, 0, 1},
                                  6.0f,
                                  KeyVerdict::Kind::confident,
                                  "HEARD A MINOR",
                                  0.97f},
                     DecisionCase{"one note",
                                  {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
                                  6.0f,
                                  KeyVerdict::Kind::unsure,
                                  "MOSTLY G" + unsureTail,
                                  0.0f},
                     DecisionCase{"all twelve equal",
                                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                  6.0f,
                                  KeyVerdict::Kind::unsure,
                                  "MOSTLY C" + unsureTail,
                                  0.0f},
                     DecisionCase{"dominant note over half",
                                  {7, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
                                  6.0f,
                                  KeyVerdict::Kind::unsure,
                                  "MOSTLY C" + unsureTail,
                                  0.0f},
                     DecisionCase{"under one second",
                                  {2, 0, 1, 0, 1, 1, 0, 1.5f, 0, 1, 0, 1},
                                  0.99f,
                                  KeyVerdict::Kind::notEnoughSinging,
                                  "NOT ENOUGH SINGING TO HEAR A KEY. PLAY A SUNG PART, THEN LISTEN",
                                  0.0f},
                     DecisionCase{"silence",
                                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                  0.0f,
                                  KeyVerdict::Kind::notEnoughSinging,
                                  "NOT ENOUGH SINGING TO HEAR A KEY. PLAY A SUNG PART, THEN LISTEN",
                                  0.0f}),
    [] (const testing::TestParamInfo<DecisionCase>& info)
    {
        // GoogleTest accepts only letters, digits and underscores in these names, so "one note"
        // becomes "one_note". Two cases must not end up with the same name.
        std::string name = info.param.what;
        for (auto& ch : name)
            if (!std::isalnum ((unsigned char)ch))
                ch = '_';
        return name;
    });

TEST (KeyDecision, AllTwelveEqualCorrelateWithNothing)
{
    std::array<float, 12> ms;
    // A flat distribution has no variance, which is where a correlation can turn into 0 / 0. A NaN
    // would fail the comparison below.
    ms.fill (500.0f);
    EXPECT_NEAR (decideKey (ms).correlation, 0.0f, 1e-4f);
}

TEST (KeyDecision, TransposedDistributionFindsTheTransposedKey)
{
    const std::array<float, 12> cMajor = {2, 0, 1, 0, 1, 1, 0, 1.5f, 0, 1, 0, 1};
    // With a shift of 7, the weight 2 of C moves to G, and the 1.5 of G wraps from 14 to 2, which
    // is D: the shape of G major.
    for (int shift = 0; shift < 12; ++shift)
    {
        std::array<float, 12> ms{};
        for (int i = 0; i < 12; ++i)
            ms[(size_t)((i + shift) % 12)] = cMajor[(size_t)i] * 700.0f;
        const KeyVerdict verdict = decideKey (ms);
        EXPECT_EQ (verdict.kind, KeyVerdict::Kind::confident);
        EXPECT_EQ (verdict.tonic, shift);
        EXPECT_TRUE (verdict.major);
    }
}

TEST (KeyListener, CountdownEndsOnceAndHandsOverInOrder)
{
    KeyListener listener;
    listener.listenRequested = true;
    // The small argument keeps the countdown short enough to step through by hand.
    listener.takeRequest (10.0); // 60 samples
    EXPECT_TRUE (listener.listening.load());
    EXPECT_EQ (listener.listenSamplesLeft.load(), 60);
    // 69.4 rounds to 69, and 69 modulo 12 is 9. The next note, -0.6, rounds to -1, for which the
    // plain % operator would give -1 and not 11.
    listener.addVoicedHop (69.4f, 2.9f);
    listener.addVoicedHop (-0.6f, 1.0f);
    EXPECT_FLOAT_EQ (listener.pitchClassMs[9], 2.9f);
    EXPECT_FLOAT_EQ (listener.pitchClassMs[11], 1.0f) << "negative notes wrap into 0..11";
    // Adding 0.5f to this value in float gives exactly 1, so rounding by adding a half and taking
    // the floor would credit pitch class 1.
    listener.addVoicedHop (std::nextafter (0.5f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ (listener.pitchClassMs[0], 0.5f) << "a note just below one half rounds down";

    // After 59 of the 60 steps nothing may have changed yet; the 60th clears listening and sets
    // listenDone. The voiced hops added above must not have used up any of the count.
    for (int i = 0; i < 59; ++i)
        listener.countDown();
    EXPECT_TRUE (listener.listening.load());
    EXPECT_FALSE (listener.listenDone.load());
    listener.countDown();
    EXPECT_FALSE (listener.listening.load());
    EXPECT_TRUE (listener.listenDone.load());
}
} // namespace
