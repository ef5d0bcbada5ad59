#pragma once

#include "processor/OrvoProcessor.h"
#include "shells/lv2/Lv2MessageThread.h"
#include "shells/lv2/Lv2PortLayout.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>

// One LV2 instance of the processor: control ports for the nine settings, audio in and out (the
// second channel optional: a mono host connects one pair), the latency and enabled ports, and the
// same saved state as every other format.
//
// Settings have three writers: the host's ports, the state a host restores and the plug-in's own
// window. A port's value is applied only when it differs from the value last seen on that port,
// and after a restore the ports' values are taken as seen without applying them: a host that
// changes a port wins, yet a session with state alone (ports at their defaults) keeps the
// restored settings; after a preset of port values every setting it recalls is applied. The
// window tells the host through its ports (Lv2EditorWindow).
class Lv2Plugin : private juce::Timer
{
public:
    // `maxBlock` is the largest block the host promised, or a default when it gave none: run
    // splits longer ones.
    Lv2Plugin (double sampleRate, int maxBlock, LV2_URID_Map map);
    ~Lv2Plugin() override;

    void connect (uint32_t port, void* data) noexcept;
    void activate();
    void run (uint32_t numSamples) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    OrvoProcessor& getProcessor() noexcept { return processor; }

    // True while the message thread passes a host's port change on to the parameter's listeners,
    // which must not send it back to the host.
    bool isPassingOnHostChange() const noexcept { return passingOnHostChange.load(); }

private:
    void applyPorts() noexcept;
    void processChunk (uint32_t offset, uint32_t numSamples, int numChannels) noexcept;
    void timerCallback() override;

    juce::ScopedJuceInitialiser_GUI framework;
    juce::SharedResourcePointer<Lv2MessageThread> messageThread;
    OrvoProcessor processor;
    const double sampleRate;
    const int maxBlock;
    const LV2_URID atomString;
    const LV2_URID stateKey;

    std::array<const float*, Lv2PortLayout::numSettingPorts> settingPorts{};
    std::array<const float*, Lv2PortLayout::maxChannels> audioIn{};
    std::array<float*, Lv2PortLayout::maxChannels> audioOut{};
    float* latencyPort = nullptr;
    const float* enabledPort = nullptr;

    std::array<float, Lv2PortLayout::numSettingPorts> lastPortValue{};
    std::array<std::atomic<float>*, Lv2PortLayout::numSettingPorts> rawValues{};
    std::array<std::atomic<bool>, Lv2PortLayout::numSettingPorts> changedByPort{};
    std::atomic<bool> adoptPortValues{false};
    std::atomic<bool> presetPortsFollow{false};
    std::atomic<bool> presetApplied{false};
    std::atomic<bool> passingOnHostChange{false};

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (Lv2Plugin)
};
