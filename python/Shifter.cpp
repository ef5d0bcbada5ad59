/*
 * Drives a VoiceEngine over planar audio in three ways: a stream in place, a whole recording, and
 * a listening pass that ends in a key verdict. The stream keeps its engine between calls, while
 * render and listen begin with reset and so discard any stream in progress. Those two hand
 * OfflineRun small callbacks that copy input into a shared scratch buffer, process it there and,
 * for render, copy the result out, so the input is never altered. Settings live outside the
 * engine, survive a reset and are read once per call.
 */
#include "python/Shifter.h"

#include "engine/FlushDenormals.h"
#include "engine/OfflineRun.h"

#include <algorithm>
#include <climits>

namespace
{
// Frames [start, start + n) of a recording into `to`, silence past its end.
void copyFrames (const float* const* from, int64_t length, int channels, int64_t start, int n,
                 float* const* to)
{
    // With length 1000, start 960 and n 64, 40 frames are copied and 24 zeroed. A start past the
    // end makes the difference negative; it clamps to 0 and the whole piece is silence.
    const int held = (int)std::clamp (length - start, (int64_t)0, (int64_t)n);
    for (int c = 0; c < channels; ++c)
    {
        std::copy_n (from[c] + start, held, to[c]);
        std::fill (to[c] + held, to[c] + n, 0.0f);
    }
}
} // namespace

Shifter::Shifter (double sampleRate, int channels) : rate (sampleRate), numChannels (channels)
{
    // Creates the engine, so the pointer is set before any other method can use it.
    reset();
}

void Shifter::reset()
{
    // A new engine rather than prepare alone: prepare keeps the grain jitter's sequence going.
    engine = std::make_unique<VoiceEngine>();
    engine->prepare (rate, numChannels);
}

void Shifter::useScratch (int frames)
{
    // assign may move the storage, so the channel pointers are worked out again after it. For 2
    // channels of 512 frames the second starts at sample 512.
    scratch.assign ((size_t)numChannels * (size_t)frames, 0.0f);
    scratchChannels.resize ((size_t)numChannels);
    for (int c = 0; c < numChannels; ++c)
        scratchChannels[(size_t)c] = scratch.data() + (size_t)c * (size_t)frames;
}

void Shifter::process (float* const* channels, int64_t numSamples) noexcept
{
    FlushDenormals flush;
    const VoiceSettings voice = settings.voiceSettings();
    // A copy of the pointers, because the loop advances them and the caller's own array must stay
    // as it was.
    std::vector<float*> block (channels, channels + numChannels);
    for (int64_t done = 0; done < numSamples;)
    {
        // The engine counts frames in int, so a longer 64-bit length is fed in pieces.
        const int n = (int)std::min (numSamples - done, (int64_t)INT_MAX);
        engine->process (block.data(), numChannels, n, voice);
        for (auto& pointer : block)
            pointer += n;
        done += n;
    }
}

void Shifter::render (const float* const* input, float* const* output, int64_t length)
{
    reset();
    FlushDenormals flush;
    const VoiceSettings voice = settings.voiceSettings();
    const int hop = engine->getHopSize();
    // Needs the hop size, hence after reset. The size must cover the largest chunk read fills,
    // since processHop and keep address frames by offset within it.
    useScratch (OfflineRun::chunkFrames (hop));
    std::vector<float*> block ((size_t)numChannels);
    // Counts the frames kept so far, so successive pieces land end to end in the output.
    int64_t written = 0;

    const auto read = [&] (int64_t start, int n)
    {
        copyFrames (input, length, numChannels, start, n, scratchChannels.data());
        return true;
    };
    const auto processHop = [&] (int offset, int n, int64_t)
    {
        for (int c = 0; c < numChannels; ++c)
            block[(size_t)c] = scratchChannels[(size_t)c] + offset;
        engine->process (block.data(), numChannels, n, voice);
        return true;
    };
    const auto keep = [&] (int offset, int n)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (scratchChannels[(size_t)c] + offset, n, output[c] + written);
        written += n;
        return true;
    };
    OfflineRun::render (length, engine->getLatencySamples(), hop, read, processHop, keep);
}

KeyVerdict Shifter::listen (const float* const* input, int64_t length)
{
    reset();
    FlushDenormals flush;
    const VoiceSettings voice = settings.voiceSettings();
    const int hop = engine->getHopSize();
    // One hop is enough here: each read is processed from the start of the scratch and no audio is
    // kept.
    useScratch (hop);
    auto& listener = engine->listener;
    listener.listenDone.exchange (false);
    listener.listenRequested.exchange (true);

    const auto read = [&] (int64_t start, int n)
    {
        copyFrames (input, length, numChannels, start, n, scratchChannels.data());
        return true;
    };
    const auto processHop = [&] (int n)
    {
        engine->process (scratchChannels.data(), numChannels, n, voice);
        return true;
    };
    // A request not yet taken up and a pass under way are separate flags; the run is over once
    // both are clear.
    const auto busy = [&] { return listener.listenRequested.load() || listener.listening.load(); };
    OfflineRun::listen (hop, read, processHop, busy);
    return decideKey (listener.pitchClassMs);
}
