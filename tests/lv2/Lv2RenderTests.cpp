// Audio through the bundle as an LV2 host runs it: blocks on the audio ports, parameter changes as
// patch:Set messages, the latency read from the latency port and bypass through the enabled port.
#include "Lv2TestSupport.h"
#include "engine/ToneSignals.h"

#include <gtest/gtest.h>

using namespace lv2Test;

namespace
{
struct HostRun
{
    double rate;
    uint32_t blockLength;
};

class Lv2Render : public testing::TestWithParam<HostRun>
{
protected:
    Lv2Host::Stereo twoVoices (int length) const
    {
        return {toneSignals::vowel (rate, 196.0, 0.5f, length),
                toneSignals::vowel (rate, 247.0, 0.4f, length)};
    }

    const double rate = GetParam().rate;
    const uint32_t blockLength = GetParam().blockLength;
    Lv2Host host{bundleDir, pluginUri, rate, maxBlockLength};
};
} // namespace

TEST_P (Lv2Render, DefaultOutputIsTheInputDelayedByTheReportedLatency)
{
    ASSERT_TRUE (host.isReady());
    const auto input = twoVoices ((int)rate / 2);
    const auto output = host.process (input, blockLength);

    if (rate == sampleRate)
    {
        EXPECT_EQ (host.reportedLatency(), latencyAt44k);
    }
    EXPECT_NEAR (host.reportedLatency() / rate, 0.0465, 0.002);
    EXPECT_LT (largestDelayedDifference (input.left, output.left, host.reportedLatency()), 1e-4f);
    EXPECT_LT (largestDelayedDifference (input.right, output.right, host.reportedLatency()), 1e-4f);
}

TEST_P (Lv2Render, DisabledPortKeepsTheDelayedDryVoiceInTime)
{
    ASSERT_TRUE (host.isReady());
    const int half = (int)rate / 2;
    const auto input = twoVoices (2 * half);
    const Lv2Host::Stereo firstHalf{{input.left.begin(), input.left.begin() + half},
                                    {input.right.begin(), input.right.begin() + half}};
    const Lv2Host::Stereo secondHalf{{input.left.begin() + half, input.left.end()},
                                     {input.right.begin() + half, input.right.end()}};

    host.setParameter (parameterUri ("output"), -12.0f);
    const auto processed = host.process (firstHalf, blockLength);
    const int latency = host.reportedLatency();
    EXPECT_GT (largestDelayedDifference (firstHalf.left, processed.left, latency, (size_t)latency), 0.1f);

    host.setEnabled (false);
    const auto bypassed = host.process (secondHalf, blockLength);
    std::vector<float> whole (input.left), out (processed.left);
    out.insert (out.end(), bypassed.left.begin(), bypassed.left.end());
    const auto settled = (size_t)(half + rate / 5);
    EXPECT_EQ (host.reportedLatency(), latency);
    EXPECT_LT (largestDelayedDifference (whole, out, latency, settled), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, Lv2Render,
                          testing::Values (HostRun{44100.0, 512}, HostRun{44100.0, 64}, HostRun{44100.0, 97},
                                           HostRun{48000.0, 256}, HostRun{96000.0, 512}));
