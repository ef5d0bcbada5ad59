// Orvo in Debian's Ardour, as a user meets it: a track with strict I/O (what a new track in Ardour's
// window has), a voice on it, Orvo inserted, the session saved, reopened in a fresh process and
// exported. The export is compared with the same track rendered without the plug-in.
#include "engine/VoiceSignals.h"
#include "realhosts/HostAudio.h"
#include "tools/orvo-render/AudioOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int length = 96000;
constexpr double sungHz = 220.0;
constexpr int ardourAttempts = 4;
// The session in tests/data was saved with the first LV2 bundle (PITCH +7 in its state) and holds
// one second of audio; its audio file is written by the test.
constexpr int savedLength = 48000;
// A run takes about 10 s; now and then one hangs instead of aborting, so each is cut off and
// counted as a crash.
constexpr int ardourSecondsPerRun = 90;

enum class Plugin
{
    none,
    vst3,
    lv2
};

const char* kindName (Plugin plugin)
{
    return plugin == Plugin::vst3 ? "VST3" : plugin == Plugin::lv2 ? "LV2" : "none";
}

std::string quoted (const juce::String& text)
{
    return ("'" + text.replace ("'", "'\\''") + "'").toStdString();
}

struct CommandResult
{
    bool crashed = true;
    int exitCode = -1;
    std::string output;
};

