#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace juce
{
class StandalonePluginHolder;
}
class JackDeviceType;

// The standalone's audio devices around the framework's holder: on Linux, Orvo's own JACK device
// type in place of the framework's, chosen when a JACK server runs and nothing else was saved;
// and, on every system, the note the status line shows in place of the delay when no device
// plays ("NO AUDIO DEVICE", or "WAITING FOR JACK" while a JACK device waits for its server).
class StandaloneDevices : private juce::Timer
{
public:
    // The holder opens its devices as it is built, before the JACK type can be added: while it is
    // built, the settings hold a setup that opens none. Built before the holder, restored after.
    class SavedSetupHidden
    {
    public:
        explicit SavedSetupHidden (juce::PropertySet* settings);
        ~SavedSetupHidden();
        void restore();

    private:
        juce::PropertySet* settings;
        std::unique_ptr<juce::XmlElement> saved;
        bool restored = false;
    };

    StandaloneDevices (juce::StandalonePluginHolder& holder, SavedSetupHidden& hiddenSetup);
    ~StandaloneDevices() override;

    // What the status line says of the device now, empty while it plays.
    juce::String describeDevice();

private:
    void timerCallback() override;
    void openSavedOrJack (const juce::XmlElement* saved);

    juce::StandalonePluginHolder& holder;
    JackDeviceType* jackType = nullptr; // owned by the holder's device manager
};
