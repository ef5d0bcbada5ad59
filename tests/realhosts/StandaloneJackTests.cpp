// The standalone program on JACK as a user runs it live: a private jackd on the dummy driver (its
// own server name, HOME and X screen), the program started with its live input unmuted, and two
// JACK clients of the test's own that play into Orvo and record it as a recorder that compensates
// port latency does. The server is restarted, started late and given a new buffer size under it.
// Run under `pw-jack` with ORVO_TEST_JACK=pipewire, the same cases run on PipeWire's JACK instead:
// a private PipeWire daemon with WirePlumber on a private D-Bus and runtime folder, a silent null
// source to play from and a null sink to play to, as a desktop's microphone and speakers.
#include "HostAudio.h"
#include "HostProcess.h"
#include "JackServer.h"
#include "JackTestClient.h"

#include "support/PrivateScreen.h"
#include "support/StandaloneSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr int clipLength = 24000;
// How soon the program must be back on a server that has come (back): a few of its polls.
constexpr auto reconnectLimit = 3s;
// Everything else waits generously: the machine may be busy.
constexpr auto startLimit = 60s;

// Orvo's delay at a rate, from the engine it runs (stereo, as the standalone prepares it).
long orvoDelay (double rate)
{
    VoiceEngine engine;
    return engine.prepare (rate, 2);
}

using Connections = std::map<std::string, std::vector<std::string>>;

// The server the cases run on, and the clients Orvo plays from and to there.
struct ServerKind
{
    bool pipewire;
    const char* source;
    const char* sourcePorts[2];
    const char* sink;
    const char* sinkPorts[2];
};

const ServerKind jackd{false, "system", {"capture_1", "capture_2"}, "system", {"playback_1", "playback_2"}};
const ServerKind pipewire{
    true, "orvo-mic", {"capture_FL", "capture_FR"}, "orvo-speaker", {"playback_FL", "playback_FR"}};

const ServerKind& serverKind()
{
    const char* chosen = std::getenv ("ORVO_TEST_JACK");
    return chosen != nullptr && std::string (chosen) == "pipewire" ? pipewire : jackd;
}

