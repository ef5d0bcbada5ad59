/*
 * Proves that VoiceEngine::process does no heap allocation, after first proving that the counter
 * used for this notices allocations at all. The first test runs one small allocation per entry
 * point and expects each to be counted. The second prepares an engine, then runs voice, noise and
 * silence through it under a list of settings and expects a count of zero. A counter reports what
 * happens after its own construction, so where it is declared decides what is measured.
 */
#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/AllocationCounter.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
using namespace voiceSignals;

// Reached through volatile pointers, so that the compiler cannot see (and drop) an allocation
// whose result is never used.
// Windows has neither these entry points nor a way to replace its C runtime's: the counter sees
// operator new there.
#ifndef _WIN32
void* (*volatile cMalloc) (std::size_t) = std::malloc;
void* (*volatile cCalloc) (std::size_t, std::size_t) = std::calloc;
void* (*volatile cRealloc) (void*, std::size_t) = std::realloc;
void* (*volatile cAlignedAlloc) (std::size_t, std::size_t) = std::aligned_alloc;
void* (*volatile cMemalign) (std::size_t, std::size_t) = memalign;
void* (*volatile cValloc) (std::size_t) = valloc;
int (*volatile cPosixMemalign) (void**, std::size_t, std::size_t) = posix_memalign;
#endif

// Storing a pointer here and reading it back through volatile keeps the compiler from removing a
// matched new and delete as a pair without effect.
void* volatile lastAllocation = nullptr;

// An alignment of 64 is above what plain operator new guarantees on common platforms, so new picks
// the overload that takes an alignment, which is a separate entry point to count.
struct alignas (64) OverAligned
{
    float values[16];
};

TEST (AllocationCounter, SeesEveryAllocatorEntryPoint)
{
    struct Case
    {
        const char* name;
        void (*allocateAndFree)();
    };
    const Case cases[] = {
#ifndef _WIN32
        {"malloc", [] { std::free (cMalloc (24)); }},
        {"calloc", [] { std::free (cCalloc (3, 8)); }},
        {"realloc", [] { std::free (cRealloc (nullptr, 4000)); }},
        {"aligned_alloc", [] { std::free (cAlignedAlloc (64, 128)); }},
        {"memalign", [] { std::free (cMemalign (64, 100)); }},
        {"valloc", [] { std::free (cValloc (100)); }},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             // posix_memalign reports failure by its return value and hands the block back through
             // p, so p is freed only on 0.
             if (cPosixMemalign (&p, 64, 100) == 0)
                 std::free (p);
         }},
#endif
        {"new", [] { delete new std::string (100, 'x'); }},
        {"new[]",
         []
         {
             auto* p = new float[100];
             lastAllocation = p;
             delete[] static_cast<float*> (lastAllocation);
         }},
        {"aligned new",
         []
         {
             auto* p = new OverAligned;
             lastAllocation = p;
             delete static_cast<OverAligned*> (lastAllocation);
         }},
        {"std::vector", [] { std::vector<float> (100).swap (*std::make_unique<std::vector<float>>()); }},
    };
    for (const auto& c : cases)
    {
        // A fresh counter for each case keeps an earlier case's allocations from hiding one that
        // went unseen.
        AllocationCounter counter;
        c.allocateAndFree();
        EXPECT_GE (counter.count(), 1) << c.name << " went unseen: a real-time test would pass over it";
    }

    // The opposite check: a counter that reported something on every run would pass the loop
    // above, but not this one. It is made after those allocations and must stay at zero for a
    // stack array.
    AllocationCounter quiet;
    float onStack[64] = {};
    onStack[3] = 1.0f;
    EXPECT_EQ (quiet.count(), 0) << onStack[3];
}

VoiceSettings settingsFor (VoiceMode mode, float pitch, float formant, bool link, float drive)
{
    VoiceSettings s;
    s.mode = mode;
    s.pitch = pitch;
    s.formant = formant;
    s.link = link;
    s.drive = drive;
    // A mix between 0 and 1 keeps both the dry and the processed signal in the output.
    s.mix = 0.7f;
    return s;
}

// Voice with vibrato, noise and silence, while listening, in every mode with LINK and drive.
TEST (RealTimeSafety, ProcessAllocatesNothingInAnyModeOrSignalState)
{
    const VoiceSettings modes[] = {
        VoiceSettings{},
        settingsFor (VoiceMode::shift, 7.0f, 0.0f, false, 0.0f),
        settingsFor (VoiceMode::shift, -12.0f, 5.0f, true, 0.5f),
        settingsFor (VoiceMode::shift, 12.0f, 12.0f, false, 1.0f),
        settingsFor (VoiceMode::shift, 12.0f, -3.0f, false, 0.0f),
        settingsFor (VoiceMode::snap, 2.0f, -7.0f, false, 0.0f),
        settingsFor (VoiceMode::robot, 0.0f, 0.0f, true, 0.3f),
    };
    const double rate = 48000.0;
    VowelTone tone;
    tone.vibratoCents = 40.0;
    tone.vibratoHz = 4.0;
    // At 48 kHz this gives 19200 samples of voice, 9600 of noise and 4800 of silence: 33600 in
    // all, or 70 blocks of 480.
    auto voice = tone.render (rate, (int)(0.4 * rate));
    const auto noise = whiteNoise (5u, 0.2f, (int)(0.2 * rate));
    voice.insert (voice.end(), noise.begin(), noise.end());
    voice.resize (voice.size() + (size_t)(0.1 * rate), 0.0f);

    // One engine serves all the settings, so each entry after the first also covers the change
    // from the state the previous one left behind.
    VoiceEngine engine;
    engine.prepare (rate, 2);
    std::vector<float> left (voice.size()), right (voice.size());
    for (const auto& settings : modes)
    {
        left = voice;
        right = voice;
        // The request is renewed for each entry, and before the counter starts, so that process
        // takes it up inside the measured stretch.
        engine.listener.listenRequested.store (true);
        AllocationCounter counter;
        for (size_t start = 0; start < voice.size(); start += 480)
        {
            float* channels[] = {left.data() + start, right.data() + start};
            engine.process (channels, 2, (int)std::min ((size_t)480, voice.size() - start), settings);
        }
        EXPECT_EQ (counter.count(), 0) << "mode " << settings.mode << " pitch " << settings.pitch;
    }
}
} // namespace
