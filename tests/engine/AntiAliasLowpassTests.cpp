/*
 * Drives the low-pass one sample or one run at a time and checks its cutoff, its redesigns and the
 * offset filter that can share its loop. The filter works in place and keeps separate state per
 * slot, so most checks compare copies or twins fed the same input instead of stored output. A
 * filter is reset and then designed before it takes samples. A later design keeps the running
 * state, and settle can hand a slot its recent input so that the new design carries on as if it
 * had been running.
 */
#include "engine/AntiAliasLowpass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586;

// Filters the local copy of x in place and returns it. Each call moves the slot's state on by one
// sample, so filters that are to be compared need the same calls in the same order.
float filterOne (AntiAliasLowpass& filter, int slot, float x)
{
    filter.process (slot, &x, 1);
    return x;
}

// Steady-state gain in dB of slot 0 for a sine of `hz`.
double gainDb (AntiAliasLowpass& filter, double hz)
{
    double peak = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        const float y = filterOne (filter, 0, (float)std::sin (twoPi * hz * i / rate));
        // Samples 0 to 15000, about 0.34 s, are left out so that the start-up transient does not
        // count as gain.
        if (i > 15000)
            peak = std::max (peak, (double)std::fabs (y));
    }
    // The sine has amplitude one, so the output's peak is the gain itself. An output of exactly
    // zero gives minus infinity, which fails even the -200 dB floor.
    return 20.0 * std::log10 (peak);
}

// One point of the response: a filter designed for formantRatio must have a gain at hz between the
// two limits, ends included.
struct ResponseCase
{
    double formantRatio;
    double hz;
    double lowestDb;
    double highestDb;
};

TEST (AntiAliasLowpass, CutsAtThirtySixPercentOfTheRateDividedByTheRaisedFormant)
{
    // A ratio above one lowers the cutoff: at 2.0 the -3 dB point is 0.36 * 44100 / 2 = 7938 Hz.
    // At 0.5 it stays at 15876 Hz, the same as at 1.0.
    const ResponseCase cases[] = {
        {1.0, 1000.0, -0.01, 0.01},       {1.0, 0.36 * rate, -3.2, -2.8}, {1.0, 0.47 * rate, -200.0, -20.0},
        {0.5, 0.36 * rate, -3.2, -2.8},   {2.0, 4000.0, -0.05, 0.05},     {2.0, 0.18 * rate, -3.2, -2.8},
        {2.0, 0.3 * rate, -200.0, -40.0},
    };
    for (const auto& c : cases)
    {
        AntiAliasLowpass filter;
        filter.reset();
        filter.design (c.formantRatio, rate);
        const double db = gainDb (filter, c.hz);
        EXPECT_GE (db, c.lowestDb) << c.formantRatio << " at " << c.hz;
        EXPECT_LE (db, c.highestDb) << c.formantRatio << " at " << c.hz;
    }
}

TEST (AntiAliasLowpass, RedesignsOnlyForAMoveBeyondTheToleranceAndKeepsItsState)
{
    AntiAliasLowpass filter;
    filter.reset();
    // Before the first design there is nothing to keep, so even a ratio of 1.0 asks for one.
    EXPECT_TRUE (filter.needsRedesign (1.0));
    filter.design (1.5, rate);
    EXPECT_FALSE (filter.needsRedesign (1.504));
    // Around 1.5 the tolerance lies between 0.004 and 0.006.
    EXPECT_TRUE (filter.needsRedesign (1.506));

    // Slots are independent, and a redesign carries the running state on without a jump.
    AntiAliasLowpass reference = filter;
    float previous = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        const auto x = (float)std::sin (twoPi * 500.0 * i / rate);
        // Slot 1 gets a constant here but not in the reference, so a leak between slots would pull
        // slot 0 away from it.
        filterOne (filter, 1, 1.0f);
        if (i == 1000)
            filter.design (1.506, rate);
        const float y = filterOne (filter, 0, x);
        EXPECT_NEAR (y, filterOne (reference, 0, x), 0.01f) << i;
        // A 500 Hz sine of amplitude one moves by at most 2 pi * 500 / 44100 = 0.071 per sample,
        // so 0.1 leaves little room for a jump.
        EXPECT_LT (std::fabs (y - previous), 0.1f) << i;
        previous = y;
    }
}

