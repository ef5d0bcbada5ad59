// The offline block loop turns a delaying process into a render aligned with its input: with a
// pure delay in the engine's place, the render must be the input itself, whatever the lengths.
#include "engine/OfflineRun.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace
{
std::vector<float> ramp (int64_t length)
{
    std::vector<float> v ((size_t)length);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float)(i + 1);
    return v;
}

// Renders `input` through a delay of `latency` samples in blocks of at most `hop`.
std::vector<float> renderThroughDelay (const std::vector<float>& input, int64_t latency, int hop,
                                       std::vector<int>& blockSizes)
{
    const int64_t length = (int64_t)input.size();
    std::vector<float> chunk ((size_t)OfflineRun::chunkFrames (hop));
    std::deque<float> delay ((size_t)latency, 0.0f);
    std::vector<float> output;
    const auto read = [&] (int64_t start, int n)
    {
        for (int i = 0; i < n; ++i)
            chunk[(size_t)i] = start + i < length ? input[(size_t)(start + i)] : 0.0f;
        return true;
    };
    const auto processHop = [&] (int offset, int n, int64_t)
    {
        blockSizes.push_back (n);
        for (int i = offset; i < offset + n; ++i)
        {
            delay.push_back (chunk[(size_t)i]);
            chunk[(size_t)i] = delay.front();
            delay.pop_front();
        }
        return true;
    };
    const auto keep = [&] (int offset, int n)
    {
        output.insert (output.end(), chunk.begin() + offset, chunk.begin() + offset + n);
        return true;
    };
    EXPECT_TRUE (OfflineRun::render (length, latency, hop, read, processHop, keep));
    return output;
}
} // namespace

TEST (OfflineRun, RenderOfADelayIsTheInputForAnyLengthAndLatency)
{
    constexpr int hop = 128;
    const int chunk = OfflineRun::chunkFrames (hop);
    for (const int64_t latency : {0, 5, 2052, chunk + 3, 3 * chunk})
        for (const int64_t length : {0, 1, hop - 1, chunk, chunk + 1, 3 * chunk + 17})
        {
            SCOPED_TRACE (testing::Message() << "latency " << latency << ", length " << length);
            std::vector<int> blocks;
            const auto input = ramp (length);
            EXPECT_EQ (renderThroughDelay (input, latency, hop, blocks), input);
            // Every block is one hop but the very last, which may be shorter.
            for (size_t i = 0; i + 1 < blocks.size(); ++i)
                ASSERT_EQ (blocks[i], hop);
        }
}

TEST (OfflineRun, AStepThatFailsStopsTheRun)
{
    int kept = 0;
    const auto read = [] (int64_t start, int) { return start == 0; };
    EXPECT_FALSE (OfflineRun::render (
        100000, 10, 128, read, [] (int, int, int64_t) { return true; },
        [&] (int, int) { return ++kept, true; }));
    EXPECT_EQ (kept, 1);
}

TEST (OfflineRun, ListenFeedsWholeHopsFromTheStartUntilNotBusy)
{
    std::vector<int64_t> starts;
    int blocks = 0;
    EXPECT_TRUE (OfflineRun::listen (
        139, [&] (int64_t start, int n) { return starts.push_back (start), n == 139; },
        [&] (int) { return ++blocks, true; }, [&] { return blocks < 5; }));
    EXPECT_EQ (starts, (std::vector<int64_t>{0, 139, 278, 417, 556}));
}