CommandResult runCommand (const std::string& command)
{
    CommandResult result;
    const auto limited = "timeout -k 10 " + std::to_string (ardourSecondsPerRun) + " " + command;
    FILE* pipe = popen ((limited + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    while (const size_t n = fread (chunk, 1, sizeof (chunk), pipe))
        result.output.append (chunk, n);
    const int status = pclose (pipe);
    constexpr int timedOut = 124;
    result.crashed = !WIFEXITED (status) || WEXITSTATUS (status) >= 128 || WEXITSTATUS (status) == timedOut;
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

// The voice on the track: a sung vowel; on a stereo track the right channel is a quieter, later
// copy, so that a swapped or mixed channel shows.
std::vector<std::vector<float>> makeVoice (int channels, int samples)
{
    voiceSignals::VowelTone vowel;
    vowel.f0 = sungHz;
    const auto left = vowel.render (sampleRate, samples);
    std::vector<std::vector<float>> voice{left};
    if (channels == 2)
    {
        std::vector<float> right ((size_t)samples, 0.0f);
        for (int i = 37; i < samples; ++i)
            right[(size_t)i] = 0.6f * left[(size_t)(i - 37)];
        voice.push_back (right);
    }
    return voice;
}

bool writeMonoWav (const juce::File& file, const std::vector<float>& samples)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    const auto writer = createAudioWriter (wav, stream, sampleRate, 1, 32, 0);
    const float* channels[] = {samples.data()};
    return writer != nullptr && writer->writeFromFloatArrays (channels, 1, (int)samples.size());
}

struct Render
{
    std::string failure;
    std::optional<double> reloadedPitch;
    hostAudio::Channels master;
};

// One session through Ardour from creation to export, in a folder of its own.
class ArdourRun
{
public:
    // With `savedSession` the run reopens that session (a copy) instead of making one.
    ArdourRun (const juce::File& folder, Plugin pluginToUse, int channelCount,
               std::optional<float> pitchToSet, const juce::File& savedSession = {},
               const juce::File& vst3Bundle = juce::File (ORVO_VST3_BUNDLE))
        : root (folder), plugin (pluginToUse), channels (channelCount), pitch (pitchToSet),
          saved (savedSession), vst3 (vst3Bundle)
    {
    }

    // A failure names the render (dry, VST3 or LV2), the step and what the host said.
    Render render()
    {
        Render result;
        result.failure = build();
        if (result.failure.empty())
            result.failure = reload (result.reloadedPitch);
        if (result.failure.empty())
            result.failure = exportMaster (result.master);
        if (!result.failure.empty())
            result.failure = std::string (plugin == Plugin::none ? "dry" : kindName (plugin)) + " render (" +
                             std::to_string (channels) + " channel" + (channels == 1 ? "" : "s") +
                             "): " + result.failure;
        return result;
    }

private:
    juce::File sessionDir() const { return root.getChildFile (name); }

    std::string environment() const
    {
        const juce::File lv2 (ORVO_LV2_BUNDLE_DIR);
        juce::String env = "env HOME=" + juce::String (quoted (root.getFullPathName()));
        env << " VST3_PATH=" << quoted (vst3.getParentDirectory().getFullPathName());
        env << " LV2_PATH=" << quoted (lv2.getParentDirectory().getFullPathName() + ":/usr/lib/lv2");
        env << " ORVO_SESSION_DIR=" << quoted (sessionDir().getFullPathName());
        env << " ORVO_SESSION_NAME=" << name << " ORVO_RATE=" << (int)sampleRate;
        env << " ORVO_LENGTH=" << length << " ORVO_CHANNELS=" << channels;
        env << " ORVO_PLUGIN=" << kindName (plugin);
        env << " ORVO_PLUGIN_NAME=" << quoted (plugin == Plugin::lv2 ? ORVO_LV2_URI : "Orvo");
        env << " ORVO_PITCH=" << (pitch ? juce::String (*pitch) : juce::String());
        return env.toStdString() + " ";
    }

    // Ardour's tools abort now and then (about one run in ten, "double free or corruption", with
    // or without a plug-in) and rarely hang: a crashed or cut-off run is repeated, a clean failure
    // is not.
    CommandResult runArdour (const std::string& command, const std::function<void()>& beforeEachTry = {})
    {
        CommandResult result;
        for (int attempt = 0; attempt < ardourAttempts; ++attempt)
        {
            if (beforeEachTry)
                beforeEachTry();
            result = runCommand (environment() + command);
            if (!result.crashed)
                break;
        }
        return result;
    }

    std::string lua (const char* script) const
    {
        return quoted (ORVO_ARDOUR_LUA) + " " +
               quoted (juce::File (ORVO_ARDOUR_SCRIPTS).getChildFile (script).getFullPathName());
    }

    // Ardour's session tools find VST3 plug-ins only through the scanner's cache, and take a cache
    // entry as current only when it is younger than the module by whole seconds (a module written
    // in the second of its scan counts as changed since): the scan waits for that, and is checked.
    std::string scanVst3()
    {
        const auto module = vst3.getChildFile ("Contents/x86_64-linux/Orvo.so");
        const auto cache = root.getChildFile (".cache/ardour7/vst");
        std::string output;
        for (int attempt = 0; attempt < ardourAttempts; ++attempt)
        {
            const auto written = module.getLastModificationTime().toMilliseconds() / 1000;
            while (juce::Time::currentTimeMillis() / 1000 <= written + 1)
                juce::Thread::sleep (100);
            cache.deleteRecursively();
            const auto scan =
                runCommand (environment() + "env LD_LIBRARY_PATH=" + ORVO_ARDOUR_LIB_DIR + " " +
                            quoted (ORVO_ARDOUR_VST3_SCANNER) + " -f -q " + quoted (vst3.getFullPathName()));
            output = scan.output;
            const auto entries = cache.findChildFiles (juce::File::findFiles, false, "*.v3i");
            if (scan.exitCode == 0 && entries.size() == 1 &&
                entries[0].getLastModificationTime().toMilliseconds() / 1000 > written)
                return {};
            if (!scan.crashed && scan.exitCode != 0)
                break;
        }
        return "the VST3 scan left no current cache entry in " + cache.getFullPathName().toStdString() +
               ": " + output;
    }

    std::string build()
    {
        if (plugin == Plugin::vst3)
            if (auto failure = scanVst3(); !failure.empty())
                return failure;

        if (saved.isDirectory())
        {
            sessionDir().deleteRecursively();
            if (!saved.copyDirectoryTo (sessionDir()))
                return "cannot copy " + saved.getFullPathName().toStdString();
            sessionDir()
                .getChildFile ("interchange")
                .getChildFile (name)
                .getChildFile ("audiofiles")
                .createDirectory();
        }
        else
        {
            const auto made =
                runArdour (lua ("make-session.lua"), [this] { sessionDir().deleteRecursively(); });
            if (made.output.find ("ORVO-SESSION-SAVED") == std::string::npos)
                return "session not made: " + made.output;
        }

        const auto voice = makeVoice (channels, sessionLength());
        const auto audio =
            sessionDir().getChildFile ("interchange").getChildFile (name).getChildFile ("audiofiles");
        const char* const files[] = {channels == 1 ? "voice.wav" : "voice%L.wav", "voice%R.wav"};
        for (int c = 0; c < channels; ++c)
        {
            const auto file = audio.getChildFile (files[c]);
            if ((!file.existsAsFile() && !saved.isDirectory()) || !writeMonoWav (file, voice[(size_t)c]))
                return "cannot replace " + file.getFullPathName().toStdString();
        }
        return {};
    }

    std::string reload (std::optional<double>& reloadedPitch)
    {
        const auto reloaded = runArdour (lua ("reload-session.lua"));
        if (reloaded.output.find ("ORVO-SESSION-RELOADED") == std::string::npos)
            return "session not reloaded: " + reloaded.output;
        const auto at = reloaded.output.find ("ORVO-PITCH ");
        if (at != std::string::npos)
            reloadedPitch = std::stod (reloaded.output.substr (at + 11));
        return {};
    }

    std::string exportMaster (hostAudio::Channels& master)
    {
        const auto out = root.getChildFile ("master.wav");
        const auto exported =
            runArdour (quoted (ORVO_ARDOUR_EXPORT) + " -b float -o " + quoted (out.getFullPathName()) + " " +
                           quoted (sessionDir().getFullPathName()) + " " + name,
                       [&out] { out.deleteFile(); });
        if (exported.exitCode != 0 || !out.existsAsFile())
            return "export failed: " + exported.output;
        master = hostAudio::readAudio (out);
        return {};
    }

    // A saved session keeps its own length; the ones made here have the test's.
    int sessionLength() const { return saved.isDirectory() ? savedLength : length; }

    juce::File root;
    Plugin plugin;
    int channels;
    std::optional<float> pitch;
    juce::File saved;
    juce::File vst3;
    const char* name = "orvo";
};

class ArdourFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // ctest runs the cases as parallel processes: the process id keeps their folders apart.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("orvo-ardour-" + juce::String ((int)getpid()), "");
};

class ArdourHost : public ArdourFolder, public ::testing::WithParamInterface<int>
{
protected:
    // Several sessions at once: each is one Ardour process at a time, mostly waiting on its disk.
    std::vector<Render> renderAll (const std::vector<std::pair<Plugin, std::optional<float>>>& runs)
    {
        std::vector<std::future<Render>> pending;
        for (size_t i = 0; i < runs.size(); ++i)
        {
            const auto dir = folder.getChildFile ("run" + juce::String ((int)i));
            dir.createDirectory();
            pending.push_back (
                std::async (std::launch::async, [dir, run = runs[i], channels = GetParam()]
                            { return ArdourRun (dir, run.first, channels, run.second).render(); }));
        }
        std::vector<Render> results;
        for (auto& p : pending)
            results.push_back (p.get());
        return results;
    }
};

float peakOf (const hostAudio::Channels& channels)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (const float sample : channel)
            peak = std::max (peak, std::abs (sample));
    return peak;
}