TEST (AntiAliasLowpass, SettledRedesignCrossfadesFromTheOldDesignToTheNewOneWithoutRinging)
{
    // A voice-like mix well inside every passband, so any ringing at the cutoff stands out.
    auto input = [] (int i) {
        return (float)(0.4 * std::sin (twoPi * 220.0 * i / rate) +
                       0.2 * std::sin (twoPi * 3100.0 * i / rate));
    };
    constexpr int fadeSamples = 44; // 1 ms
    struct Move
    {
        double from, to;
    };
    for (const Move move : {Move{1.0, 1.3}, Move{1.0, 2.0}, Move{1.6, 1.0}})
    {
        AntiAliasLowpass moved, oldDesign, newDesign;
        for (auto* f : {&moved, &oldDesign, &newDesign})
            f->reset();
        moved.design (move.from, rate);
        oldDesign.design (move.from, rate);
        newDesign.design (move.to, rate);

        // Switch where the two designs differ most, so that a switch without a crossfade
        // would show as a step.
        int switchAt = 3000;
        {
            // The search runs on copies, because filtering moves the state on and oldDesign and
            // newDesign must start the comparison below from rest.
            AntiAliasLowpass a = oldDesign, b = newDesign;
            float widest = 0.0f;
            for (int i = 0; i < 3100; ++i)
            {
                const float gap = std::fabs (filterOne (a, 0, input (i)) - filterOne (b, 0, input (i)));
                // The first 3000 samples let both designs settle, so the switch falls within
                // samples 3000 to 3099.
                if (i >= 3000 && gap > widest)
                {
                    widest = gap;
                    switchAt = i;
                }
            }
        }

        double outsideBoth = 0.0, stepBeyondBoth = 0.0, widestGap = 0.0, offNew = 0.0;
        float last = 0.0f, lastOld = 0.0f, lastNew = 0.0f;
        for (int i = 0; i < switchAt + 500; ++i)
        {
            if (i == switchAt)
            {
                float history[AntiAliasLowpass::settleLength];
                // Oldest sample first: the last entry is input (switchAt - 1), and the sample at
                // switchAt is still to be filtered.
                for (int k = 0; k < AntiAliasLowpass::settleLength; ++k)
                    history[k] = input (switchAt - AntiAliasLowpass::settleLength + k);
                moved.design (move.to, rate);
                // Called after design, so that the history meets the new design, and before the
                // next sample is filtered.
                moved.settle (0, history);
            }
            const float y = filterOne (moved, 0, input (i));
            const float yOld = filterOne (oldDesign, 0, input (i));
            const float yNew = filterOne (newDesign, 0, input (i));
            if (i >= switchAt && i < switchAt + fadeSamples)
            {
                // Each value is positive only where y leaves the band between the two designs'
                // outputs, on its lower or upper side.
                const float below = std::min (yOld, yNew) - y, above = y - std::max (yOld, yNew);
                outsideBoth = std::max (outsideBoth, (double)std::max (below, above));
                // The signal moves between samples anyway, so only the part of a step beyond the
                // larger move of the two designs counts.
                const float signalStep = std::max (std::fabs (yOld - lastOld), std::fabs (yNew - lastNew));
                stepBeyondBoth = std::max (stepBeyondBoth, (double)(std::fabs (y - last) - signalStep));
                widestGap = std::max (widestGap, (double)std::fabs (yNew - yOld));
            }
            else if (i >= switchAt + fadeSamples)
            {
                offNew = std::max (offNew, (double)std::fabs (y - yNew));
            }
            last = y;
            lastOld = yOld;
            lastNew = yNew;
        }
        // Over 1 ms the output turns from the old design's into the new one's, never in one
        // step, and then follows the new design as if it had always run.
        EXPECT_LT (outsideBoth, 1e-5) << move.from << " to " << move.to;
        // A hard switch would add a step about as wide as the gap, while an even fade over 44
        // samples adds about 1/44 of it at a time.
        EXPECT_LT (stepBeyondBoth, 0.1 * widestGap) << move.from << " to " << move.to;
        EXPECT_LT (offNew, 1e-5) << move.from << " to " << move.to;
    }
}
} // namespace

