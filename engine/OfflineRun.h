#pragma once

#include <algorithm>
#include <cstdint>

// The block loops that run the engine over a whole recording rather than a live stream, shared by
// every offline caller so that they give the same samples. The caller owns the audio; the loops
// say which frames to read, process and keep.
class OfflineRun
{
public:
    // A render reads this many hops at a time and processes them one hop per block, so that the
    // live notes can be read after every hop.
    static constexpr int hopsPerChunk = 64;

    static constexpr int chunkFrames (int hopSize) noexcept { return hopSize * hopsPerChunk; }

    // A render of `length` frames aligned with its input: the input is fed on `latency` frames past
    // its end (as silence) and the first `latency` output frames are dropped. Each step returns
    // false to stop the run, which then returns false:
    //   read (start, n): put input frames [start, start + n) into the chunk's frames [0, n), zeros
    //     past the input's end;
    //   processHop (offset, n, end): process the chunk's frames [offset, offset + n) as one block;
    //     `end` is the input position after it;
    //   keep (offset, n): the chunk's frames [offset, offset + n) are the next finished output.
    template <typename Read, typename ProcessHop, typename Keep>
    static bool render (int64_t length, int64_t latency, int hopSize, Read&& read, ProcessHop&& processHop,
                        Keep&& keep)
    {
        const int chunkSize = chunkFrames (hopSize);
        int64_t fed = 0;
        int64_t written = 0;
        while (written < length)
        {
            const int n = (int)std::min ((int64_t)chunkSize, length + latency - fed);
            if (!read (fed, n))
                return false;
            for (int offset = 0; offset < n; offset += hopSize)
            {
                const int m = std::min (hopSize, n - offset);
                if (!processHop (offset, m, fed + offset + m))
                    return false;
            }

            // Output frame i leaves the engine when input frame i + latency goes in.
            const int skip = (int)std::clamp (latency - fed, (int64_t)0, (int64_t)n);
            const int count = (int)std::min ((int64_t)(n - skip), length - written);
            if (!keep (skip, count))
                return false;
            written += count;
            fed += n;
        }
        return true;
    }

    // LISTEN over a recording: one hop per block from the start until `busy` turns false; a
    // recording shorter than the listening time is followed by silence, as when playback stops.
    //   read (start, n): put input frames [start, start + n) into the block, zeros past the end;
    //   processHop (n): process the block.
    template <typename Read, typename ProcessHop, typename Busy>
    static bool listen (int hopSize, Read&& read, ProcessHop&& processHop, Busy&& busy)
    {
        int64_t position = 0;
        do
        {
            if (!read (position, hopSize) || !processHop (hopSize))
                return false;
            position += hopSize;
        } while (busy());
        return true;
    }
};