// PipeWire's clock at a rate and period, and the two null devices.
std::string pipewireConfig (int rate, int period)
{
    const auto node = [] (const char* name, const char* mediaClass)
    {
        return std::string (
                   "    { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"") +
               name + "\" node.description = \"" + name + "\" media.class = " + mediaClass +
               " audio.position = [ FL FR ] object.linger = true } }\n";
    };
    return "context.properties = { default.clock.rate = " + std::to_string (rate) +
           " default.clock.allowed-rates = [ " + std::to_string (rate) +
           " ] default.clock.quantum = " + std::to_string (period) + " default.clock.min-quantum = 16 }\n" +
           "context.objects = [\n" + node ("orvo-mic", "Audio/Source/Virtual") +
           node ("orvo-speaker", "Audio/Sink") + "]\n";
}

class StandaloneOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (screen.display == nullptr)
            GTEST_SKIP() << "no Xvfb to make a screen with";
        ASSERT_TRUE (folder.createDirectory());
        static int serial = 0;
        // PipeWire's JACK takes the server name for the daemon's socket, which is private here.
        server = kind.pipewire
                     ? "pipewire-0"
                     : "orvo-standalone-" + std::to_string (getpid()) + "-" + std::to_string (++serial);
        const auto root = folder.getFullPathName().toStdString();
        env = {{"HOME", root},
               {"DISPLAY", screen.name},
               {"JACK_DEFAULT_SERVER", server},
               {"JACK_NO_AUDIO_RESERVATION", "1"}};
        // A user who plays live turns the input's mute off; the rest is the program's defaults.
        auto settings = savedSettings();
        settings.setValue ("shouldMuteInput", false);
        if (kind.pipewire)
        {
            // The null sink's monitor would come first, and close a loop through Orvo.
            settings.setValue ("audioSetup", savedJackSetup().get());
            ASSERT_TRUE (folder.getChildFile ("run").createDirectory());
            const std::map<std::string, std::string> session{
                {"XDG_RUNTIME_DIR", root + "/run"},
                {"PIPEWIRE_RUNTIME_DIR", root + "/run"},
                {"XDG_CONFIG_HOME", root + "/config"},
                {"XDG_STATE_HOME", root + "/state"},
                {"XDG_DATA_HOME", root + "/data"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/bus"}};
            for (const auto& [key, value] : session)
            {
                env[key] = value;
                // The test's own clients find the daemon through these too.
                setenv (key.c_str(), value.c_str(), 1);
            }
            bus = std::make_unique<HostProcess> (
                std::vector<std::string>{ORVO_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                                         "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]},
                env, logPath ("dbus.log"));
            ASSERT_TRUE (waitUntil ([&] { return folder.getChildFile ("bus").exists(); }, 30s)) << bus->log();
        }
        ASSERT_TRUE (settings.save());
    }

    // A setup saved on JACK with the clients to play from and to.
    std::unique_ptr<juce::XmlElement> savedJackSetup() const
    {
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", "JACK");
        setup->setAttribute ("audioOutputDeviceName", kind.sink);
        setup->setAttribute ("audioInputDeviceName", kind.source);
        return setup;
    }

    void TearDown() override
    {
        player.close();
        recorder.close();
        orvo.reset();
        jackd.reset();
        sessionManager.reset();
        bus.reset();
        if (!HasFailure())
            folder.deleteRecursively();
    }

    juce::PropertiesFile savedSettings() const
    {
        return juce::PropertiesFile (folder.getChildFile (".config/Orvo.settings"),
                                     standaloneSettings::options());
    }

    std::string logPath (const char* name) const
    {
        return folder.getChildFile (name).getFullPathName().toStdString();
    }

    std::string logs() const
    {
        std::string ports;
        if (player.isOpen())
            for (const auto& [port, others] : orvoConnections())
            {
                ports += "\n  " + port + " ->";
                for (const auto& other : others)
                    ports += " " + other;
            }
        std::string text = "\nOrvo's ports:" + ports;
        for (const char* name : {"jackd.log", "pipewire.log", "wireplumber.log", "orvo.log"})
            text += std::string ("\n") + name + ": " +
                    folder.getChildFile (name).loadFileAsString().toStdString();
        return text;
    }

    // Starts the server and opens the test's two clients on it.
    void startServer (int rate = 48000, int period = 256)
    {
        if (kind.pipewire)
        {
            const auto config = folder.getChildFile ("config/pipewire/pipewire.conf.d/orvo-test.conf");
            ASSERT_TRUE (config.create().ok() && config.replaceWithText (pipewireConfig (rate, period)));
            jackd = std::make_unique<HostProcess> (std::vector<std::string>{ORVO_PIPEWIRE}, env,
                                                   logPath ("pipewire.log"));
            sessionManager = std::make_unique<HostProcess> (std::vector<std::string>{ORVO_WIREPLUMBER}, env,
                                                            logPath ("wireplumber.log"));
        }
        else
        {
            jackd = startJackd (server, env, logPath ("jackd.log"), rate, period);
        }
        std::string failure;
        ASSERT_TRUE (waitUntil (
            [&] { return jackd->running() && (failure = player.open (server, "orvo-test-play")).empty(); },
            startLimit))
            << failure << logs();
        ASSERT_EQ (recorder.open (server, "orvo-test-record"), "") << logs();
        // Timing starts once the devices Orvo plays through are there.
        ASSERT_TRUE (waitUntil (
            [&] { return player.hasPort (sourcePort (1)) && player.hasPort (sinkPort (1)); }, startLimit))
            << logs();
    }

    std::string sourcePort (int n) const { return std::string (kind.source) + ":" + kind.sourcePorts[n - 1]; }
    std::string sinkPort (int n) const { return std::string (kind.sink) + ":" + kind.sinkPorts[n - 1]; }

    // Ends the server as a crash (SIGKILL) or a shutdown (SIGTERM) does; the clients go with it.
    void endServer (int signal)
    {
        ::kill (jackd->id(), signal);
        ASSERT_TRUE (jackd->waitForExit (30s).has_value()) << "the server did not end";
        jackd.reset();
        // The session manager goes with its daemon, as when a desktop restarts both.
        sessionManager.reset();
        player.close();
        recorder.close();
    }

    void startOrvo()
    {
        // Under PipeWire, as a user starts it there.
        std::vector<std::string> args{ORVO_STANDALONE};
        if (kind.pipewire)
            args.insert (args.begin(), ORVO_PW_JACK);
        orvo = std::make_unique<HostProcess> (args, env, logPath ("orvo.log"));
    }

    // Orvo's ports and what each is connected to, as the server sees them.
    Connections orvoConnections() const
    {
        Connections found;
        for (const char* port : {"Orvo:in_1", "Orvo:in_2", "Orvo:out_1", "Orvo:out_2"})
            if (player.hasPort (port))
                found[port] = player.connectionsOf (port);
        return found;
    }

    // The connections the program makes by itself: each channel to the device port of its number.
    Connections connectedToSystem() const
    {
        return {{"Orvo:in_1", {sourcePort (1)}},
                {"Orvo:in_2", {sourcePort (2)}},
                {"Orvo:out_1", {sinkPort (1)}},
                {"Orvo:out_2", {sinkPort (2)}}};
    }

    bool waitForConnections (const Connections& expected, HostProcess::Seconds limit)
    {
        return waitUntil ([&] { return orvoConnections() == expected; }, limit);
    }

    // Empty when the ports report Orvo's delay on top of what feeds them, else what they report.
    std::string latencyMisses (double rate) const
    {
        const long delay = orvoDelay (rate);
        std::string misses;
        const auto expect =
            [&] (const std::string& port, const std::string& from, jack_latency_callback_mode_t mode)
        {
            const auto base = player.latencyOf (from, mode);
            const auto got = player.latencyOf (port, mode);
            if (got != std::make_pair (base.first + delay, base.second + delay))
                misses += port + (mode == JackCaptureLatency ? " capture " : " playback ") + "latency [" +
                          std::to_string (got.first) + ", " + std::to_string (got.second) + "], " + from +
                          " has [" + std::to_string (base.first) + ", " + std::to_string (base.second) +
                          "]; ";
        };
        for (const int n : {1, 2})
        {
            expect ("Orvo:out_" + std::to_string (n), sourcePort (n), JackCaptureLatency);
            expect ("Orvo:in_" + std::to_string (n), sinkPort (n), JackPlaybackLatency);
        }
        return misses;
    }

    // Plays a sung vowel into Orvo's first input and records its first output through the test's
    // clients; empty when the recording is the vowel itself, bit for bit and in time.
    std::string soundMisses()
    {
        if (!player.connect (player.outputName(), "Orvo:in_1") ||
            !recorder.connect ("Orvo:out_1", recorder.inputName()))
            return "cannot connect the test's clients to Orvo";
        // The latency reaches the recorder's port once the server has gone over the new connection.
        if (!waitUntil (
                [&]
                {
                    return player.latencyOf (recorder.inputName(), JackCaptureLatency).first ==
                           orvoDelay (player.sampleRate());
                },
                10s))
            return "the recorder's input never reports Orvo's delay";
        // A cycle the server drops on a busy machine leaves a gap: such a take is played again.
        const auto clip = hostAudio::makeVoice (1, clipLength)[0];
        std::string result = "every take had a dropped cycle";
        for (int take = 0; take < 10; ++take)
        {
            const int xrunsBefore = player.xrunCount() + recorder.xrunCount();
            const jack_nframes_t start = player.now() + (jack_nframes_t)player.sampleRate() / 4;
            recorder.record (clip.size(), start);
            player.play (clip, start);
            if (!waitUntil ([&] { return recorder.recordingDone(); }, 30s))
                return "the recording did not finish";
            // The server reports a late cycle to every client, a little later.
            std::this_thread::sleep_for (200ms);
            if (player.xrunCount() + recorder.xrunCount() == xrunsBefore)
            {
                result = hostAudio::delayedCopyMismatch (recorder.take(), clip, 0);
                break;
            }
        }
        player.disconnect (player.outputName(), "Orvo:in_1");
        recorder.disconnect ("Orvo:out_1", recorder.inputName());
        // The program keeps a change of its connections once it has seen it for a poll.
        std::this_thread::sleep_for (1s);
        return result;
    }

    PrivateScreen screen{1280, 800};
    juce::File folder = juce::File (ORVO_HOST_WORK_DIR)
                            .getNonexistentChildFile ("standalone-jack-" + juce::String ((int)getpid()), "");
    std::string server;
    std::map<std::string, std::string> env;
    const ServerKind& kind = serverKind();
    std::unique_ptr<HostProcess> bus, jackd, sessionManager, orvo; // jackd: or the PipeWire daemon
    JackTestClient player, recorder;
};
} // namespace

TEST_F (StandaloneOnJack, PortsReportOrvosDelayAndARecordingThatCompensatesLinesUp)
{
    startServer (48000, 256);
    startOrvo();
    ASSERT_TRUE (waitForConnections (connectedToSystem(), startLimit)) << "Orvo did not connect" << logs();
    EXPECT_EQ (orvoDelay (48000), 2234);
    EXPECT_TRUE (waitUntil ([&] { return latencyMisses (48000).empty(); }, 10s)) << latencyMisses (48000);
    EXPECT_EQ (soundMisses(), "") << logs();

    // The server comes back at twice the rate: the delay in samples follows it.
    endServer (SIGTERM);
    startServer (96000, 512);
    ASSERT_TRUE (waitForConnections (connectedToSystem(), startLimit)) << "Orvo did not come back" << logs();
    EXPECT_EQ (orvoDelay (96000), 4457);
    EXPECT_TRUE (waitUntil ([&] { return latencyMisses (96000).empty(); }, 10s)) << latencyMisses (96000);
}

// A crash and a shutdown: the program keeps running, comes back within a few polls with the
// connections its ports had (here one taken away and one added by hand), plays again and keeps
// its settings.
TEST_F (StandaloneOnJack, ComesBackWithItsConnectionsWhenTheServerRestarts)
{
    startServer();
    startOrvo();
    ASSERT_TRUE (waitForConnections (connectedToSystem(), startLimit)) << "Orvo did not connect" << logs();
    ASSERT_TRUE (player.disconnect (sourcePort (2), "Orvo:in_2"));
    ASSERT_TRUE (player.connect ("Orvo:out_1", sinkPort (2)));
    auto patched = connectedToSystem();
    patched["Orvo:in_2"] = {};
    patched["Orvo:out_1"] = {sinkPort (1), sinkPort (2)};
    std::sort (patched["Orvo:out_1"].begin(), patched["Orvo:out_1"].end());
    ASSERT_TRUE (waitForConnections (patched, 10s));
    // The program keeps a change once it has seen it for a poll.
    std::this_thread::sleep_for (1s);

    for (const int signal : {SIGKILL, SIGTERM})
    {
        SCOPED_TRACE (signal == SIGKILL ? "server killed" : "server shut down");
        endServer (signal);
        std::this_thread::sleep_for (1s);
        ASSERT_TRUE (orvo->running()) << "Orvo ended with the server" << logs();
        startServer();
        EXPECT_TRUE (waitForConnections (patched, reconnectLimit))
            << "not back with its connections within 3 s" << logs();
        ASSERT_TRUE (waitForConnections (patched, startLimit)) << logs();
        EXPECT_TRUE (waitUntil ([&] { return latencyMisses (48000).empty(); }, 10s)) << latencyMisses (48000);
        EXPECT_EQ (soundMisses(), "") << logs();
    }

    orvo->stop();
    const auto saved = savedSettings();
    EXPECT_FALSE (saved.getBoolValue ("shouldMuteInput", true));
    EXPECT_TRUE (saved.containsKey ("filterState"));
    const auto setup = saved.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr) << "no audio setup saved";
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), kind.sink);
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), kind.source);
}

