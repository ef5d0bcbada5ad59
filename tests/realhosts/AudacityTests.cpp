// Orvo.lv2 in Debian's Audacity 3.2.4, scripted as a user's macro would drive it: through the
// mod-script-pipe module, on a private X display, with a private HOME and a private /tmp (the
// module's pipes have fixed names there, so parallel runs would otherwise share them).
#include "HostAudio.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using hostAudio::sampleRate;

constexpr int length = 96000;

std::string readFile (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Audacity loads a module only when the settings name its file and that file's modification time
// (local time, ISO form); any other time counts as a new module, which it leaves off.
std::string moduleTime (const char* path)
{
    struct stat info
    {
    };
    if (stat (path, &info) != 0)
        return {};
    std::tm local{};
    localtime_r (&info.st_mtime, &local);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// How many processes are in a process group (Audacity's plug-in checks run as children in it):
// /proc/PID/stat has the group third after the parenthesised name.
int groupSize (pid_t group)
{
    int count = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields =
            juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == group)
            ++count;
    }
    return count;
}

// Writes one line to Audacity's command pipe. Audacity recreates its pipes while it checks
// plug-ins, so the reader may have gone: the write must then fail with EPIPE, which connect()
// answers by connecting again, rather than end the test process with SIGPIPE. The programs the
// tests start get the default disposition back (HostProcess).
bool sendLine (int fd, const std::string& line)
{
    static const bool brokenPipesIgnored = std::signal (SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)brokenPipesIgnored;
    return fd >= 0 && write (fd, line.data(), line.size()) == (ssize_t)line.size();
}

// Orvo's section of Audacity's plug-in registry, or empty.
std::string orvoSection (const std::string& registry)
{
    const auto at = registry.find ("Path=" ORVO_LV2_URI);
    return at == std::string::npos ? std::string() : registry.substr (at, registry.find ("\n[", at) - at);
}

class Audacity
{
public:
    explicit Audacity (const juce::File& folder) : root (folder) {}
    ~Audacity() { disconnect(); }

    // Empty when Audacity runs with Orvo enabled and its pipe answers, else why not.
    std::string start()
    {
        if (auto failure = startDisplay(); !failure.empty())
            return failure;
        // The first start finds Orvo as a new plug-in, checks it and lists it switched off.
        if (auto failure = launch(); !failure.empty())
            return failure;
        const auto registry = home().getChildFile (".config/audacity/pluginregistry.cfg");
        const bool listed =
            waitUntil ([&] { return readFile (registry).find ("Path=" ORVO_LV2_URI) != std::string::npos; },
                       180s) &&
            waitUntil ([&] { return groupSize (app->id()) == 1; }, 120s);
        // The check's result reaches the registry just after its child process ends.
        waitUntil ([&] { return orvoSection (readFile (registry)).find ("Valid=1") != std::string::npos; },
                   10s);
        app.reset();
        if (!listed)
            return "Audacity did not list Orvo in " + registry.getFullPathName().toStdString();
        if (auto failure = enableOrvo (registry); !failure.empty())
            return failure + " (" + registry.getFullPathName().toStdString() + ")";
        if (auto failure = launch(); !failure.empty())
            return failure;
        return connect();
    }

    // Sends one command and returns Audacity's reply; a missing reply fails the test.
    std::string command (const std::string& text, HostProcess::Seconds limit = 120s)
    {
        std::string line = text + "\n";
        if (!sendLine (toPipe, line))
            return "Failed! cannot send " + text;
        return reply (limit).value_or ("Failed! no reply to '" + text + "' in " +
                                       std::to_string ((int)limit.count()) + " s");
    }

    std::string log() const { return app != nullptr ? app->log() : std::string(); }

private:
    juce::File home() const { return root.getChildFile ("home"); }
    juce::File privateTmp() const { return root.getChildFile ("tmp"); }

