#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

// The standalone's JACK device. Its ports and first connections are the framework's JACK
// device's (in_N and out_N, one for each port of the client it plays from and to, the chosen
// channels connected to them), so saved setups and other programs' patches keep working. Beyond
// that it reports Orvo's delay in JACK's latency model, re-prepares the callback when the server's
// buffer size or rate changes, and outlives the server: when the server goes away it waits,
// polling from the message thread, and when one comes back it reconnects with the connections its
// ports had. Opened without a server, it waits the same way.
//
// Threads: the message thread owns the client, the ports and the callback; JACK's process thread
// runs cycles, which only read what the message thread set up before letting cycles run, and
// JACK's notification thread only raises flags and reads the delay.
class JackDevice : public juce::AudioIODevice, private juce::Timer
{
public:
    // The ports of one side as the device type last saw them: the other client's port names.
    struct Side
    {
        juce::String client;
        juce::StringArray ports;
    };

    // `delaySamples` tells, on the message thread, how much later Orvo's output is than its input.
    JackDevice (Side source, Side sink, double lastRate, std::function<int()> delaySamples);
    ~JackDevice() override;

    juce::StringArray getOutputChannelNames() override { return sink.ports; }
    juce::StringArray getInputChannelNames() override { return source.ports; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override { start (nullptr); }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override { return xruns.load(); }

    // Opened, but no server to play through (it never came, or it went away).
    bool isWaitingForServer() const noexcept { return opened && client == nullptr; }

    const juce::String& getSourceClient() const noexcept { return source.client; }
    const juce::String& getSinkClient() const noexcept { return sink.client; }

private:
    // One connection of one of the device's own ports, kept by the port's short name.
    struct Connection
    {
        juce::String ownPort;
        juce::String otherPort;
        bool ownIsOutput;

        bool operator== (const Connection& other) const
        {
            return ownPort == other.ownPort && otherPort == other.otherPort &&
                   ownIsOutput == other.ownIsOutput;
        }
    };

    void timerCallback() override;
    bool connect();
    void registerPorts();
    void connectChosenChannels();
    void restoreConnections();
    void makeConnections (const juce::Array<Connection>& wanted);
    void retryPendingConnections();
    juce::Array<Connection> readConnections() const;
    juce::Array<Connection> readConnectionsKeepingGone() const;
    void disconnectFromGoneServer();
    void prepareCallback();
    void prepareAgainIfTheServerChanged();
    void publishDelay();
    void pauseCycles();
    void resumeCycles();

    int runCycle (jack_nframes_t frames) noexcept;
    void setLatencies (jack_latency_callback_mode_t mode) noexcept;

    Side source, sink;
    std::function<int()> delayOf;

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputPorts, outputPorts;
    std::vector<const float*> inputData;
    std::vector<float*> outputData;
    std::vector<char> outputUsed; // per output port: whether the callback writes it
    juce::BigInteger chosenInputs, chosenOutputs, activeInputs, activeOutputs;
    bool opened = false;
    bool connectedOnce = false;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool callbackStarted = false;
    jack_nframes_t preparedRate = 0;
    double lastRate = 0.0;
    int lastBlock = 0;

    juce::Array<Connection> connections;     // what the ports had while the server ran
    juce::Array<Connection> seenConnections; // read after a change, kept once the server stays
    bool connectionsSeen = false;
    juce::Array<Connection> pendingConnections;
    int pendingTicks = 0;

    // Cycles run the callback only while `cyclesMayRun`; `inCycle` lets the message thread wait
    // for a cycle to leave before it changes what cycles use.
    std::atomic<bool> cyclesMayRun{false};
    std::atomic<bool> inCycle{false};
    std::atomic<jack_nframes_t> preparedBlock{0};
    std::atomic<int> delay{0};
    std::atomic<int> xruns{0};
    std::atomic<bool> serverGone{false};
    std::atomic<bool> connectionsChanged{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDevice)
};
