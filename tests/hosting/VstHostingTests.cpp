// Orvo.vst3 as a host sees it, loaded through the framework's own VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr int blockSize = 512;
constexpr int settleMs = 200;

// The bundle, or on Windows the binary inside it: the framework's Windows hosting opens what it is
// given as the module itself. Through File, so that Windows gets an absolute path of its form.
juce::String moduleToScan()
{
    const juce::File bundle (ORVO_VST3_BUNDLE);
#ifdef _WIN32
    return bundle.getChildFile ("Contents")
        .getChildFile ("x86_64-win")
        .getChildFile ("Orvo.vst3")
        .getFullPathName();
#else
    return bundle.getFullPathName();
#endif
}

juce::PluginDescription scanOrvo()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, moduleToScan());
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

std::unique_ptr<juce::AudioPluginInstance> loadOrvo (double sampleRate)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (scanOrvo(), sampleRate, blockSize, error);
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

// Runs the host's message loop, as a host does between blocks, until done() or the time is up.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* param : instance.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

juce::String parameterText (juce::AudioPluginInstance& instance, const juce::String& name)
{
    auto* param = parameterNamed (instance, name);
    return param == nullptr ? juce::String ("(none)") : param->getText (param->getValue(), 64);
}

void processSilence (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}

// Processes silence and runs the host's loop, as a host does between blocks.
bool processUntil (juce::AudioPluginInstance& instance, const std::function<bool()>& done,
                   int timeoutMs = 3000)
{
    return runMessageLoopUntil (
        [&]
        {
            processSilence (instance);
            return done();
        },
        timeoutMs);
}

// Without a host run loop the plug-in's message thread is its own, so the values it reports
// back reach the host's controller queue one host timer tick later; a user acts again only once
// that has settled.
bool waitForParameterText (juce::AudioPluginInstance& instance, const juce::String& name,
                           const juce::String& text)
{
    const bool arrived = processUntil (instance, [&] { return parameterText (instance, name) == text; });
    processUntil (
        instance, [] { return false; }, settleMs);
    return arrived;
}

struct Peak
{
    int position = -1;
    float value = 0.0f;
};

// Where and how strongly an impulse at the start comes out, over blocks that cover the latency.
Peak impulsePeak (juce::AudioPluginInstance& instance)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);
    Peak peak;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        if (block == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 1.0f);
        instance.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            if (std::abs (buffer.getSample (0, i)) > std::abs (peak.value))
                peak = {block * blockSize + i, buffer.getSample (0, i)};
    }
    return peak;
}

// The plug-in's own saved block, as it travels inside the host's state.
std::unique_ptr<juce::XmlElement> processorState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto hostXml =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize());
    if (hostXml == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding (hostXml->getChildElementAllSubText ("IComponent", {}));
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int)component.getSize());
}

const char* const factoryProgramNames[] = {
    "DEFAULT",   "DEMON",      "CHIPMUNK", "OCTAVE DOWN", "OCTAVE UP", "THICK DOUBLE", "BACKING THICKEN",
    "NASAL FIX", "VOICE DOWN", "VOICE UP", "DELAY THROW", "ROBOT",     "HARD TUNE",
};
} // namespace

TEST (VstHost, ScanFindsOneStereoPitchShiftEffectByZembrol)
{
    const auto description = scanOrvo();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Orvo");
    EXPECT_EQ (description.manufacturerName, "Zembrol");
    EXPECT_EQ (description.version, "1.0.1");
    EXPECT_EQ (description.category, "Fx|Pitch Shift");
    EXPECT_FALSE (description.isInstrument);

    // JUCE 8 takes the scan result from the bundle's moduleinfo.json, which gives no channels:
    // the channels are those of the loaded instance.
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST (VstHost, InstanceHasOneStereoBusEachWayAndNoMidi)
{
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

// A host that negotiates mono in and mono out (through the framework's hosting) gets one channel
// each way, and the voice comes through it at the reported latency.
TEST (VstHost, MonoLayoutIsAcceptedAndRunsMono)
{
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);
    instance->releaseResources();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    instance->prepareToPlay (44100.0, blockSize);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return instance->getLatencySamples() > 0; }));
    const int latency = instance->getLatencySamples();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (1, blockSize);
    int peakAt = -1;
    for (int block = 0; block < 8 && peakAt < 0; ++block)
    {
        buffer.clear();
        if (block == 0)
            buffer.setSample (0, 0, 1.0f);
        instance->processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            if (std::abs (buffer.getSample (0, i)) > 0.5f)
                peakAt = block * blockSize + i;
    }
    EXPECT_EQ (peakAt, latency);
}

