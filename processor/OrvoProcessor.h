#pragma once

#include "engine/VoiceEngine.h"
#include "processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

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
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    VoiceSettings makeVoiceSettings() const noexcept;

    // Replaces the parameters with an "ORVO" tree (tag compared ignoring case), as saved state
    // and user preset files hold it; parameters it does not name keep their values. A tree with
    // another tag or with a value that is not a finite number changes nothing and gives false.
    bool replaceParameterState (const juce::XmlElement& xml);

    void applyProgram (int index);
    void takePresetSnapshot();
    bool isPresetModified() const;

    // LISTEN: message thread only.
    void requestListen();
    bool isListenBusy() const noexcept;
    float getListenProgress() const noexcept;

    const VoiceEngine& getEngine() const noexcept { return engine; }

    // The framework parameter of a table row, for controls to bind to.
    juce::RangedAudioParameter& getParameterFor (Parameter parameter) const noexcept
    {
        return *parameterObjects[indexOf (parameter)];
    }

    // The processor's own 50 ms tick; public so that tests and offline tools can drive it.
    void timerCallback() override;

    juce::String keyMessage;
    juce::String currentPresetName;
    juce::AudioProcessorValueTreeState apvts;

private:
    void keepLegalValuesOnly (juce::ValueTree& tree) const;
    void takePendingProgram();
    void stepKeyListening();
    void applyKeyVerdict (int tonic, bool major);
    void setParameterNotifyingHost (const char* id, float plainValue, bool asGesture);

    VoiceEngine engine;
    int currentProgram = 0;
    int lastProgress = -1;
    int stallTicks = 0;
    std::atomic<int> pendingProgram{-1};
    bool stateJustRestored = false;
    std::vector<float> presetSnapshot;
    std::array<std::atomic<float>*, parameterCount> rawValues{};
    std::array<juce::RangedAudioParameter*, parameterCount> parameterObjects{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoProcessor)
};

// The folder of the user's preset files; never created here.
juce::File getUserPresetFolder();
