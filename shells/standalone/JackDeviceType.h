#pragma once

#include "shells/standalone/JackDevice.h"

#include <functional>
#include <map>

// The standalone's "JACK" device type, in place of the framework's: its devices are the other
// JACK clients to play from and to, named and counted as the framework named them, so a saved
// setup opens the same ports. Without a server it still offers the clients it last saw and the
// ones a saved setup names, so that a device can be opened and wait for the server.
class JackDeviceType : public juce::AudioIODeviceType
{
public:
    // `delaySamples` tells, on the message thread, how much later Orvo's output is than its input.
    explicit JackDeviceType (std::function<int()> delaySamples);

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // Whether the last scan reached a server.
    bool foundServer() const noexcept { return serverFound; }
    // Keeps offering these clients while no server runs (the ones a saved setup names).
    void keepOffering (const juce::String& sourceClient, const juce::String& sinkClient);

private:
    std::function<int()> delayOf;
    // The clients to play from (their output ports) and to (their input ports), each with its
    // ports, in the server's order.
    std::vector<JackDevice::Side> sources, sinks;
    double lastRate = 0.0;
    bool serverFound = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDeviceType)
};
