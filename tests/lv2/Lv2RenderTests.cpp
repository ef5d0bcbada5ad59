// Audio through the bundle as an LV2 host runs it: blocks on the audio ports, settings on the
// control ports, the latency read from the latency port and bypass through the enabled port.
#include "Lv2TestSupport.h"
#include "engine/ToneSignals.h"
#include "support/ReadableCaseName.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace lv2Test;

namespace
{
// maxBlock goes to the host's constructor, blockLength to process(). Each case below keeps
// blockLength within maxBlock, as 97 within 512.
struct HostRun
{
    double rate;
    uint32_t maxBlock, blockLength;
    Lv2Host::BlockOptions options;
    int channels;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const HostRun& c)
{
    // Indexed by the enum's value, so the order must follow BlockOptions: int32, int64, none.
    const char* const optionNames[] = {"4-byte", "8-byte", "no"};
    return out << c.rate << " Hz, blocks of " << c.blockLength << " up to " << c.maxBlock << " ("
               << optionNames[(int)c.options] << " options), " << c.channels << " channels";
}

class Lv2Render : public testing::TestWithParam<HostRun>
{
protected:
    Lv2Host::Stereo voices (int length) const
    {
        // The right voice differs in pitch and level, so swapped or mixed channels fail the
        // comparison; a mono host gets an empty right channel.
        return {toneSignals::vowel (rate, 196.0, 0.5f, length),
                channels == 2 ? toneSignals::vowel (rate, 247.0, 0.4f, length) : std::vector<float>()};
    }

    // Reads the latency when called, so it belongs after process(). From sample 0 on, the samples
    // before the latency has passed must be silent too.
    void expectDelayedInput (const Lv2Host::Stereo& input, const Lv2Host::Stereo& output, size_t from = 0)
    {
        EXPECT_LT (largestDelayedDifference (input.left, output.left, host.reportedLatency(), from), 1e-4f);
        // An empty right output would pass unchecked, as the comparison loops over the output's
        // samples.
        if (channels == 2)
        {
            EXPECT_LT (largestDelayedDifference (input.right, output.right, host.reportedLatency(), from),
                       1e-4f);
        }
    }

    // Members initialise in declaration order, and host reads rate and channels, so it must stay
    // last.
    const double rate = GetParam().rate;
    const uint32_t blockLength = GetParam().blockLength;
    const int channels = GetParam().channels;
    Lv2Host host{bundleDir, pluginUri, rate, GetParam().maxBlock, GetParam().options, channels};
};
} // namespace

TEST_P (Lv2Render, DefaultOutputIsTheInputDelayedByTheReportedLatency)
{
    ASSERT_TRUE (host.isReady());
    const auto input = voices ((int)rate / 2);
    const auto output = host.process (input, blockLength);

    if (rate == sampleRate)
    {
        EXPECT_EQ (host.reportedLatency(), latencyAt44k);
    }
    // In seconds, so it holds at each rate: 2052 / 44100 is 0.0465, and at 96000 Hz about 4272 to
    // 4656 samples pass.
    EXPECT_NEAR (host.reportedLatency() / rate, 0.0465, 0.002);
    expectDelayedInput (input, output);
}

TEST_P (Lv2Render, DisabledPortKeepsTheDelayedDryVoiceInTime)
{
    ASSERT_TRUE (host.isReady());
    const int half = (int)rate / 2;
    const auto input = voices (2 * half);
    const auto part = [&input, half, this] (int from)
    {
        return Lv2Host::Stereo{
            {input.left.begin() + from, input.left.begin() + from + half},
            channels == 2 ? std::vector<float> (input.right.begin() + from, input.right.begin() + from + half)
                          : std::vector<float>()};
    };

    // A lowered output makes the processed voice differ clearly from the delayed input; without
    // that, the match after bypass would prove nothing.
    host.setControl ("output", -12.0f);
    const auto processed = host.process (part (0), blockLength);
    const int latency = host.reportedLatency();
    EXPECT_GT (largestDelayedDifference (part (0).left, processed.left, latency, (size_t)latency), 0.1f);

    host.setEnabled (false);
    const auto bypassed = host.process (part (half), blockLength);
    // Joined because the delay reaches across the switch: at 44100 Hz, output sample 22150 is
    // input sample 20098, from the first half.
    std::vector<float> out (processed.left);
    out.insert (out.end(), bypassed.left.begin(), bypassed.left.end());
    // Leaves the first fifth of a second after the switch unchecked: at 44100 Hz the comparison
    // starts at 22050 + 8820 = 30870.
    const auto settled = (size_t)(half + rate / 5);
    // Bypass must keep the latency, or a host's delay compensation would shift the voice.
    EXPECT_EQ (host.reportedLatency(), latency);
    EXPECT_LT (largestDelayedDifference (input.left, out, latency, settled), 1e-4f);
}

using Options = Lv2Host::BlockOptions;
// Block lengths as 4- and 8-byte options and none at all (the plug-in then splits what it gets),
// blocks of any size up to the promised one, mono hosts that connect one pair only.
INSTANTIATE_TEST_SUITE_P (RatesBlocksAndChannels, Lv2Render,
                          testing::Values (HostRun{44100.0, 512, 512, Options::int32, 2},
                                           HostRun{44100.0, 512, 64, Options::int64, 2},
                                           HostRun{44100.0, 512, 97, Options::int32, 1},
                                           HostRun{48000.0, 256, 256, Options::int64, 1},
                                           HostRun{96000.0, 512, 512, Options::int32, 2},
                                           HostRun{44100.0, 20000, 20000, Options::none, 2},
                                           HostRun{48000.0, 8192, 8192, Options::none, 1}),
                          ReadableCaseName());