    // Runs $2 with the folder $1 as its /tmp. Everything else the real /tmp holds stays reachable
    // at its own path through a link, and so do this test's files when the build lies in /tmp
    // (a checkout made with mktemp): only other programs' script pipes are left out.
    static constexpr const char* privateTmpScript = R"(set -e
p=$1
mkdir -p "$p/.outer"
mount --rbind /tmp "$p/.outer"
for e in /tmp/* /tmp/.[!.]* /tmp/..?*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    n=${e#/tmp/}
    case "$n" in audacity_script_pipe.*) continue ;; esac
    [ -e "$p/$n" ] || [ -L "$p/$n" ] || ln -s "/tmp/.outer/$n" "$p/$n"
done
mount --rbind "$p" /tmp
exec "$2")";

    std::string startDisplay()
    {
        display =
            std::make_unique<HostProcess> (std::vector<std::string>{ORVO_XVFB, "-displayfd", "1", "-nolisten",
                                                                    "tcp", "-screen", "0", "1280x1024x24"},
                                           std::map<std::string, std::string>{},
                                           root.getChildFile ("xvfb.log").getFullPathName().toStdString());
        std::string number;
        const bool up = waitUntil (
            [&]
            {
                std::istringstream lines (display->log());
                for (std::string l; std::getline (lines, l);)
                    if (!l.empty() && l.find_first_not_of ("0123456789") == std::string::npos)
                        number = l;
                return !number.empty();
            },
            30s);
        displayName = ":" + number;
        return up ? std::string() : "Xvfb did not start: " + display->log();
    }

    void writeSettings() const
    {
        const auto config = home().getChildFile (".config/audacity");
        config.createDirectory();
        const auto audioTemp = root.getChildFile ("audio-temp");
        // A killed run leaves its unsaved project there, and a recovery dialog would block the pipe.
        audioTemp.deleteRecursively();
        audioTemp.createDirectory();
        std::ostringstream cfg;
        cfg << "[GUI]\nShowSplashScreen=0\n"
            << "[Directories]\nTempDir=" << audioTemp.getFullPathName()
            << "\n"
            // Exports as 32-bit float WAV, so that nothing is rounded or dithered.
            << "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n"
            << "[Module]\nmod-script-pipe=1\n"
            << "[ModulePath]\nmod-script-pipe=" << ORVO_AUDACITY_SCRIPT_MODULE << "\n"
            << "[ModuleDateTime]\nmod-script-pipe=" << moduleTime (ORVO_AUDACITY_SCRIPT_MODULE) << "\n";
        config.getChildFile ("audacity.cfg").replaceWithText (cfg.str());
    }

    std::string launch()
    {
        app.reset();
        writeSettings();
        privateTmp().deleteRecursively();
        privateTmp().createDirectory();
        const auto h = home().getFullPathName().toStdString();
        const std::map<std::string, std::string> env{
            {"HOME", h},
            {"XDG_CONFIG_HOME", h + "/.config"},
            {"XDG_DATA_HOME", h + "/.local/share"},
            {"XDG_CACHE_HOME", h + "/.cache"},
            {"DISPLAY", displayName},
            {"LV2_PATH",
             juce::File (ORVO_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString()}};
        app = std::make_unique<HostProcess> (
            std::vector<std::string>{"unshare", "-rm", "sh", "-c", privateTmpScript, "sh",
                                     privateTmp().getFullPathName().toStdString(), ORVO_AUDACITY},
            env, root.getChildFile ("audacity.log").getFullPathName().toStdString());
        return app->started() ? std::string() : "Audacity did not start";
    }

    // Orvo on, as a user ticking it in the "New Plugins" dialog would leave it; Audacity's own check
    // (it instantiates each new plug-in in a child process) must have found it valid.
    static std::string enableOrvo (const juce::File& registry)
    {
        auto text = readFile (registry);
        auto section = orvoSection (text);
        if (section.empty())
            return "no entry for Orvo in Audacity's plug-in registry";
        const auto at = text.find (section);
        const auto size = section.size();
        if (section.find ("Valid=1") == std::string::npos)
            return "Audacity's check found Orvo invalid: " + section;
        if (const auto p = section.find ("Enabled=0"); p != std::string::npos)
            section.replace (p, std::strlen ("Enabled=0"), "Enabled=1");
        text.replace (at, size, section);
        return registry.replaceWithText (text) ? std::string() : "cannot write Audacity's plug-in registry";
    }

    // The pipe answers once Audacity's main loop runs; until then (and while a plug-in check
    // recreates the pipes) a connection can go unanswered, so one that gets no answer is made again.
    std::string connect()
    {
        const auto to = privateTmp().getChildFile ("audacity_script_pipe.to." + juce::String ((int)getuid()));
        const auto from =
            privateTmp().getChildFile ("audacity_script_pipe.from." + juce::String ((int)getuid()));
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (!app->running())
                return "Audacity ended before its pipe answered: " + app->log();
            disconnect();
            toPipe = open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (toPipe < 0 || groupSize (app->id()) != 1)
            {
                std::this_thread::sleep_for (200ms);
                continue;
            }
            fcntl (toPipe, F_SETFL, 0);
            // Read-write, so that opening never waits for Audacity's side.
            fromPipe = open (from.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
            if (fromPipe >= 0 &&
                command ("Message: Text=ready", 20s).find ("finished: OK") != std::string::npos)
                return {};
        }
        return "Audacity's script pipe did not answer: " + app->log();
    }

    void disconnect()
    {
        for (int* fd : {&toPipe, &fromPipe})
            if (*fd >= 0)
                close (std::exchange (*fd, -1));
        buffered.clear();
    }

    // One reply: everything up to "BatchCommand finished: ..." and the blank line after it.
    std::optional<std::string> reply (HostProcess::Seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const auto finished = buffered.find ("BatchCommand finished:");
            const auto end = finished == std::string::npos ? finished : buffered.find ("\n\n", finished);
            if (end != std::string::npos)
            {
                auto text = buffered.substr (0, end + 1);
                buffered.erase (0, buffered.find_first_not_of ('\n', end + 2));
                if (buffered.find_first_not_of ('\n') == std::string::npos)
                    buffered.clear();
                return text.substr (std::min (text.find_first_not_of ('\n'), text.size()));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !app->running())
                return std::nullopt;
            pollfd p{fromPipe, POLLIN, 0};
            if (poll (&p, 1, (int)std::min<long long> (left.count(), 500)) > 0)
            {
                char chunk[4096];
                const ssize_t n = read (fromPipe, chunk, sizeof (chunk));
                if (n > 0)
                    buffered.append (chunk, (size_t)n);
            }
        }
    }

    juce::File root;
    std::unique_ptr<HostProcess> display;
    std::unique_ptr<HostProcess> app;
    std::string displayName;
    int toPipe = -1;
    int fromPipe = -1;
    std::string buffered;
};

struct AudacityCase
{
    const char* name;
    int channels;
    const char* preset; // a factory preset, or null for Orvo's defaults
    double semitones;   // the shift the output must show; 0 checks a neutral copy

    bool isNeutral() const { return std::abs (semitones) < 0.01; }
};

std::ostream& operator<< (std::ostream& out, const AudacityCase& c)
{
    return out << c.name;
}

class AudacityHost : public ::testing::TestWithParam<AudacityCase>
{
protected:
    static void SetUpTestSuite()
    {
        if (std::system ("unshare -rm true >/dev/null 2>&1") != 0)
        {
            skipReason = "no private /tmp (unshare -rm fails): Audacity's script pipes would be shared";
            return;
        }
        folder = std::make_unique<juce::File> (makeFreshFolder (ORVO_HOST_WORK_DIR, "audacity"));
        // A start that fails (a crashed plug-in check, a pipe that never answers) is tried once more
        // from scratch.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            audacity = std::make_unique<Audacity> (folder->getChildFile ("attempt" + juce::String (attempt)));
            folder->getChildFile ("attempt" + juce::String (attempt)).createDirectory();
            startFailure = audacity->start();
            if (startFailure.empty())
                break;
        }
    }

    static void TearDownTestSuite()
    {
        audacity.reset();
        if (folder != nullptr && !::testing::UnitTest::GetInstance()->Failed())
            folder->deleteRecursively();
        folder.reset();
    }

    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE (startFailure.empty()) << startFailure;
    }

    // The clip through Orvo as the case sets it, exported; empty when a step failed (with why).
    hostAudio::Channels process (const AudacityCase& c, const hostAudio::Channels& voice,
                                 std::string& failure)
    {
        const auto in = folder->getChildFile (juce::String (c.name) + "-in.wav");
        const auto out = folder->getChildFile (juce::String (c.name) + "-out.wav");
        if (!hostAudio::writeWav (in, voice))
        {
            failure = "cannot write " + in.getFullPathName().toStdString();
            return {};
        }
        // A factory preset is the only way a script sets LV2 values in Audacity 3.2.4: it drops the
        // values given with an LV2 effect's command (they never reach the plug-in's ports).
        std::string effect = "Orvo:";
        if (c.preset != nullptr)
            effect += " Use_Preset=\"Factory Preset:" + std::string (c.preset) + "\"";
        for (const auto& step : {std::string ("SelectAll:"), std::string ("RemoveTracks:"),
                                 "Import2: Filename=\"" + in.getFullPathName().toStdString() + "\"",
                                 std::string ("SelectAll:"), effect,
                                 "Export2: Filename=\"" + out.getFullPathName().toStdString() +
                                     "\" NumChannels=" + std::to_string (c.channels)})
        {
            const auto answer = audacity->command (step);
            if (answer.find ("BatchCommand finished: OK") == std::string::npos)
            {
                failure = "'" + step + "' failed: " + answer;
                return {};
            }
        }
        return hostAudio::readAudio (out);
    }

    static inline std::unique_ptr<juce::File> folder;
    static inline std::unique_ptr<Audacity> audacity;
    static inline std::string startFailure;
    static inline std::string skipReason;
};
} // namespace

// A command sent while Audacity's pipe has no reader fails and is retried by connect(); a
// SIGPIPE would end every test instead (it did in about one full run in three).
TEST (AudacityPipe, ALineToAPipeWithoutReaderFailsWithEpipe)
{
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    close (ends[0]);
    errno = 0;
    EXPECT_FALSE (sendLine (ends[1], "Message: Text=ready\n"));
    EXPECT_EQ (errno, EPIPE);
    close (ends[1]);
}

TEST_P (AudacityHost, AppliesOrvoToTheClip)
{
    const auto& c = GetParam();
    const auto voice = hostAudio::makeVoice (c.channels, length);
    std::string failure;
    const auto out = process (c, voice, failure);
    ASSERT_TRUE (failure.empty()) << failure;
    ASSERT_EQ (out.size(), (size_t)c.channels);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        const auto& wet = out[(size_t)ch];
        if (c.isNeutral())
        {
            // Audacity reads Orvo's latency report as 0 and compensates nothing: the clip comes
            // back as itself, later by exactly the latency.
            EXPECT_EQ (
                hostAudio::delayedCopyMismatch (wet, voice[(size_t)ch], hostAudio::orvoLatency (c.channels)),
                "")
                << "channel " << ch;
        }
        else
        {
            const double expected = hostAudio::sungHz * std::pow (2.0, c.semitones / 12.0);
            EXPECT_EQ (hostAudio::pitchMisses (wet, 24000, 84000, expected, 10.0), "") << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Clips, AudacityHost,
    // Audacity 3.2.4 keeps a preset's values for later applications: the neutral clips come first.
    ::testing::Values (AudacityCase{"MonoNeutral", 1, nullptr, 0.0},
                       AudacityCase{"StereoNeutral", 2, nullptr, 0.0},
                       AudacityCase{"MonoPitchSevenByPreset", 1, "CHIPMUNK", 7.0},
                       AudacityCase{"StereoPitchSevenByPreset", 2, "CHIPMUNK", 7.0},
                       AudacityCase{"OctaveDownPreset", 1, "OCTAVE DOWN", -12.0},
                       AudacityCase{"VoiceUpPreset", 1, "VOICE UP", 4.0}),
    [] (const ::testing::TestParamInfo<AudacityCase>& param) { return std::string (param.param.name); });
