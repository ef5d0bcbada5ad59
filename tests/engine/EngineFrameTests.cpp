#include "engine/VoiceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct RateCase
{
    double sampleRate;
    int latency;
    int hop;
    int window;
};

class EngineConfiguration : public testing::TestWithParam<RateCase>
{
};

TEST_P (EngineConfiguration, PrepareReportsTheLatencyOfTheTable)
{
    const auto& c = GetParam();
    VoiceEngine engine;
    EXPECT_EQ (engine.prepare (c.sampleRate, 2), c.latency);
    EXPECT_EQ (engine.getLatencySamples(), c.latency);
    EXPECT_EQ (engine.getHopSize(), c.hop);
    EXPECT_EQ (engine.getWindowLength(), c.window);
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineConfiguration,
                          testing::Values (RateCase { 44100.0, 2052, 128, 1290 }, RateCase { 48000.0, 2234, 139, 1404 },
                                           RateCase { 96000.0, 4457, 279, 2809 }));

TEST (EngineFrame, ConstructedEngineReportsNoLatency)
{
    VoiceEngine engine;
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (engine.getSampleRate(), 44100.0);
}

TEST (EngineFrame, NeutralSettingsDelayTheInputExactlyByTheLatency)
{
    VoiceEngine engine;
    const int latency = engine.prepare (44100.0, 1);
    const int total = latency + 4000;
    std::vector<float> in ((size_t) total), out;
    for (int i = 0; i < total; ++i)
        in[(size_t) i] = 0.5f * std::sin (0.05f * (float) i) + 0.1f * std::sin (0.31f * (float) i);
    out = in;
    float* ch[] = { out.data() };
    engine.process (ch, 1, total, VoiceSettings {});
    for (int i = latency; i < total; ++i)
        ASSERT_EQ (out[(size_t) i], in[(size_t) (i - latency)]) << i;
}
} // namespace
