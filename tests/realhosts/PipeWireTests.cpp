// Orvo.lv2 in PipeWire's filter-chain, the way the README tells Linux users to build a voice
// changer: a private PipeWire daemon with its session manager (WirePlumber, on a private D-Bus
// session bus), its configuration in a private XDG_CONFIG_HOME holding the README's config file as
// printed, and a microphone of the test's own. A file spoken into that microphone must come out
// shifted from the default source, the virtual microphone, to a recorder that names no source.
#include "HostAudio.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr int length = 96000;

// A null node standing for the user's microphone: the filter's capture side takes the default
// source, as it takes a real microphone, and the test plays into its input.
const char* const microphoneConfig = "context.objects = [\n"
                                     "    { factory = adapter\n"
                                     "        args = {\n"
                                     "            factory.name = support.null-audio-sink\n"
                                     "            node.name = \"test_microphone\"\n"
                                     "            media.class = Audio/Source/Virtual\n"
                                     "            audio.position = [ MONO ]\n"
                                     "        }\n"
                                     "    }\n"
                                     "]\n";

// The README's section on the voice-changer microphone, from its heading to the next heading.
std::string readmeSection()
{
    const auto text = juce::File (ORVO_README).loadFileAsString().toStdString();
    const auto start = text.find ("### A voice-changer microphone with PipeWire");
    if (start == std::string::npos)
        return {};
    const auto end = text.find ("\n#", start + 4);
    return text.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

// The config file as the README prints it: the section's fenced block of context modules.
std::string readmeConfig()
{
    const auto section = readmeSection();
    const auto open = section.find ("```\ncontext.modules");
    if (open == std::string::npos)
        return {};
    const auto close = section.find ("```", open + 4);
    return section.substr (open + 4, close == std::string::npos ? std::string::npos : close - open - 4);
}

// The README's pw-cli line that changes a setting while the filter runs, split as a shell would
// (its last argument is in single quotes).
std::vector<std::string> readmeLiveChange()
{
    const auto section = readmeSection();
    const auto start = section.find ("pw-cli set-param");
    if (start == std::string::npos)
        return {};
    const auto line = section.substr (start, section.find ('\n', start) - start);
    std::vector<std::string> args;
    std::string word;
    bool quoted = false;
    for (char c : line)
    {
        if (c == '\'')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
        {
            if (!word.empty())
                args.push_back (std::exchange (word, {}));
        }
        else
            word += c;
    }
    if (!word.empty())
        args.push_back (word);
    return args;
}

// The number after `name` in `text` ("pitch" = -5, "orvo:pitch" -7.0).
std::optional<double> numberAfter (const std::string& text, const std::string& name)
{
    std::smatch match;
    if (!std::regex_search (text, match, std::regex ("\"" + name + "\"\\s*=?\\s*(-?[0-9.]+)")))
        return std::nullopt;
    return std::stod (match[1].str());
}

class PipeWireFilterChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File (makeFreshFolder (ORVO_HOST_WORK_DIR, "pipewire"));
        ASSERT_TRUE (folder.isDirectory());
        const auto root = folder.getFullPathName().toStdString();
        folder.getChildFile ("run").createDirectory();
        env = {{"HOME", root},
               {"XDG_RUNTIME_DIR", root + "/run"},
               {"PIPEWIRE_RUNTIME_DIR", root + "/run"},
               {"XDG_CONFIG_HOME", root + "/config"},
               {"XDG_STATE_HOME", root + "/state"},
               {"XDG_DATA_HOME", root + "/data"},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/bus"},
               {"LV2_PATH",
                juce::File (ORVO_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString()}};
        configFolder = folder.getChildFile ("config/pipewire/pipewire.conf.d");
        ASSERT_TRUE (configFolder.createDirectory());
        ASSERT_TRUE (configFolder.getChildFile ("microphone.conf").replaceWithText (microphoneConfig));
    }

    void TearDown() override
    {
        for (auto* p : {&recorder, &player, &sessionManager, &daemon, &bus})
            p->reset();
        if (!HasFailure())
            folder.deleteRecursively();
    }

    std::unique_ptr<HostProcess> start (std::vector<std::string> args, const char* logName)
    {
        return std::make_unique<HostProcess> (std::move (args), env,
                                              folder.getChildFile (logName).getFullPathName().toStdString());
    }

    // Runs a short command to its end; its exit status, or nothing at the deadline.
    std::optional<int> runToEnd (std::vector<std::string> args, const char* logName)
    {
        auto command = start (std::move (args), logName);
        const auto status = command->waitForExit (30s);
        command->stop();
        return status;
    }

    // What `pw-link` prints with `option` (the graph's ports and links), waited for.
    std::string graph (const char* option)
    {
        auto query = start ({ORVO_PW_LINK, option}, "pw-link.log");
        query->waitForExit (10s);
        query->stop();
        const auto text = query->log();
        folder.getChildFile ("pw-link.log").deleteFile();
        return text;
    }

    bool hasPort (const char* option, const char* port)
    {
        return graph (option).find (port) != std::string::npos;
    }

    // The bus, the daemon and the session manager, with the README's config file in place.
    void startPipeWire()
    {
        ASSERT_TRUE (configFolder.getChildFile ("orvo-mic.conf").replaceWithText (readmeConfig()));
        // WirePlumber needs a session bus; PipeWire's portal and real-time modules do without one.
        bus = start ({ORVO_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                      "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]},
                     "dbus.log");
        ASSERT_TRUE (waitUntil ([&] { return folder.getChildFile ("bus").exists(); }, 30s)) << bus->log();
        daemon = start ({ORVO_PIPEWIRE}, "pipewire.log");
        sessionManager = start ({ORVO_WIREPLUMBER}, "wireplumber.log");
        ASSERT_TRUE (waitUntil ([&] { return hasPort ("-i", "test_microphone:input_MONO"); }, 60s))
            << "PipeWire did not start with the README's config" << logs();
    }

    std::string logs() const
    {
        std::string text;
        for (const char* name : {"pipewire.log", "wireplumber.log", "pw-play.log", "pw-record.log"})
            text += std::string ("\n") + name + ": " +
                    folder.getChildFile (name).loadFileAsString().toStdString();
        return text;
    }

    juce::File folder, configFolder;
    std::map<std::string, std::string> env;
    std::unique_ptr<HostProcess> bus, daemon, sessionManager, player, recorder;
};
} // namespace

