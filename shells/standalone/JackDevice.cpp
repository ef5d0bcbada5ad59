#include "shells/standalone/JackDevice.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace
{
// The client name is the framework device's, so that other programs' patches find the ports.
constexpr const char* clientName = JucePlugin_Name;
// How often the message thread looks at the server: waiting for it, or watching it for changes.
constexpr int pollIntervalMs = 200;
// How long connections to ports that are not there yet are tried again after a reconnect.
constexpr int pendingConnectionTicks = 50;

// An attempt on a server that is not running fails with a few lines from the library each time;
// while waiting those say nothing new.
std::atomic<bool> quietLibrary{false};

void reportLibraryError (const char* message)
{
    if (!quietLibrary.load())
        std::fprintf (stderr, "JACK: %s\n", message);
}

struct FreeJackList
{
    void operator() (const char** list) const noexcept { jack_free (list); }
};
using JackList = std::unique_ptr<const char*, FreeJackList>;

juce::String shortName (const char* fullName)
{
    return juce::String (juce::CharPointer_UTF8 (fullName)).fromFirstOccurrenceOf (":", false, false);
}

jack_client_t* openClient()
{
    quietLibrary.store (true);
    jack_set_error_function (reportLibraryError);
    jack_status_t status{};
    auto* opened = jack_client_open (clientName, JackNoStartServer, &status);
    quietLibrary.store (false);
    return opened;
}

// The port names of one client, as the framework's device counts them: every port of `client`
// with the given direction, in the server's order.
juce::StringArray portsOf (jack_client_t* client, const juce::String& owner, unsigned long flags)
{
    juce::StringArray names;
    if (owner.isEmpty())
        return names;
    const JackList ports (jack_get_ports (client, nullptr, nullptr, flags));
    for (auto** port = ports.get(); port != nullptr && *port != nullptr; ++port)
    {
        const juce::String name = juce::CharPointer_UTF8 (*port);
        if (name.upToFirstOccurrenceOf (":", false, false) == owner)
            names.add (name.fromFirstOccurrenceOf (":", false, false));
    }
    return names;
}

juce::BigInteger firstBits (const juce::BigInteger& chosen, int count)
{
    auto bits = chosen;
    bits.setRange (count, juce::jmax (0, bits.getHighestBit() + 1 - count), false);
    return bits;
}
// The longest of the ports' latency ranges in one direction.
int largestLatency (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode)
{
    jack_nframes_t latency = 0;
    for (auto* port : ports)
    {
        jack_latency_range_t range{};
        jack_port_get_latency_range (port, mode, &range);
        latency = juce::jmax (latency, range.max);
    }
    return (int)latency;
}
} // namespace

JackDevice::JackDevice (Side sourceSide, Side sinkSide, double rate, std::function<int()> delaySamples)
    : juce::AudioIODevice (sinkSide.client.isEmpty() ? sourceSide.client : sinkSide.client, "JACK"),
      source (std::move (sourceSide)), sink (std::move (sinkSide)), delayOf (std::move (delaySamples)),
      lastRate (rate)
{
}

JackDevice::~JackDevice()
{
    close();
}

juce::Array<double> JackDevice::getAvailableSampleRates()
{
    const double rate = getCurrentSampleRate();
    return rate > 0.0 ? juce::Array<double>{rate} : juce::Array<double>{};
}

juce::Array<int> JackDevice::getAvailableBufferSizes()
{
    const int block = getCurrentBufferSizeSamples();
    return block > 0 ? juce::Array<int>{block} : juce::Array<int>{};
}

int JackDevice::getCurrentBufferSizeSamples()
{
    return client != nullptr ? (int)jack_get_buffer_size (client) : lastBlock;
}

double JackDevice::getCurrentSampleRate()
{
    return client != nullptr ? (double)jack_get_sample_rate (client) : lastRate;
}

int JackDevice::getOutputLatencyInSamples()
{
    return largestLatency (outputPorts, JackPlaybackLatency);
}

int JackDevice::getInputLatencyInSamples()
{
    return largestLatency (inputPorts, JackCaptureLatency);
}

//==============================================================================
juce::String JackDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                               double, int)
{
    close();
    chosenInputs = inputChannels;
    chosenOutputs = outputChannels;
    opened = true;
    connectedOnce = false;
    connections.clear();
    connect();
    startTimer (pollIntervalMs);
    return {};
}

void JackDevice::close()
{
    stopTimer();
    stop();
    if (client != nullptr)
    {
        pauseCycles();
        jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
    }
    inputPorts.clear();
    outputPorts.clear();
    opened = false;
}

void JackDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == callback)
        return;
    pauseCycles();
    if (callback != nullptr && callbackStarted)
        callback->audioDeviceStopped();
    callbackStarted = false;
    callback = newCallback;
    if (client != nullptr && callback != nullptr)
    {
        prepareCallback();
        resumeCycles();
    }
}