// The number of samples of every channel (a render's channels are all as long).
int samplesOf (const hostAudio::Channels& channels)
{
    return channels.empty() ? 0 : (int)channels[0].size();
}

} // namespace

TEST_P (ArdourHost, NeutralOrvoRendersTheDryTrackSampleForSample)
{
    const auto renders = renderAll ({{Plugin::none, {}}, {Plugin::vst3, {}}, {Plugin::lv2, {}}});
    for (const auto& r : renders)
        ASSERT_TRUE (r.failure.empty()) << r.failure;

    const auto& dry = renders[0].master;
    ASSERT_EQ (dry.size(), 2u);
    ASSERT_EQ (samplesOf (dry), length);
    ASSERT_GT (peakOf (dry), 0.1f);

    for (size_t i = 1; i < renders.size(); ++i)
    {
        const auto& wet = renders[i].master;
        const char* kind = i == 1 ? "VST3" : "LV2";
        ASSERT_EQ (wet.size(), 2u) << kind;
        ASSERT_EQ (samplesOf (wet), length) << kind;
        for (size_t c = 0; c < 2; ++c)
        {
            int differing = 0, first = -1;
            // Bit for bit: a neutral plug-in adds nothing, not even rounding.
            const float* w = wet[c].data();
            const float* d = dry[c].data();
            for (int s = 0; s < length; ++s)
                if (std::memcmp (w + s, d + s, sizeof (float)) != 0 && differing++ == 0)
                    first = s;
            EXPECT_EQ (differing, 0) << kind << " channel " << c << " first differs at " << first << ": "
                                     << (first >= 0 ? w[first] : 0.0f) << " instead of "
                                     << (first >= 0 ? d[first] : 0.0f);
        }
    }
}

