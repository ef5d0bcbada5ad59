#include "processor/OrvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
const juce::String pressPlay = "PRESS PLAY FIRST, THEN LISTEN";
const juce::String notEnough = "NOT ENOUGH SINGING TO HEAR A KEY. PLAY A SUNG PART, THEN LISTEN";

void processSilence (OrvoProcessor& processor, double seconds, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int)std::ceil (seconds * processor.getSampleRate() / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

struct ListeningProcessor : testing::Test
{
    ListeningProcessor()
    {
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
    }
    OrvoProcessor processor;
};

TEST_F (ListeningProcessor, WithoutProcessingTheRequestIsDroppedAfterFortyOneStalledTicks)
{
    processor.keyMessage = "HEARD D MAJOR";
    processor.requestListen();
    EXPECT_TRUE (processor.keyMessage.isEmpty());
    EXPECT_TRUE (processor.isListenBusy());

    processor.timerCallback(); // records the progress it sees
    for (int tick = 1; tick <= 40; ++tick)
    {
        processor.timerCallback();
        ASSERT_TRUE (processor.isListenBusy()) << tick;
        ASSERT_TRUE (processor.keyMessage.isEmpty());
    }
    processor.timerCallback();
    EXPECT_FALSE (processor.isListenBusy());
    EXPECT_EQ (processor.keyMessage, pressPlay);
}

TEST_F (ListeningProcessor, SixSecondsOfSilenceAreNotEnoughSinging)
{
    processor.requestListen();
    processSilence (processor, 5.9);
    processor.timerCallback();
    EXPECT_TRUE (processor.isListenBusy());
    EXPECT_GT (processor.getListenProgress(), 0.95f);
    processSilence (processor, 0.2);
    EXPECT_FALSE (processor.isListenBusy());
    processor.timerCallback();
    EXPECT_EQ (processor.keyMessage, notEnough);
    processor.timerCallback();
    EXPECT_EQ (processor.keyMessage, notEnough) << "the result is decided once";
}

TEST_F (ListeningProcessor, ProgressIsHalfWayAfterThreeSeconds)
{
    processor.requestListen();
    EXPECT_EQ (processor.getListenProgress(), 0.0f) << "requested but not yet taken";
    processSilence (processor, 3.0, 441);
    EXPECT_NEAR (processor.getListenProgress(), 0.5f, 0.001f);
}

TEST_F (ListeningProcessor, PrepareEndsListeningSilentlyAndKeepsTheOldText)
{
    processor.keyMessage = "HEARD E MINOR";
    processor.requestListen();
    processor.keyMessage = "HEARD E MINOR";
    processSilence (processor, 1.0);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor.isListenBusy());
    for (int tick = 0; tick < 50; ++tick)
        processor.timerCallback();
    EXPECT_EQ (processor.keyMessage, "HEARD E MINOR");
}

TEST_F (ListeningProcessor, ASecondRequestRestartsTheSixSeconds)
{
    processor.requestListen();
    processSilence (processor, 4.0);
    processor.requestListen();
    EXPECT_TRUE (processor.isListenBusy());
    processSilence (processor, 0.02);
    EXPECT_LT (processor.getListenProgress(), 0.01f);
    processSilence (processor, 5.0);
    EXPECT_TRUE (processor.isListenBusy()) << "the first request would have ended by now";
    processSilence (processor, 1.1);
    EXPECT_FALSE (processor.isListenBusy());
}

TEST_F (ListeningProcessor, BypassedBlocksStillCountDown)
{
    processor.requestListen();
    juce::AudioBuffer<float> buffer (2, 441);
    juce::MidiBuffer midi;
    for (int b = 0; b < 620; ++b)
    {
        buffer.clear();
        processor.processBlockBypassed (buffer, midi);
    }
    processor.timerCallback();
    EXPECT_EQ (processor.keyMessage, notEnough);
}
} // namespace
