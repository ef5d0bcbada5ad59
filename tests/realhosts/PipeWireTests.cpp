// Orvo.lv2 in PipeWire's filter-chain, the way Linux users build a voice changer: a private
// PipeWire daemon with its session manager (WirePlumber, on a private D-Bus session bus), its
// configuration in a private XDG_CONFIG_HOME holding a filter-chain with Orvo and a control value.
// A file played into the filter's sink must come out of its source shifted.
#include "HostAudio.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr int length = 96000;

struct FilterCase
{
    const char* name;
    const char* control; // the filter-chain node's control block
    const char* setLive; // control values then set on the running filter with pw-cli, or null
    double semitones;
};

std::ostream& operator<< (std::ostream& out, const FilterCase& c)
{
    return out << c.name;
}

// The filter-chain as the README gives it, with a sink to play into instead of a microphone.
std::string filterChain (const char* control)
{
    return std::string ("context.modules = [\n"
                        "    { name = libpipewire-module-filter-chain\n"
                        "        args = {\n"
                        "            node.description = \"Orvo voice changer\"\n"
                        "            media.name = \"Orvo voice changer\"\n"
                        "            filter.graph = {\n"
                        "                nodes = [ { type = lv2 name = orvo plugin = \"" ORVO_LV2_URI
                        "\" control = { ") +
           control +
           " } } ]\n"
           "                inputs = [ \"orvo:audio_in_1\" ]\n"
           "                outputs = [ \"orvo:audio_out_1\" ]\n"
           "            }\n"
           "            audio.channels = 1\n"
           "            audio.position = [ MONO ]\n"
           "            capture.props = { node.name = \"orvo_sink\" media.class = Audio/Sink }\n"
           "            playback.props = { node.name = \"orvo_source\" media.class = Audio/Source }\n"
           "        }\n"
           "    }\n"
           "]\n";
}

class PipeWireFilterChain : public ::testing::TestWithParam<FilterCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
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

    std::string logs() const
    {
        std::string text;
        for (const char* name : {"pipewire.log", "wireplumber.log", "pw-play.log", "pw-record.log"})
            text += std::string ("\n") + name + ": " +
                    folder.getChildFile (name).loadFileAsString().toStdString();
        return text;
    }

    juce::File folder{makeFreshFolder (ORVO_HOST_WORK_DIR, "pipewire")};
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

TEST_P (PipeWireFilterChain, PlayedFileComesOutShifted)
{
    const auto& c = GetParam();
    ASSERT_TRUE (folder.getChildFile ("config/pipewire/pipewire.conf.d/orvo.conf").create().ok());
    ASSERT_TRUE (folder.getChildFile ("config/pipewire/pipewire.conf.d/orvo.conf")
                     .replaceWithText (filterChain (c.control)));
    const auto voice = folder.getChildFile ("voice.wav");
    const auto recording = folder.getChildFile ("recording.wav");
    ASSERT_TRUE (hostAudio::writeWav (voice, hostAudio::makeVoice (1, length)));

    // WirePlumber needs a session bus; PipeWire's portal and real-time modules do without one.
    bus = start ({ORVO_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                  "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]},
                 "dbus.log");
    ASSERT_TRUE (waitUntil ([&] { return folder.getChildFile ("bus").exists(); }, 30s)) << bus->log();
    daemon = start ({ORVO_PIPEWIRE}, "pipewire.log");
    sessionManager = start ({ORVO_WIREPLUMBER}, "wireplumber.log");
    ASSERT_TRUE (
        waitUntil ([&] { return graph ("-o").find ("orvo_source:capture_MONO") != std::string::npos; }, 60s))
        << "the filter-chain's source did not appear" << logs();

    if (c.setLive != nullptr)
    {
        auto set = start (
            {ORVO_PW_CLI, "set-param", "orvo_sink", "Props", std::string ("{ params = ") + c.setLive + " }"},
            "pw-cli.log");
        const auto status = set->waitForExit (30s);
        ASSERT_TRUE (status.has_value() && *status == 0) << "pw-cli failed: " << set->log() << logs();
    }

    recorder = start ({ORVO_PW_RECORD, "--target", "orvo_source", "--rate", "48000", "--channels", "1",
                       "--format", "f32", recording.getFullPathName().toStdString()},
                      "pw-record.log");
    ASSERT_TRUE (
        waitUntil ([&] { return graph ("-l").find ("-> pw-record:input_MONO") != std::string::npos; }, 60s))
        << "pw-record was not linked to the filter's source" << logs();
    player =
        start ({ORVO_PW_PLAY, "--target", "orvo_sink", voice.getFullPathName().toStdString()}, "pw-play.log");
    const auto played = player->waitForExit (60s);
    ASSERT_TRUE (played.has_value() && *played == 0) << "pw-play did not finish" << logs();
    // Orvo's latency and the graph's buffers still hold the end of the vowel.
    std::this_thread::sleep_for (500ms);
    recorder->stop();

    const auto recorded = hostAudio::readAudio (recording);
    ASSERT_EQ (recorded.size(), 1u) << "no recording" << logs();
    const auto& take = recorded[0];
    // The recording starts before the vowel arrives: the pitch is read from its onset on.
    const auto onset = std::find_if (take.begin(), take.end(), [] (float s) { return std::abs (s) > 0.01f; });
    ASSERT_NE (onset, take.end()) << "the recording is silent" << logs();
    const int start = (int)(onset - take.begin()) + 12000;
    const double expected = hostAudio::sungHz * std::pow (2.0, c.semitones / 12.0);
    EXPECT_EQ (hostAudio::pitchMisses (take, start, start + 60000, expected, 10.0), "");
}

INSTANTIATE_TEST_SUITE_P (Filters, PipeWireFilterChain,
                          ::testing::Values (FilterCase{"PitchMinusFive", "\"pitch\" = -5", nullptr, -5.0},
                                             FilterCase{"PitchSetWhileRunning", "\"pitch\" = -5",
                                                        "[ \"orvo:pitch\" -12.0 ]", -12.0}),
                          [] (const ::testing::TestParamInfo<FilterCase>& param)
                          { return std::string (param.param.name); });
