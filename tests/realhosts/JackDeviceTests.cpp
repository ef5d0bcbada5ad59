// The standalone's JACK device in this process on a private jackd. Its cycles are counted for heap
// allocations and lock calls: from the end of one callback to the start of the next lies all the
// device does in JACK's process thread (its ports' buffers before the callback, the silence of
// unused outputs after it) besides the library's own wait for the next cycle. And it waits for a
// server that is not there, which is what the status line shows.
#include "HostProcess.h"
#include "JackServer.h"

#include "processor/OrvoProcessor.h"
#include "shells/standalone/JackDevice.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// Copies input to output and counts what happens in the process thread between its calls.
class CountingCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        ++cycles;
        if (allocations.has_value())
        {
            allocationCount += allocations->count();
            lockCount += locks->count();
            ++countedCycles;
            locks.reset();
            allocations.reset();
        }
        for (int c = 0; c < numOutputs; ++c)
            if (c < numInputs)
                juce::FloatVectorOperations::copy (outputs[c], inputs[c], numSamples);
            else
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        if (counting.load())
        {
            allocations.emplace();
            locks.emplace();
        }
    }

    std::atomic<bool> counting{false};
    std::atomic<long> allocationCount{0}, lockCount{0}, countedCycles{0}, cycles{0};

private:
    std::optional<AllocationCounter> allocations;
    std::optional<LockCounter> locks;
};
// A private jackd of one test's own, with its folder and HOME; the device in this process finds it
// as the program does, through JACK_DEFAULT_SERVER.
struct PrivateServer
{
    explicit PrivateServer (const char* purpose)
        : folder (juce::File (ORVO_HOST_WORK_DIR)
                      .getNonexistentChildFile (
                          "jack-" + juce::String (purpose) + "-" + juce::String ((int)getpid()), "")),
          server ("orvo-" + std::string (purpose) + "-" + std::to_string (getpid())),
          env{{"HOME", folder.getFullPathName().toStdString()}, {"JACK_NO_AUDIO_RESERVATION", "1"}}
    {
        folder.createDirectory();
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    }

    ~PrivateServer()
    {
        jackd.reset();
        folder.deleteRecursively();
    }

    // Starts jackd and waits until it takes clients.
    bool start (const char* logName = "jackd.log")
    {
        jackd = startJackd (server, env, folder.getChildFile (logName).getFullPathName().toStdString());
        return waitUntil ([&] { return jackd->running() && jackServerAnswers (server); }, 60s);
    }

    juce::File folder;
    std::string server;
    std::map<std::string, std::string> env;
    std::unique_ptr<HostProcess> jackd;
};
} // namespace

TEST (JackDevice, CyclesAllocateNothingAndLockNothing)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    PrivateServer jack ("device");
    ASSERT_TRUE (jack.start()) << jack.jackd->log();

    {
        JackDevice device ({"system", {"capture_1", "capture_2"}}, {"system", {"playback_1", "playback_2"}},
                           48000.0, [] { return 2234; });
        juce::BigInteger both;
        both.setRange (0, 2, true);
        ASSERT_EQ (device.open (both, both, 48000.0, 256), "");
        ASSERT_FALSE (device.isWaitingForServer());
        CountingCallback callback;
        device.start (&callback);
        callback.counting = true;
        EXPECT_TRUE (waitUntil ([&] { return callback.countedCycles.load() >= 400; }, 120s))
            << "only " << callback.countedCycles.load() << " cycles ran";
        callback.counting = false;
        device.stop();
        device.close();
        EXPECT_EQ (callback.allocationCount.load(), 0)
            << "over " << callback.countedCycles.load() << " cycles";
        EXPECT_EQ (callback.lockCount.load(), 0) << "over " << callback.countedCycles.load() << " cycles";
    }
}

