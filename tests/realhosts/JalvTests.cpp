// Orvo.lv2 in jalv's console front end, as a user starts it: `jalv -c pitch=7 URI` on a JACK
// server. The server is a private one on the dummy driver (its own server name and HOME); a JACK
// client of the test's own plays the sung vowel into Orvo and records what comes out.
#include "HostAudio.h"
#include "HostProcess.h"
#include "JackServer.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr int length = 96000;

// Plays one clip from the moment it is armed and records as long, in JACK's process thread.
class PlayAndRecord
{
public:
    PlayAndRecord (const std::vector<float>& clip, int recordLength)
        : played (clip), recorded ((size_t)recordLength, 0.0f)
    {
    }

    ~PlayAndRecord()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    std::string open (const std::string& server)
    {
        // Until the server is up every attempt fails: the status says why, without the library's
        // messages.
        jack_set_error_function ([] (const char*) {});
        jack_status_t status{};
        client = jack_client_open ("orvo-test", (jack_options_t)(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (client == nullptr)
            return "cannot reach the JACK server '" + server + "' (status " + std::to_string ((int)status) +
                   ")";
        if (jack_get_sample_rate (client) != (jack_nframes_t)hostAudio::sampleRate)
            return "the JACK server runs at " + std::to_string (jack_get_sample_rate (client)) + " Hz";
        out = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (
            client,
            [] (jack_nframes_t n, void* self) { return static_cast<PlayAndRecord*> (self)->process (n); },
            this);
        if (out == nullptr || in == nullptr || jack_activate (client) != 0)
            return "cannot start the test's JACK client";
        return {};
    }

    bool connect (const std::string& from, const std::string& to)
    {
        return jack_connect (client, from.c_str(), to.c_str()) == 0;
    }
    std::string name (jack_port_t* port) const { return jack_port_name (port); }
    jack_port_t* output() const { return out; }
    jack_port_t* input() const { return in; }

    void arm() { armed = true; }
    bool done() const { return position.load() >= recorded.size(); }
    const std::vector<float>& take() const { return recorded; }

private:
    int process (jack_nframes_t n)
    {
        auto* o = static_cast<float*> (jack_port_get_buffer (out, n));
        const auto* i = static_cast<const float*> (jack_port_get_buffer (in, n));
        size_t at = position.load();
        for (jack_nframes_t k = 0; k < n; ++k)
        {
            const bool running = armed.load() && at < recorded.size();
            o[k] = running && at < played.size() ? played[at] : 0.0f;
            if (running)
                recorded[at++] = i[k];
        }
        position.store (at);
        return 0;
    }

    std::vector<float> played;
    std::vector<float> recorded;
    std::atomic<size_t> position{0};
    std::atomic<bool> armed{false};
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
};

struct JalvCase
{
    const char* name;
    std::vector<std::string> controls; // jalv -c arguments
    double semitones;
};

std::ostream& operator<< (std::ostream& out, const JalvCase& c)
{
    return out << c.name;
}

class JalvConsole : public ::testing::TestWithParam<JalvCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        server = "orvo-jalv-" + std::to_string (getpid());
        env = {{"HOME", folder.getFullPathName().toStdString()},
               {"JACK_DEFAULT_SERVER", server},
               {"JACK_NO_AUDIO_RESERVATION", "1"},
               {"LV2_PATH",
                juce::File (ORVO_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toStdString()}};
    }

    void TearDown() override
    {
        jalv.reset();
        jackd.reset();
        if (!HasFailure())
            folder.deleteRecursively();
    }

    std::string logs() const
    {
        return "\njackd: " + (jackd ? jackd->log() : std::string()) +
               "\njalv: " + (jalv ? jalv->log() : std::string());
    }

    juce::File folder{makeFreshFolder (ORVO_HOST_WORK_DIR, "jalv")};
    std::string server;
    std::map<std::string, std::string> env;
    std::unique_ptr<HostProcess> jackd;
    std::unique_ptr<HostProcess> jalv;
};
} // namespace

TEST_P (JalvConsole, ControlValueOnTheCommandLineTakesEffect)
{
    const auto& c = GetParam();
    jackd = startJackd (server, env, folder.getChildFile ("jackd.log").getFullPathName().toStdString());
    PlayAndRecord player (hostAudio::makeVoice (1, length)[0], length + 2 * hostAudio::orvoLatency (2));
    std::string failure;
    ASSERT_TRUE (
        waitUntil ([&] { return jackd->running() && (failure = player.open (server)).empty(); }, 30s))
        << failure << logs();

    std::vector<std::string> args{ORVO_JALV, "-x", "-n", "orvo-jalv"};
    for (const auto& control : c.controls)
        args.insert (args.end(), {"-c", control});
    args.push_back (ORVO_LV2_URI);
    // jalv's console quits at the end of its input: it gets a pipe that stays open.
    jalv = std::make_unique<HostProcess> (
        args, env, folder.getChildFile ("jalv.log").getFullPathName().toStdString(), true);
    ASSERT_TRUE (waitUntil (
        [&] { return player.connect (player.name (player.output()), "orvo-jalv:audio_in_1"); }, 60s))
        << "jalv's Orvo ports did not appear" << logs();
    ASSERT_TRUE (player.connect ("orvo-jalv:audio_out_1", player.name (player.input()))) << logs();

    player.arm();
    ASSERT_TRUE (waitUntil ([&] { return player.done(); }, 120s)) << "the recording did not finish" << logs();
    ASSERT_TRUE (jalv->running()) << "jalv ended" << logs();

    // The recording starts with JACK's and Orvo's delays: the pitch is read well inside the vowel.
    const double expected = hostAudio::sungHz * std::pow (2.0, c.semitones / 12.0);
    EXPECT_EQ (hostAudio::pitchMisses (player.take(), 30000, 90000, expected, 10.0), "") << logs();
}

INSTANTIATE_TEST_SUITE_P (
    Controls, JalvConsole,
    ::testing::Values (JalvCase{"PitchSeven", {"pitch=7"}, 7.0},
                       JalvCase{"PitchMinusFiveFullyWet", {"pitch=-5", "mix=100"}, -5.0}),
    [] (const ::testing::TestParamInfo<JalvCase>& param) { return std::string (param.param.name); });