// A setup saved on JACK, and the program started before the server, as at a login where both start.
TEST_F (StandaloneOnJack, StartedBeforeTheServerConnectsWhenItComes)
{
    {
        auto settings = savedSettings();
        settings.setValue ("audioSetup", savedJackSetup().get());
        ASSERT_TRUE (settings.save());
    }
    startOrvo();
    std::this_thread::sleep_for (5s);
    ASSERT_TRUE (orvo->running()) << logs();
    startServer();
    EXPECT_TRUE (waitForConnections (connectedToSystem(), reconnectLimit))
        << "not connected within 3 s" << logs();
    ASSERT_TRUE (waitForConnections (connectedToSystem(), startLimit)) << logs();
    EXPECT_TRUE (waitUntil ([&] { return latencyMisses (48000).empty(); }, 10s)) << latencyMisses (48000);
    EXPECT_EQ (soundMisses(), "") << logs();
}

// jack_bufsize while the program plays: it prepares again, plays on and reports its delay anew.
TEST_F (StandaloneOnJack, PlaysOnThroughABufferSizeChange)
{
    startServer (48000, 256);
    startOrvo();
    ASSERT_TRUE (waitForConnections (connectedToSystem(), startLimit)) << "Orvo did not connect" << logs();
    const auto bufsize = findProgram ("jack_bufsize");
    ASSERT_FALSE (bufsize.empty()) << "no jack_bufsize (jackd2)";

    for (const int period : {1024, 128})
    {
        SCOPED_TRACE ("period " + std::to_string (period));
        HostProcess change ({bufsize, std::to_string (period)}, env, logPath ("jack_bufsize.log"));
        const auto status = change.waitForExit (30s);
        ASSERT_TRUE (status.has_value() && *status == 0) << change.log();
        // jackd's dummy driver reports a period of capture latency, PipeWire's null devices none.
        ASSERT_TRUE (waitUntil (
            [&]
            {
                return player.bufferSize() == (jack_nframes_t)period &&
                       (kind.pipewire ||
                        player.latencyOf (sourcePort (1), JackCaptureLatency).second == period);
            },
            10s))
            << "the server did not take the period";
        // The program prepares again on its next poll, which starts the voice over.
        std::this_thread::sleep_for (1s);
        EXPECT_TRUE (waitUntil ([&] { return latencyMisses (48000).empty(); }, 10s)) << latencyMisses (48000);
        EXPECT_EQ (soundMisses(), "") << logs();
        EXPECT_TRUE (orvo->running());
    }
}
