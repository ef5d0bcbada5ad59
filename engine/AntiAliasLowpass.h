#pragma once

#include <array>
#include <cstddef>

// The 8th-order Butterworth low-pass in front of the formant resampler: raising the formant
// reads the input faster, so content above the new Nyquist limit must go first. Four cookbook
// biquads in transposed direct form II, with one state set per channel slot.
class AntiAliasLowpass
{
public:
    static constexpr int numSlots = 8;
    static constexpr int numSections = 4;

    // Forces a redesign on the next `needsRedesign` check and clears every slot.
    void reset() noexcept;

    // Clears every slot and ends any crossfade, keeping the design: the start of a run over
    // history that rebuilds the state.
    void clearState() noexcept;

    bool needsRedesign (double formantRatio) const noexcept;

    // A redesign's crossfade is still under way in one of the first `slotCount` slots.
    bool isFading (int slotCount) const noexcept;

    // New coefficients, crossfaded in over 1 ms from the previous design, which runs on
    // beside them meanwhile: the designs' delays differ by a fraction of a sample, a step the
    // grains would read as a click. In this structure the state holds coefficient-weighted
    // sums, so the old state would ring at the new cutoff: follow a redesign with `settle`.
    void design (double formantRatio, double sampleRate) noexcept;

    // Enough history for the slowest section (Q 2.56, pole radius at most 0.86) to forget
    // its start to below 1e-8.
    static constexpr int settleLength = 128;

    // Rebuilds one slot's state from the last `settleLength` input samples, oldest first:
    // the state it would hold had the current design always run.
    void settle (int slot, const float* history) noexcept;

    // A first-order offset filter, y = x - x1 + pole * y1, run in place on another signal in the
    // same loop as the low-pass: each recursion waits on its own previous sample, and side by side
    // the two waits overlap, where one loop after the other each waited alone. Each sample rounds
    // as in a loop of its own.
    struct OffsetFilter
    {
        float* samples = nullptr;
        float x1 = 0.0f, y1 = 0.0f, pole = 0.0f;
    };

    // The offset filter alone over its samples [begin, end), its state in locals: each sample
    // waits only on the one before.
    static void runOffset (OffsetFilter& beside, int begin, int end) noexcept;

    // Filters `count` samples of one channel slot in place. The state stays in locals for the
    // run, so successive samples' sections overlap instead of waiting on memory. The offset
    // filter, when given, runs on its own `count` samples beside it.
    void process (int slot, float* samples, int count, OffsetFilter* beside = nullptr) noexcept;

    // The same for two channels at once, slots `slot` and `slot` + 1, in the lanes of one vector:
    // each lane rounds as the one-channel filter does, and the two recursions run side by side.
    void processPair (int slot, float* first, float* second, int count,
                      OffsetFilter* beside = nullptr) noexcept;

private:
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    using Sections = std::array<Section, numSections>;
    using States = std::array<State, numSections>;

    // With `withOffset`, the offset filter runs beside the sections on `beside`, not null.
    template <bool withOffset>
    static void run (const Sections& c, States& state, float* samples, int count,
                     OffsetFilter* beside) noexcept;
    static void run (const Sections& c, States& state, float* samples, int count) noexcept
    {
        run<false> (c, state, samples, count, nullptr);
    }
    template <bool withOffset>
    void runPair (States& a, States& b, float* first, float* second, int count,
                  OffsetFilter* beside) const noexcept;

    Sections sections{};
    std::array<States, numSlots> states{};
    // The previous design and its state while it fades out, per slot.
    Sections fadingSections{};
    std::array<States, numSlots> fadingStates{};
    std::array<int, numSlots> fadeLeft{};
    int fadeLength = 1;
    double designedRatio = -1.0;
};