//==============================================================================
void JackDevice::timerCallback()
{
    if (client == nullptr)
    {
        if (connect())
            resumeCycles();
        return;
    }
    if (serverGone.load())
    {
        disconnectFromGoneServer();
        return;
    }

    prepareAgainIfTheServerChanged();
    publishDelay();

    // A change is kept one poll later, if the server is still there then: ports disconnected by a
    // server on its way down are not what the user had.
    if (std::exchange (connectionsSeen, false))
        connections = seenConnections;
    if (connectionsChanged.exchange (false))
    {
        seenConnections = readConnectionsKeepingGone();
        connectionsSeen = true;
    }
    retryPendingConnections();
}

bool JackDevice::connect()
{
    client = openClient();
    if (client == nullptr)
        return false;

    // The other clients' ports decide how many ports this one has. A server that has just started
    // may not have them yet: then the count stays, and the connections wait for them.
    for (auto* side : {&source, &sink})
        if (const auto ports =
                portsOf (client, side->client, side == &source ? JackPortIsOutput : JackPortIsInput);
            !ports.isEmpty())
            side->ports = ports;
    registerPorts();

    serverGone.store (false);
    jack_set_process_callback (
        client, [] (jack_nframes_t n, void* self) { return static_cast<JackDevice*> (self)->runCycle (n); },
        this);
    jack_set_latency_callback (
        client,
        [] (jack_latency_callback_mode_t mode, void* self)
        { static_cast<JackDevice*> (self)->setLatencies (mode); },
        this);
    jack_set_port_connect_callback (
        client,
        [] (jack_port_id_t, jack_port_id_t, int, void* self)
        { static_cast<JackDevice*> (self)->connectionsChanged.store (true); },
        this);
    jack_set_xrun_callback (
        client,
        [] (void* self)
        {
            ++static_cast<JackDevice*> (self)->xruns;
            return 0;
        },
        this);
    // PipeWire's JACK calls the plain one, jackd the one with a reason when both are set.
    jack_on_shutdown (
        client, [] (void* self) { static_cast<JackDevice*> (self)->serverGone.store (true); }, this);
    jack_on_info_shutdown (
        client,
        [] (jack_status_t, const char*, void* self)
        { static_cast<JackDevice*> (self)->serverGone.store (true); },
        this);

    if (callback != nullptr)
        prepareCallback();
    publishDelay();

    if (jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
        return false;
    }
    if (connectedOnce)
        restoreConnections();
    else
        connectChosenChannels();
    connectedOnce = true;
    connections = readConnectionsKeepingGone();
    connectionsSeen = false;
    connectionsChanged.store (false);
    return true;
}

void JackDevice::registerPorts()
{
    inputPorts.clear();
    outputPorts.clear();
    for (int i = 0; i < source.ports.size(); ++i)
        if (auto* port = jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0))
            inputPorts.push_back (port);
    for (int i = 0; i < sink.ports.size(); ++i)
        if (auto* port = jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0))
            outputPorts.push_back (port);

    // The callback gets the chosen channels that have a port, in port order.
    activeInputs = firstBits (chosenInputs, (int)inputPorts.size());
    activeOutputs = firstBits (chosenOutputs, (int)outputPorts.size());
    inputData.assign ((size_t)activeInputs.countNumberOfSetBits(), nullptr);
    outputData.assign ((size_t)activeOutputs.countNumberOfSetBits(), nullptr);
    outputUsed.assign (outputPorts.size(), 0);
    for (size_t i = 0; i < outputPorts.size(); ++i)
        outputUsed[i] = activeOutputs[(int)i] ? 1 : 0;
}

// As the framework's device did: each chosen channel to the other client's port of that number.
void JackDevice::connectChosenChannels()
{
    juce::Array<Connection> chosen;
    for (size_t i = 0; i < inputPorts.size(); ++i)
        if (activeInputs[(int)i])
            chosen.add ({shortName (jack_port_name (inputPorts[i])),
                         source.client + ":" + source.ports[(int)i], false});
    for (size_t i = 0; i < outputPorts.size(); ++i)
        if (activeOutputs[(int)i])
            chosen.add (
                {shortName (jack_port_name (outputPorts[i])), sink.client + ":" + sink.ports[(int)i], true});
    makeConnections (chosen);
}

void JackDevice::restoreConnections()
{
    makeConnections (connections);
}

void JackDevice::makeConnections (const juce::Array<Connection>& wanted)
{
    pendingConnections = wanted;
    pendingTicks = pendingConnectionTicks;
    retryPendingConnections();
}

// Ports of other programs come back when those programs do; until then their connections wait.
void JackDevice::retryPendingConnections()
{
    if (pendingConnections.isEmpty())
        return;
    const juce::String own = juce::CharPointer_UTF8 (jack_get_client_name (client));
    for (int i = pendingConnections.size(); --i >= 0;)
    {
        const auto& c = pendingConnections.getReference (i);
        const auto ownPort = own + ":" + c.ownPort;
        const auto from = c.ownIsOutput ? ownPort : c.otherPort;
        const auto to = c.ownIsOutput ? c.otherPort : ownPort;
        const int result = jack_connect (client, from.toRawUTF8(), to.toRawUTF8());
        if (result == 0 || result == EEXIST)
            pendingConnections.remove (i);
    }
    if (--pendingTicks <= 0)
        pendingConnections.clear();
}

