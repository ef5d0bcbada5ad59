#pragma once

#include "engine/VoiceEngine.h"
#include "processor/ParameterLayout.h"
#include "processor/PresetState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class OrvoProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    OrvoProcessor();
    ~OrvoProcessor() override;

    const juce::String getName() const override { return "Orvo"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.06; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return PresetState::numPrograms; }
    int getCurrentProgram() override { return presets.getProgram(); }
    void setCurrentProgram (int index) override { presets.selectProgram (index); }
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    VoiceSettings makeVoiceSettings() const noexcept;

    // The parameters and their state tree.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }

    // The framework parameter of a table row, for controls to bind to.
    juce::RangedAudioParameter& getParameterFor (Parameter parameter) const noexcept
    {
        return *parameterObjects[tableIndex (parameter)];
    }

    // The current preset and the user preset files. Message thread only.
    PresetState& getPresetState() noexcept { return presets; }
    const PresetState& getPresetState() const noexcept { return presets; }

    // LISTEN: message thread only.
    void requestListen();
    bool isListenBusy() const noexcept;
    float getListenProgress() const noexcept;
    // The result or hint of the last LISTEN, for the status line; empty while there is none.
    const juce::String& getKeyMessage() const noexcept { return keyMessage; }

    const VoiceEngine& getEngine() const noexcept { return engine; }

    // What a program that plays Orvo through an audio device of its own (the standalone) says of
    // that device, shown in place of the delay: empty while the device plays. Message thread only.
    void setAudioDeviceNote (const juce::String& note) { audioDeviceNote = note; }
    const juce::String& getAudioDeviceNote() const noexcept { return audioDeviceNote; }

    // What the 50 ms timer does, at once: for offline hosts that run no message loop.
    void runTimerTick() { timerCallback(); }

private:
    void timerCallback() override;
    void stepKeyListening();
    void applyKeyVerdict (int tonic, bool major);

    juce::String keyMessage;
    juce::String audioDeviceNote;
    juce::AudioProcessorValueTreeState apvts;
    PresetState presets{apvts};
    VoiceEngine engine;
    int lastProgress = -1;
    int stallTicks = 0;
    std::array<std::atomic<float>*, parameterCount> rawValues{};
    std::array<juce::RangedAudioParameter*, parameterCount> parameterObjects{};

    friend struct TestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoProcessor)
};

// The folder of the user's preset files; never created here.
juce::File getUserPresetFolder();