TEST (VstHost, ProgramMenuListsTheThirteenFactoryPresets)
{
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (instance->getProgramName (i), factoryProgramNames[i]) << i;
}

TEST (VstHost, ProgramChangeThroughTheHostAppliesThePreset)
{
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);

    instance->setCurrentProgram (1);
    EXPECT_TRUE (waitForParameterText (*instance, "Pitch", "-12.0"));
    EXPECT_EQ (parameterText (*instance, "Formant"), "-5.0");
    EXPECT_EQ (parameterText (*instance, "Drive"), "40");
    EXPECT_EQ (instance->getCurrentProgram(), 1);
}

TEST (VstHost, BypassIsTheHostsAndBypassedOutputStaysTimeAligned)
{
    auto instance = loadOrvo (44100.0);
    ASSERT_NE (instance, nullptr);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (64), "Bypass");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return instance->getLatencySamples() > 0; }));
    const int latency = instance->getLatencySamples();

    // 12 dB down while processing; bypassed, the same impulse comes out whole at the same time.
    auto* output = parameterNamed (*instance, "Output");
    ASSERT_NE (output, nullptr);
    output->setValueNotifyingHost (output->getValueForText ("-12.0"));
    ASSERT_TRUE (waitForParameterText (*instance, "Output", "-12.0"));
    instance->reset();
    const Peak processed = impulsePeak (*instance);
    EXPECT_EQ (processed.position, latency);
    EXPECT_NEAR (processed.value, 0.251f, 0.01f);

    bypass->setValueNotifyingHost (1.0f);
    instance->reset();
    const Peak bypassed = impulsePeak (*instance);
    EXPECT_EQ (bypassed.position, latency);
    EXPECT_NEAR (bypassed.value, 1.0f, 0.001f);

    const auto state = processorState (*instance);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("preset"), "DEFAULT");
    EXPECT_EQ (state->getIntAttribute ("program"), 0);
    EXPECT_EQ (parameterText (*instance, "Output"), "-12.0");
}

TEST (VstHost, ReportsTheLatencyOfTheSampleRate)
{
    const std::pair<double, int> cases[] = {{44100.0, 2052}, {48000.0, 2234}};
    for (const auto& [sampleRate, latency] : cases)
    {
        auto instance = loadOrvo (sampleRate);
        ASSERT_NE (instance, nullptr);
        EXPECT_TRUE (
            runMessageLoopUntil ([&, latency = latency] { return instance->getLatencySamples() == latency; }))
            << sampleRate << " Hz reports " << instance->getLatencySamples();
    }
}

TEST (VstHost, StateSavedThroughTheHostRestoresInAnotherInstance)
{
    auto source = loadOrvo (44100.0);
    ASSERT_NE (source, nullptr);
    source->setCurrentProgram (11);
    ASSERT_TRUE (waitForParameterText (*source, "Drive", "15"));
    auto* pitch = parameterNamed (*source, "Pitch");
    ASSERT_NE (pitch, nullptr);
    pitch->setValueNotifyingHost (pitch->getValueForText ("4.0"));
    ASSERT_TRUE (waitForParameterText (*source, "Pitch", "4.0"));

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto target = loadOrvo (44100.0);
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int)state.getSize());
    EXPECT_TRUE (waitForParameterText (*target, "Pitch", "4.0"));
    EXPECT_EQ (parameterText (*target, "Mode"), "Robot");
    EXPECT_EQ (parameterText (*target, "Drive"), "15");
    EXPECT_EQ (target->getCurrentProgram(), 11);

    const auto restored = processorState (*target);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("preset"), "ROBOT");
    EXPECT_EQ (restored->getIntAttribute ("program"), 11);
    auto* restoredPitch = restored->getChildByAttribute ("id", "pitch");
    ASSERT_NE (restoredPitch, nullptr);
    EXPECT_DOUBLE_EQ (restoredPitch->getDoubleAttribute ("value"), 4.0);
}
