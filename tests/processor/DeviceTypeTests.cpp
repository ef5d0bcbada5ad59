#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

// The standalone opens its devices through the configuration it shares with these tests: Linux
// users route voices through JACK, or play through ALSA; Windows users through the system's
// audio (WASAPI) or DirectSound.
TEST (StandaloneDevices, OffersThePlatformsDeviceTypes)
{
    juce::AudioDeviceManager devices;
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());
#ifdef _WIN32
    const char* expected[] = {"Windows Audio", "DirectSound"};
#else
    const char* expected[] = {"ALSA", "JACK"};
#endif
    for (const char* name : expected)
        EXPECT_TRUE (names.contains (name)) << name << " in " << names.joinIntoString (", ").toStdString();
}