// The offset filter run beside the low-pass must give, sample for sample, what each gives in a loop
// of its own: for one channel, for a pair, and through a redesign's crossfade, over runs of
// varying length.
TEST (AntiAliasLowpass, OffsetFilterBesideTheLowpassLeavesBothResultsAsAlone)
{
    auto input = [] (int i, double phase)
    {
        // The constant 0.003 gives the offset filter something to remove, and the phase makes the
        // two channels of a pair differ.
        return (float)(0.003 + 0.4 * std::sin (twoPi * 180.0 * i / rate + phase) +
                       0.2 * std::sin (twoPi * 7300.0 * i / rate));
    };
    // One-pole coefficient for 20 Hz: exp (-2 pi * 20 / 44100) is about 0.99715.
    const float pole = (float)std::exp (-twoPi * 20.0 / rate);
    for (const bool pair : {false, true})
    {
        AntiAliasLowpass together, alone;
        together.reset();
        alone.reset();
        together.design (1.0, rate);
        alone.design (1.0, rate);
        // The sample pointer is set anew for each run, while x1 and y1 carry the state from one
        // run to the next.
        AntiAliasLowpass::OffsetFilter besideState{nullptr, 0.0f, 0.0f, pole};
        AntiAliasLowpass::OffsetFilter aloneState{nullptr, 0.0f, 0.0f, pole};
        int at = 0;
        for (int run = 0; run < 60; ++run)
        {
            // A redesign part way through, so that runs cross its crossfade.
            if (run == 20)
            {
                together.design (1.5, rate);
                alone.design (1.5, rate);
            }
            // Runs 0 to 4 take 1, 38, 75, 112 and 21 samples. The modulo keeps the count from 1 to
            // 128, which the arrays below can hold.
            const int count = 1 + (run * 37) % 128;
            float a1[128], a2[128], b1[128], b2[128], offsetBeside[128], offsetAlone[128];
            for (int k = 0; k < count; ++k)
            {
                a1[k] = b1[k] = input (at + k, 0.0);
                a2[k] = b2[k] = input (at + k, 1.0);
                offsetBeside[k] = offsetAlone[k] = 0.5f * (a1[k] + a2[k]);
            }
            besideState.samples = offsetBeside;
            aloneState.samples = offsetAlone;
            if (pair)
            {
                together.processPair (0, a1, a2, count, &besideState);
                alone.processPair (0, b1, b2, count);
            }
            else
            {
                together.process (0, a1, count, &besideState);
                alone.process (0, b1, count);
            }
            AntiAliasLowpass::runOffset (aloneState, 0, count);
            for (int k = 0; k < count; ++k)
            {
                ASSERT_EQ (a1[k], b1[k]) << "pair " << pair << " run " << run << " sample " << k;
                if (pair)
                    ASSERT_EQ (a2[k], b2[k]) << "run " << run << " sample " << k;
                ASSERT_EQ (offsetBeside[k], offsetAlone[k])
                    << "pair " << pair << " run " << run << " sample " << k;
            }
            at += count;
        }
        // Equal state at the end means that a further run would agree as well.
        EXPECT_EQ (besideState.x1, aloneState.x1);
        EXPECT_EQ (besideState.y1, aloneState.y1);
    }
}
