#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Places the analysis pitch marks one period apart on the input. While the voice is present a
// mark sits on the short-time energy peak and is locked to the previous period by
// cross-correlation, so successive grains stay phase-coherent; otherwise marks tick at the
// last period.
class PitchMarker
{
public:
    static constexpr int markRingSize = 32;

    // Sizes the search buffers and puts the first mark one period before position 0.
    void prepare (double sampleRate, double maxPeriod, double startPeriod);

    // `probe` is the ring of the summed raw input, indexed by position AND `mask`. Places every
    // mark the input up to `writePos` allows and returns true when a voiced search consumed
    // `onset` (which widens that search and skips its correlation).
    bool placeMarks (const float* probe, int64_t mask, int64_t writePos, double period, bool voiced,
                     bool onset) noexcept
    {
        // Most samples place nothing: for them only this test runs.
        if ((double)writePos < markReach (period, voiced, onset))
            return false;
        return placeDueMarks (probe, mask, writePos, period, voiced, onset);
    }

    // The writePos from which the next mark can be placed, for the given tracker state.
    double nextMarkReach (double period, bool voiced, bool onset) const noexcept
    {
        return markReach (period, voiced, onset);
    }

    // At a voice's true onset, takes back the ticks placed after the last mark a grain used (they
    // lie more than a period behind the newest input), so that the onset's search places them
    // again on the new voice's pulses.
    void rewindUnusedTicks (int64_t lastUsedMark) noexcept;

    // How well the newest mark's period repeated the one before it: the normalised correlation
    // of their waveforms, 1 for a mark placed without correlating.
    double getLastCorrelation() const noexcept { return lastCorrelation; }
    // The energy of the newest mark's period, as correlated; negative for a mark placed without.
    double getLastEnergy() const noexcept { return lastEnergy; }

    int64_t getMarkCount() const noexcept { return markCount; }
    double getMark (int64_t index) const noexcept { return marks[(size_t)(index % markRingSize)]; }

    size_t getBufferBytes() const noexcept
    {
        return markTemplate.capacity() * sizeof (float) +
               (probeSegment.capacity() + markCorrelation.capacity() + energies.capacity() +
                candidateEnergy.capacity()) *
                   sizeof (double);
    }

private:
    static constexpr double onsetSearchShare = 0.5;
    static constexpr double lockedSearchShare = 0.2;
    static constexpr double correlationShare = 0.5;

    double searchHalfWidth (double period, bool voiced, bool onset) const noexcept
    {
        return voiced ? period * (onset ? onsetSearchShare : lockedSearchShare) : 0.0;
    }

    // The next mark is placed once the input reaches its search range and the correlation
    // windows around it.
    double markReach (double period, bool voiced, bool onset) const noexcept
    {
        const int64_t correlationHalf = voiced ? (int64_t)(period * correlationShare) : 0;
        return lastMark + period + searchHalfWidth (period, voiced, onset) + (double)correlationHalf + 2.0;
    }

    bool placeDueMarks (const float* probe, int64_t mask, int64_t writePos, double period, bool voiced,
                        bool onset) noexcept;
    double findEnergyPeak (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                           int64_t halfWidth) noexcept;
    double refineByCorrelation (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                                double period) noexcept;
    // The newest mark's correlation and energy, for the voice's end.
    void measureRepetition (size_t points, size_t best, size_t stride) noexcept;
    void storeMark (double mark, bool voiced) noexcept;

    int decimation = 1;
    // The processor has 256-bit vectors with fused multiply-adds for the correlation.
    bool fused = false;
    std::array<double, markRingSize> marks{};
    std::array<bool, markRingSize> marksVoiced{};
    int64_t markCount = 0;
    double lastMark = 0.0;
    bool lastMarkVoiced = false;
    double lastCorrelation = 1.0;
    double lastEnergy = -1.0;
    std::vector<float> markTemplate;
    std::vector<double> markCorrelation;
    std::vector<double> probeSegment;
    std::vector<double> energies;
    std::vector<double> candidateEnergy;
};
