#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

// The audio-thread half of LISTEN: flags and countdown shared with the message thread as
// atomics, and the pitch-class totals, which the message thread reads only after `listening`
// has been cleared and `listenDone` set.
struct KeyListener
{
    static constexpr double listenSeconds = 6.0;

    std::atomic<bool> listenRequested{false};
    std::atomic<bool> listening{false};
    std::atomic<int64_t> listenSamplesLeft{0};
    std::atomic<bool> listenDone{false};
    std::array<float, 12> pitchClassMs{};

    // Audio thread, block start.
    void takeRequest (double sampleRate) noexcept
    {
        if (!listenRequested.exchange (false))
            return;
        pitchClassMs.fill (0.0f);
        listenSamplesLeft.store ((int64_t)(sampleRate * listenSeconds));
        listening.store (true);
    }

    // Audio thread, every voiced analysis hop while listening.
    void addVoicedHop (float note, float hopMs) noexcept
    {
        const int pitchClass = ((int)std::floor ((double)note + 0.5) % 12 + 12) % 12;
        pitchClassMs[(size_t)pitchClass] += hopMs;
    }

    // Audio thread, every sample while listening. Clearing `listening` before setting
    // `listenDone` guarantees the totals are final when the timer reads them.
    void countDown() noexcept
    {
        if (listenSamplesLeft.fetch_sub (1) <= 1)
        {
            bool expected = true;
            if (listening.compare_exchange_strong (expected, false))
                listenDone.store (true);
        }
    }

    void reset() noexcept
    {
        listenRequested.store (false);
        listening.store (false);
        listenDone.store (false);
    }

    // Share of the six seconds already collected; 0 while not listening.
    float progress (double sampleRate) const noexcept
    {
        if (!listening.load())
            return 0.0f;
        return 1.0f - (float)listenSamplesLeft.load() / (float)(listenSeconds * sampleRate);
    }
};
