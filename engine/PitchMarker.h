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
                     bool onset) noexcept;

    int64_t getMarkCount() const noexcept { return markCount; }
    double getMark (int64_t index) const noexcept { return marks[(size_t)(index % markRingSize)]; }

    size_t getBufferBytes() const noexcept
    {
        return (markTemplate.capacity() + probeSegment.capacity()) * sizeof (float) +
               (markCorrelation.capacity() + energies.capacity() + candidateEnergy.capacity()) *
                   sizeof (double);
    }

private:
    double findEnergyPeak (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                           int64_t halfWidth) noexcept;
    double refineByCorrelation (const float* probe, int64_t mask, int64_t lo, int64_t hi,
                                double period) noexcept;
    void storeMark (double mark) noexcept;

    int decimation = 1;
    std::array<double, markRingSize> marks{};
    int64_t markCount = 0;
    double lastMark = 0.0;
    bool lastMarkVoiced = false;
    std::vector<float> markTemplate;
    std::vector<double> markCorrelation;
    std::vector<float> probeSegment;
    std::vector<double> energies;
    std::vector<double> candidateEnergy;
};
