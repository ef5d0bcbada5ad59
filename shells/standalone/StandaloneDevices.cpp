/*
 * Opens the standalone's audio device at startup and then keeps the processor's device note
 * current from a timer. The order matters: SavedSetupHidden swaps the saved setup for an empty one
 * before the holder is built, the StandaloneDevices constructor puts it back, exchanges the JACK
 * type and scans, and only then opens a device from what was saved.
 */
#include "shells/standalone/StandaloneDevices.h"

#include "processor/OrvoProcessor.h"

#include "shells/standalone/OrvoStandaloneWindow.h"

#include <utility>

#if JUCE_LINUX
#include "shells/standalone/JackDeviceType.h"
#endif

namespace
{
constexpr int noteIntervalMs = 250;

// A setup with no device: the framework's manager opens nothing for it.
juce::XmlElement setupWithoutDevice()
{
    // An empty setup rather than none: with no saved setup the manager would open its default
    // device.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "");
    setup.setAttribute ("audioOutputDeviceName", "");
    setup.setAttribute ("audioInputDeviceName", "");
    return setup;
}
} // namespace

StandaloneDevices::SavedSetupHidden::SavedSetupHidden (juce::PropertySet* settingsToUse)
    : settings (settingsToUse)
{
    if (settings == nullptr)
        return;
    saved = settings->getXmlValue ("audioSetup");
    const auto none = setupWithoutDevice();
    settings->setValue ("audioSetup", &none);
}

StandaloneDevices::SavedSetupHidden::~SavedSetupHidden()
{
    restore();
}

void StandaloneDevices::SavedSetupHidden::restore()
{
    // Takes effect once: the destructor's later call must not write the old setup over one saved
    // since.
    if (settings == nullptr || std::exchange (restored, true))
        return;
    if (saved != nullptr)
        settings->setValue ("audioSetup", saved.get());
    else
        settings->removeValue ("audioSetup");
}

StandaloneDevices::StandaloneDevices (juce::StandalonePluginHolder& holderToUse,
                                      SavedSetupHidden& hiddenSetup)
    : holder (holderToUse)
{
    hiddenSetup.restore();
#if JUCE_LINUX
    auto& manager = holder.deviceManager;
    // The framework's own JACK type goes: two types of one name would leave saved setups to chance.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            // The removal changes the list being looped over, so the loop must end here.
            manager.removeAudioDeviceType (type);
            break;
        }
    // The lambda keeps the holder, not the processor, because the holder may get a new processor
    // while the type lives on.
    auto type = std::make_unique<JackDeviceType> (
        [&holder = holder]
        {
            auto* processor = holder.processor.get();
            return processor != nullptr ? processor->getLatencySamples() : 0;
        });
    jackType = type.get();
    manager.addAudioDeviceType (std::move (type));
    jackType->scanForDevices();
#endif
    const auto saved = holder.settings != nullptr ? holder.settings->getXmlValue ("audioSetup") : nullptr;
    openSavedOrJack (saved.get());
    // Sets the first note now instead of 250 ms later.
    timerCallback();
    startTimer (noteIntervalMs);
}

StandaloneDevices::~StandaloneDevices()
{
    stopTimer();
}

void StandaloneDevices::openSavedOrJack (const juce::XmlElement* saved)
{
    auto& manager = holder.deviceManager;
    const bool savedSetup = saved != nullptr && saved->hasTagName ("DEVICESETUP");
#if JUCE_LINUX
    // Without a server the lists may be empty, so the saved clients are added before the reload
    // asks for them; the input name is the client to play from.
    if (savedSetup && saved->getStringAttribute ("deviceType") == "JACK")
        jackType->keepOffering (saved->getStringAttribute ("audioInputDeviceName"),
                                saved->getStringAttribute ("audioOutputDeviceName"));
    if (!savedSetup && jackType->foundServer())
    {
        manager.setCurrentAudioDeviceType ("JACK", true);
        return;
    }
#endif
    if (savedSetup)
        holder.reloadAudioDeviceState (true, {}, nullptr);
    else // the hidden setup must not stay behind as the one to save
        manager.initialiseWithDefaultDevices (holder.getNumInputChannels(), holder.getNumOutputChannels());
}

// A JackDevice without a server still reports itself open, so it passes the first test and is told
// apart by the second.
juce::String StandaloneDevices::describeDevice()
{
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen())
        return "NO AUDIO DEVICE";
#if JUCE_LINUX
    if (auto* jack = dynamic_cast<JackDevice*> (device); jack != nullptr && jack->isWaitingForServer())
        return "WAITING FOR JACK";
#endif
    return {};
}

void StandaloneDevices::timerCallback()
{
    // The processor is made again by "Reset to default state": the note goes to the current one.
    if (auto* processor = dynamic_cast<OrvoProcessor*> (holder.processor.get()))
        processor->setAudioDeviceNote (describeDevice());
}