// What the status line shows comes from here: opened without a server the device waits, polling
// from the message thread, connects when one starts, and waits again when it goes.
TEST (JackDevice, OpenedWithoutAServerItWaitsAndConnectsWhenOneStarts)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    PrivateServer jack ("wait");
    const auto runMessagesUntil = [] (const std::function<bool()>& condition, int limitMs)
    {
        for (int waited = 0; waited < limitMs; waited += 50)
        {
            if (condition())
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        return condition();
    };

    JackDevice device ({"system", {"capture_1", "capture_2"}}, {"system", {"playback_1", "playback_2"}},
                       48000.0, [] { return 2234; });
    juce::BigInteger both;
    both.setRange (0, 2, true);
    ASSERT_EQ (device.open (both, both, 48000.0, 256), "");
    CountingCallback callback;
    device.start (&callback);
    EXPECT_TRUE (device.isWaitingForServer());
    runMessagesUntil ([] { return false; }, 1000);
    EXPECT_TRUE (device.isWaitingForServer());

    jack.jackd = startJackd (jack.server, jack.env,
                             jack.folder.getChildFile ("jackd.log").getFullPathName().toStdString());
    EXPECT_TRUE (runMessagesUntil ([&] { return !device.isWaitingForServer(); }, 60000)) << "never connected";
    EXPECT_TRUE (runMessagesUntil ([&] { return callback.cycles.load() > 10; }, 60000)) << "no cycles ran";
    EXPECT_EQ (device.getCurrentSampleRate(), 48000.0);

    ::kill (jack.jackd->id(), SIGKILL);
    jack.jackd->waitForExit (30s);
    EXPECT_TRUE (runMessagesUntil ([&] { return device.isWaitingForServer(); }, 10000)) << "did not notice";
    device.close();

    // A killed server keeps its place in JACK's registry, which holds eight servers for all
    // users' names together, until a server of the same name takes it back: one that then shuts
    // down frees it.
    EXPECT_TRUE (jack.start ("jackd-again.log"));
    jack.jackd->stop();
}

// Known framework limits: what the standalone's device calls each cycle is the framework's chain,
// whose AudioProcessorPlayer takes three locks a block, uncontended unless the message thread
// changes the player: its own (juce_AudioProcessorPlayer.cpp), its MIDI collector's and the
// processor's callback lock. (The device manager in front of it takes one more.) Orvo's processor
// adds none and nothing allocates: the counts may not exceed those.
TEST (JackDevice, KnownFrameworkLimit_ThePlayerLocksThreeTimesABlockAndNothingAllocates)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    PrivateServer jack ("chain");
    ASSERT_TRUE (jack.start()) << jack.jackd->log();

    struct CountingAround : juce::AudioIODeviceCallback
    {
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override
        {
            player.audioDeviceAboutToStart (device);
        }
        void audioDeviceStopped() override { player.audioDeviceStopped(); }
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                               float* const* outputs, int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override
        {
            // The first blocks after preparing may size buffers; what counts is the steady state.
            if (++blocks <= 8)
            {
                player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples,
                                                         context);
                return;
            }
            const AllocationCounter allocationCounter;
            const LockCounter lockCounter;
            player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples,
                                                     context);
            allocations += allocationCounter.count();
            locks += lockCounter.count();
            ++counted;
        }
        juce::AudioProcessorPlayer player;
        std::atomic<long> blocks{0}, counted{0}, allocations{0}, locks{0};
    };

    OrvoProcessor processor;
    CountingAround chain;
    chain.player.setProcessor (&processor);
    {
        JackDevice device ({"system", {"capture_1", "capture_2"}}, {"system", {"playback_1", "playback_2"}},
                           48000.0, [&] { return processor.getLatencySamples(); });
        juce::BigInteger both;
        both.setRange (0, 2, true);
        ASSERT_EQ (device.open (both, both, 48000.0, 256), "");
        device.start (&chain);
        EXPECT_TRUE (waitUntil ([&] { return chain.counted.load() >= 400; }, 120s))
            << "only " << chain.counted.load() << " blocks ran";
        device.close();
    }
    chain.player.setProcessor (nullptr);
    EXPECT_EQ (chain.allocations.load(), 0) << "over " << chain.counted.load() << " blocks";
    EXPECT_LE (chain.locks.load(), 3 * chain.counted.load()) << "over " << chain.counted.load() << " blocks";
}
