#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

// The standalone opens its devices through the configuration it shares with these tests: Linux
// users route voices through JACK, or play through ALSA.
TEST (StandaloneDevices, OffersAlsaAndJack)
{
    juce::AudioDeviceManager devices;
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ").toStdString();
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ").toStdString();
}