// After a failed test keeps its folder, the next still gets a new one with a plain name:
// dbus-daemon refuses a bus address in a folder such as "pipewire-123 (2)".
TEST (PipeWireFolders, EachTestGetsANewFolderWithAPlainName)
{
    const auto first = makeFreshFolder (ORVO_HOST_WORK_DIR, "pipewire");
    const auto second = makeFreshFolder (ORVO_HOST_WORK_DIR, "pipewire");
    ASSERT_FALSE (first.empty());
    EXPECT_NE (first, second);
    for (const auto& path : {first, second})
    {
        const auto name = path.substr (path.find_last_of ('/') + 1);
        EXPECT_EQ (name.find_first_not_of ("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos)
            << name;
        EXPECT_TRUE (juce::File (path).isDirectory()) << path;
        juce::File (path).deleteRecursively();
    }
}

TEST (PipeWireReadme, GivesAConfigAndALiveChangeWithTheirPitch)
{
    EXPECT_EQ (numberAfter (readmeConfig(), "pitch"), -5.0) << readmeConfig();
    const auto change = readmeLiveChange();
    ASSERT_EQ (change.size(), 5u);
    EXPECT_EQ (change[2], "orvo_capture");
    EXPECT_TRUE (numberAfter (change[4], "orvo:pitch").has_value()) << change[4];
}

// The microphone a call program records from: the default source, chosen as the README says,
// read by a recorder that names none; first at the config's own PITCH, then at the one the
// README's pw-cli line sets while the filter runs.
TEST_F (PipeWireFilterChain, TheReadmesMicrophoneShiftsTheVoiceAndTakesALiveChange)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    ASSERT_TRUE (waitUntil ([&] { return hasPort ("-o", "orvo_mic:capture_MONO"); }, 60s))
        << "the filter-chain's source did not appear" << logs();
    ASSERT_EQ (runToEnd ({ORVO_PW_METADATA, "0", "default.configured.audio.source",
                          "{ \"name\": \"orvo_mic\" }", "Spa:String:JSON"},
                         "pw-metadata.log"),
               0)
        << logs();
    ASSERT_TRUE (waitUntil (
        [&] {
            return graph ("-l").find ("test_microphone:capture_MONO\n  |-> orvo_capture") !=
                   std::string::npos;
        },
        60s))
        << "the filter did not take the microphone" << logs();

    const auto voice = folder.getChildFile ("voice.wav");
    ASSERT_TRUE (hostAudio::writeWav (voice, hostAudio::makeVoice (1, length)));
    const auto change = readmeLiveChange();
    ASSERT_TRUE (numberAfter (readmeConfig(), "pitch").has_value() && !change.empty() &&
                 numberAfter (change.back(), "orvo:pitch").has_value());
    const struct
    {
        const char* name;
        std::vector<std::string> before;
        double semitones;
    } steps[] = {
        {"as configured", {}, *numberAfter (readmeConfig(), "pitch")},
        {"after the README's pw-cli line", change, *numberAfter (change.back(), "orvo:pitch")},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        if (!step.before.empty())
        {
            auto args = step.before;
            args[0] = ORVO_PW_CLI;
            ASSERT_EQ (runToEnd (args, "pw-cli.log"), 0)
                << folder.getChildFile ("pw-cli.log").loadFileAsString();
        }
        const auto recording = folder.getChildFile ("recording.wav");
        recording.deleteFile();
        recorder = start ({ORVO_PW_RECORD, "--rate", "48000", "--channels", "1", "--format", "f32",
                           recording.getFullPathName().toStdString()},
                          "pw-record.log");
        ASSERT_TRUE (waitUntil (
            [&] { return graph ("-l").find ("orvo_mic:capture_MONO\n  |-> pw-record") != std::string::npos; },
            60s))
            << "the recorder was not given the virtual microphone" << logs();

        // Unlinked, the player waits; linked by hand into the microphone, it plays.
        player = start ({ORVO_PW_PLAY, "--target", "0", "-P", "{ node.name = test_speaker }",
                         voice.getFullPathName().toStdString()},
                        "pw-play.log");
        ASSERT_TRUE (waitUntil ([&] { return hasPort ("-o", "test_speaker:output_MONO"); }, 60s)) << logs();
        ASSERT_EQ (
            runToEnd ({ORVO_PW_LINK, "test_speaker:output_MONO", "test_microphone:input_MONO"}, "link.log"),
            0)
            << logs();
        const auto played = player->waitForExit (60s);
        ASSERT_TRUE (played.has_value() && *played == 0) << "pw-play did not finish" << logs();
        // Orvo's latency and the graph's buffers still hold the end of the vowel.
        std::this_thread::sleep_for (500ms);
        recorder->stop();

        const auto recorded = hostAudio::readAudio (recording);
        ASSERT_EQ (recorded.size(), 1u) << "no recording" << logs();
        const auto& take = recorded[0];
        // The recording starts before the vowel arrives: the pitch is read from its onset on.
        const auto onset =
            std::find_if (take.begin(), take.end(), [] (float s) { return std::abs (s) > 0.01f; });
        ASSERT_NE (onset, take.end()) << "the recording is silent" << logs();
        const int from = (int)(onset - take.begin()) + 12000;
        const double expected = hostAudio::sungHz * std::pow (2.0, step.semitones / 12.0);
        EXPECT_EQ (hostAudio::pitchMisses (take, from, from + 60000, expected, 10.0), "");
    }
}

// Saved before Orvo is installed, or left after it is removed, the config must not take the
// desktop's sound down: PipeWire starts without the filter and serves the microphone.
TEST_F (PipeWireFilterChain, WithoutOrvoInstalledPipeWireStillStartsWithTheReadmesConfig)
{
    env["LV2_PATH"] = folder.getChildFile ("no-plug-ins").getFullPathName().toStdString();
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    EXPECT_TRUE (daemon->running()) << logs();
    EXPECT_FALSE (hasPort ("-o", "orvo_mic:capture_MONO"));
}
