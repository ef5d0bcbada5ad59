/*
 * Offers the clients of a JACK server as devices: a scan joins the server briefly and groups its
 * ports by owning client into those to play from and those to play to, and createDevice passes one
 * of each to a new JackDevice. The device gets copies, so a later scan leaves it as it was made. A
 * scan that finds no server changes neither the lists nor the rate.
 */
#include "shells/standalone/JackDeviceType.h"

#include <memory>

namespace
{
using Sides = std::vector<JackDevice::Side>;

// The framework's device counted the ports of a client; a client not seen yet gets a pair.
JackDevice::Side unseenClient (const juce::String& name, bool isSource)
{
    const char* prefix = isSource ? "capture_" : "playback_";
    return {name, {juce::String (prefix) + "1", juce::String (prefix) + "2"}};
}

// The pointer leads into the list and holds only until the list next changes.
const JackDevice::Side* findSide (const Sides& sides, const juce::String& name)
{
    for (const auto& side : sides)
        if (side.client == name)
            return &side;
    return nullptr;
}

void addPort (Sides& sides, const juce::String& fullName)
{
    const auto owner = fullName.upToFirstOccurrenceOf (":", false, false);
    // Orvo's own clients are no device to play through.
    if (owner == JucePlugin_Name || owner.matchesWildcard (JucePlugin_Name "-??", false))
        return;
    for (auto& side : sides)
        if (side.client == owner)
        {
            side.ports.add (fullName.fromFirstOccurrenceOf (":", false, false));
            return;
        }
    sides.push_back ({owner, {fullName.fromFirstOccurrenceOf (":", false, false)}});
}

juce::StringArray namesOf (const Sides& sides)
{
    juce::StringArray names;
    for (const auto& side : sides)
        names.add (side.client);
    return names;
}
} // namespace

JackDeviceType::JackDeviceType (std::function<int()> delaySamples)
    : juce::AudioIODeviceType ("JACK"), delayOf (std::move (delaySamples))
{
}

void JackDeviceType::scanForDevices()
{
    // Replaces libjack's error output for the whole process, so that a scan without a server
    // prints nothing; JackNoStartServer keeps the scan from launching one.
    jack_set_error_function ([] (const char*) {});
    jack_status_t status{};
    jack_client_t* client = jack_client_open (JucePlugin_Name "-scan", JackNoStartServer, &status);
    serverFound = client != nullptr;
    // Without a server, what was seen last stays on offer.
    if (client == nullptr)
        return;

    sources.clear();
    sinks.clear();
    for (const bool findSources : {true, false})
    {
        // Directions are seen from the server: a client to play from is one with output ports.
        auto* ports =
            jack_get_ports (client, nullptr, nullptr, findSources ? JackPortIsOutput : JackPortIsInput);
        for (auto** port = ports; port != nullptr && *port != nullptr; ++port)
            addPort (findSources ? sources : sinks, juce::CharPointer_UTF8 (*port));
        jack_free (ports);
    }
    lastRate = (double)jack_get_sample_rate (client);
    jack_client_close (client);
}

void JackDeviceType::keepOffering (const juce::String& sourceClient, const juce::String& sinkClient)
{
    // Added at the end, so the clients already listed keep their indexes.
    if (sourceClient.isNotEmpty() && findSide (sources, sourceClient) == nullptr)
        sources.push_back (unseenClient (sourceClient, true));
    if (sinkClient.isNotEmpty() && findSide (sinks, sinkClient) == nullptr)
        sinks.push_back (unseenClient (sinkClient, false));
}

juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const
{
    return namesOf (wantInputNames ? sources : sinks);
}

int JackDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* jack = dynamic_cast<JackDevice*> (device))
        return getDeviceNames (asInput).indexOf (asInput ? jack->getSourceClient() : jack->getSinkClient());
    return -1;
}

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName,
                                                   const juce::String& inputDeviceName)
{
    const auto* source = findSide (sources, inputDeviceName);
    const auto* sink = findSide (sinks, outputDeviceName);
    if (source == nullptr && sink == nullptr)
        return nullptr;
    // One unknown side is allowed and becomes an empty Side without ports; the rate is 0 until a
    // scan has reached a server.
    return new JackDevice (source != nullptr ? *source : JackDevice::Side{},
                           sink != nullptr ? *sink : JackDevice::Side{}, lastRate, delayOf);
}
