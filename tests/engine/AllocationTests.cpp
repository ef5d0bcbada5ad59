#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts heap allocations while `countingAllocations` is set. This binary's only replacement
// of the global allocation functions.
namespace
{
std::atomic<bool> countingAllocations{false};
std::atomic<long> allocationCount{0};

void* allocate (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
using namespace voiceSignals;

VoiceSettings settingsFor (int32_t mode, float pitch, float formant, bool link, float drive)
{
    VoiceSettings s;
    s.mode = mode;
    s.pitch = pitch;
    s.formant = formant;
    s.link = link;
    s.drive = drive;
    s.mix = 0.7f;
    return s;
}

TEST (RealTimeSafety, ProcessAllocatesNothingInAnyMode)
{
    const VoiceSettings modes[] = {
        VoiceSettings{},
        settingsFor (shiftMode, 7.0f, 0.0f, false, 0.0f),
        settingsFor (shiftMode, -12.0f, 5.0f, true, 0.5f),
        settingsFor (shiftMode, 12.0f, 12.0f, false, 1.0f),
        settingsFor (snapMode, 2.0f, -7.0f, false, 0.0f),
        settingsFor (robotMode, 0.0f, 0.0f, true, 0.3f),
    };
    const double rate = 48000.0;
    VowelTone tone;
    tone.vibratoCents = 40.0;
    tone.vibratoHz = 4.0;
    auto voice = tone.render (rate, (int)(0.4 * rate));
    const auto noise = whiteNoise (5u, 0.2f, (int)(0.2 * rate));
    voice.insert (voice.end(), noise.begin(), noise.end());
    voice.resize (voice.size() + (size_t)(0.1 * rate), 0.0f);

    countingAllocations.store (true);
    ::operator delete (::operator new (16));
    countingAllocations.store (false);
    ASSERT_EQ (allocationCount.exchange (0), 1) << "the counter must see allocations";

    VoiceEngine engine;
    engine.prepare (rate, 2);
    std::vector<float> left (voice.size()), right (voice.size());
    for (const auto& settings : modes)
    {
        left = voice;
        right = voice;
        engine.listener.listenRequested.store (true);
        countingAllocations.store (true);
        for (size_t start = 0; start < voice.size(); start += 480)
        {
            float* channels[] = {left.data() + start, right.data() + start};
            engine.process (channels, 2, (int)std::min ((size_t)480, voice.size() - start), settings);
        }
        countingAllocations.store (false);
        EXPECT_EQ (allocationCount.exchange (0), 0)
            << "mode " << settings.mode << " pitch " << settings.pitch;
    }
}
} // namespace
