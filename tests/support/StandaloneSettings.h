#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

// What the standalone tests on both platforms read and plant in the standalone's own settings file.
namespace standaloneSettings
{
inline juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo";
    options.filenameSuffix = ".settings";
    return options;
}

// A saved block of DEMON with an edited pitch that names only two parameters: the wrapper can only
// hand it back whole if the processor restored it and saved it again.
inline juce::String partialDemonState()
{
    juce::XmlElement state ("ORVO");
    state.setAttribute ("preset", "DEMON");
    state.setAttribute ("program", 1);
    const std::pair<const char*, double> values[] = {{"pitch", -7.5}, {"drive", 40.0}};
    for (const auto& [id, value] : values)
    {
        auto* param = state.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block.toBase64Encoding();
}

// The settings file after the program ran and closed: the wrapper's keys are all there, the input
// still starts muted and the planted partial DEMON came back whole.
inline void expectTheStatePlantedBeforeTheRun (const juce::PropertiesFile& saved)
{
    for (const char* key : {"audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"})
        EXPECT_TRUE (saved.containsKey (key)) << key;
    EXPECT_TRUE (saved.getBoolValue ("shouldMuteInput", false)) << "the live input must start muted";
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (saved.getValue ("filterState")));
    const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("preset"), "DEMON");
    EXPECT_EQ (state->getIntAttribute ("program"), 1);
    auto* pitch = state->getChildByAttribute ("id", "pitch");
    ASSERT_NE (pitch, nullptr);
    EXPECT_DOUBLE_EQ (pitch->getDoubleAttribute ("value"), -7.5);
    EXPECT_EQ (state->getNumChildElements(), 9);
}
} // namespace standaloneSettings