juce::Array<JackDevice::Connection> JackDevice::readConnections() const
{
    juce::Array<Connection> found;
    for (const bool outputs : {false, true})
        for (auto* port : outputs ? outputPorts : inputPorts)
        {
            const JackList others (jack_port_get_all_connections (client, port));
            for (auto** other = others.get(); other != nullptr && *other != nullptr; ++other)
                found.add ({shortName (jack_port_name (port)), juce::CharPointer_UTF8 (*other), outputs});
        }
    return found;
}

// A connection lost because the other port went (its program quit, the server is going) is kept,
// to be made again when the port comes back.
juce::Array<JackDevice::Connection> JackDevice::readConnectionsKeepingGone() const
{
    auto found = readConnections();
    for (const auto& c : connections)
        if (jack_port_by_name (client, c.otherPort.toRawUTF8()) == nullptr && !found.contains (c))
            found.add (c);
    return found;
}

void JackDevice::disconnectFromGoneServer()
{
    pauseCycles();
    if (callback != nullptr && callbackStarted)
        callback->audioDeviceStopped();
    callbackStarted = false;
    jack_client_close (client);
    client = nullptr;
    inputPorts.clear();
    outputPorts.clear();
    connectionsSeen = false;
    pendingConnections.clear();
}

//==============================================================================
void JackDevice::prepareCallback()
{
    if (callbackStarted)
        callback->audioDeviceStopped();
    preparedBlock.store (jack_get_buffer_size (client));
    preparedRate = jack_get_sample_rate (client);
    lastRate = (double)preparedRate;
    lastBlock = (int)preparedBlock.load();
    callback->audioDeviceAboutToStart (this);
    callbackStarted = true;
}

void JackDevice::prepareAgainIfTheServerChanged()
{
    if (callback == nullptr || (jack_get_buffer_size (client) == preparedBlock.load() &&
                                jack_get_sample_rate (client) == preparedRate))
        return;
    pauseCycles();
    prepareCallback();
    resumeCycles();
}

void JackDevice::publishDelay()
{
    const int samples = delayOf != nullptr ? juce::jmax (0, delayOf()) : 0;
    if (delay.exchange (samples) != samples && client != nullptr)
        jack_recompute_total_latencies (client);
}

void JackDevice::pauseCycles()
{
    cyclesMayRun.store (false);
    // A cycle lasts a period at most; a server that died mid-cycle leaves none running.
    for (int waited = 0; inCycle.load() && waited < 2000; ++waited)
        juce::Thread::sleep (1);
}

void JackDevice::resumeCycles()
{
    cyclesMayRun.store (callback != nullptr && callbackStarted);
}

//==============================================================================
int JackDevice::runCycle (jack_nframes_t frames) noexcept
{
    inCycle.store (true);
    // Larger blocks than prepared for wait, silent, until the message thread prepares again.
    const bool run = cyclesMayRun.load() && frames <= preparedBlock.load();
    if (run)
    {
        size_t in = 0, out = 0;
        for (size_t i = 0; i < inputPorts.size() && in < inputData.size(); ++i)
            if (activeInputs[(int)i])
                inputData[in++] = static_cast<const float*> (jack_port_get_buffer (inputPorts[i], frames));
        for (size_t i = 0; i < outputPorts.size() && out < outputData.size(); ++i)
            if (outputUsed[i] != 0)
                outputData[out++] = static_cast<float*> (jack_port_get_buffer (outputPorts[i], frames));
        callback->audioDeviceIOCallbackWithContext (inputData.data(), (int)inputData.size(),
                                                    outputData.data(), (int)outputData.size(), (int)frames,
                                                    {});
    }
    for (size_t i = 0; i < outputPorts.size(); ++i)
        if (!run || outputUsed[i] == 0)
            juce::FloatVectorOperations::clear (
                static_cast<float*> (jack_port_get_buffer (outputPorts[i], frames)), (int)frames);
    inCycle.store (false);
    return 0;
}

// Every input reaches every output through Orvo, which adds its delay on the way: an output's
// capture latency is the inputs' plus the delay, an input's playback latency the outputs' plus it.
void JackDevice::setLatencies (jack_latency_callback_mode_t mode) noexcept
{
    const bool capture = mode == JackCaptureLatency;
    const auto& from = capture ? inputPorts : outputPorts;
    const auto& to = capture ? outputPorts : inputPorts;
    jack_latency_range_t range{};
    bool any = false;
    for (auto* port : from)
    {
        // A port with nothing on its other side has no latency to pass on.
        if (jack_port_connected (port) <= 0)
            continue;
        jack_latency_range_t r{};
        jack_port_get_latency_range (port, mode, &r);
        range.min = any ? juce::jmin (range.min, r.min) : r.min;
        range.max = any ? juce::jmax (range.max, r.max) : r.max;
        any = true;
    }
    const auto added = (jack_nframes_t)delay.load();
    range.min += added;
    range.max += added;
    for (auto* port : to)
        jack_port_set_latency_range (port, mode, &range);
}
