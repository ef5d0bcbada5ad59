#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
} // namespace standaloneSettings