TEST_P (ArdourHost, PitchSevenSurvivesTheReloadAndLandsWithinTenCents)
{
    const auto renders = renderAll ({{Plugin::vst3, 7.0f}, {Plugin::lv2, 7.0f}});
    for (const auto& r : renders)
        ASSERT_TRUE (r.failure.empty()) << r.failure;

    for (size_t i = 0; i < renders.size(); ++i)
    {
        ASSERT_TRUE (renders[i].reloadedPitch.has_value()) << (i == 0 ? "VST3" : "LV2");
        EXPECT_NEAR (*renders[i].reloadedPitch, 7.0, 0.05) << (i == 0 ? "VST3" : "LV2");
    }

    const double expectedHz = sungHz * std::pow (2.0, 7.0 / 12.0);
    for (size_t i = 0; i < renders.size(); ++i)
    {
        const auto& wet = renders[i].master;
        const char* kind = i == 0 ? "VST3" : "LV2";
        ASSERT_EQ (wet.size(), 2u) << kind;
        ASSERT_EQ (samplesOf (wet), length) << kind;
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (hostAudio::pitchMisses (wet[c], 24000, 84000, expectedHz, 10.0), "")
                << kind << " channel " << c;
        }
    }
}

// A bundle built moments before the test (as `make test` does) must be found all the same.
TEST_F (ArdourFolder, Vst3BundleWrittenJustBeforeTheScanIsFound)
{
    const auto bundle = folder.getChildFile ("vst3").getChildFile ("Orvo.vst3");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (ORVO_VST3_BUNDLE).copyDirectoryTo (bundle));
    const auto dir = folder.getChildFile ("run");
    dir.createDirectory();
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Orvo.so")
                     .setLastModificationTime (juce::Time::getCurrentTime()));
    const auto render = ArdourRun (dir, Plugin::vst3, 1, {}, {}, bundle).render();
    ASSERT_TRUE (render.failure.empty()) << render.failure;
    EXPECT_GT (peakOf (render.master), 0.1f);
}

TEST_F (ArdourFolder, SessionSavedWithTheFirstLv2BundleReopensWithPitchSeven)
{
    const juce::File saved (ORVO_TEST_DATA_DIR "/ardour-lv2-1.0.1");
    const auto dir = folder.getChildFile ("saved");
    dir.createDirectory();
    const auto render = ArdourRun (dir, Plugin::lv2, 1, {}, saved).render();
    ASSERT_TRUE (render.failure.empty()) << render.failure;
    const auto& wet = render.master;
    ASSERT_EQ (wet.size(), 2u);
    ASSERT_EQ (samplesOf (wet), savedLength);
    const double expectedHz = sungHz * std::pow (2.0, 7.0 / 12.0);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ (hostAudio::pitchMisses (wet[c], 12000, 43200, expectedHz, 10.0), "")
            << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (Tracks, ArdourHost, ::testing::Values (1, 2),
                          [] (const ::testing::TestParamInfo<int>& param)
                          { return param.param == 1 ? "Mono" : "Stereo"; });
