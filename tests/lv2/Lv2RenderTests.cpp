// Audio through the bundle as an LV2 host runs it: blocks on the audio ports, parameter changes as
// patch:Set messages, the latency read from the latency port and bypass through the enabled port.
#include "Lv2TestSupport.h"
#include "engine/ToneSignals.h"

#include <gtest/gtest.h>

using namespace lv2Test;

namespace
{
Lv2Host::Stereo twoVoices (int length)
{
    return {toneSignals::vowel (sampleRate, 196.0, 0.5f, length),
            toneSignals::vowel (sampleRate, 247.0, 0.4f, length)};
}
} // namespace

class Lv2Render : public testing::TestWithParam<uint32_t>
{
protected:
    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
};

TEST_P (Lv2Render, DefaultOutputIsTheInputDelayedByTheReportedLatency)
{
    ASSERT_TRUE (host.isReady());
    const auto input = twoVoices ((int)sampleRate / 2);
    const auto output = host.process (input, GetParam());

    ASSERT_EQ (host.reportedLatency(), latencyAt44k);
    EXPECT_LT (largestDelayedDifference (input.left, output.left, host.reportedLatency()), 1e-4f);
    EXPECT_LT (largestDelayedDifference (input.right, output.right, host.reportedLatency()), 1e-4f);
}

TEST_P (Lv2Render, DisabledPortKeepsTheDelayedDryVoiceInTime)
{
    ASSERT_TRUE (host.isReady());
    const int half = (int)sampleRate / 2;
    const auto input = twoVoices (2 * half);
    const Lv2Host::Stereo firstHalf{{input.left.begin(), input.left.begin() + half},
                                    {input.right.begin(), input.right.begin() + half}};
    const Lv2Host::Stereo secondHalf{{input.left.begin() + half, input.left.end()},
                                     {input.right.begin() + half, input.right.end()}};

    host.setParameter (parameterUri ("output"), -12.0f);
    const auto processed = host.process (firstHalf, GetParam());
    const int latency = host.reportedLatency();
    EXPECT_GT (largestDelayedDifference (firstHalf.left, processed.left, latency, (size_t)latency), 0.1f);

    host.setEnabled (false);
    const auto bypassed = host.process (secondHalf, GetParam());
    std::vector<float> whole (input.left), out (processed.left);
    out.insert (out.end(), bypassed.left.begin(), bypassed.left.end());
    const auto settled = (size_t)(half + sampleRate / 5);
    EXPECT_EQ (host.reportedLatency(), latency);
    EXPECT_LT (largestDelayedDifference (whole, out, latency, settled), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (BlockLengths, Lv2Render, testing::Values (512u, 64u, 97u));
