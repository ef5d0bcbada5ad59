#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

// A JACK client of a test's own with one output and one input port. It plays a clip from a given
// frame time on, and records what reaches its input as a recorder that compensates latency does:
// the sample of frame f goes to f - start - the capture latency its input reports, so a recording
// lines up with what was played when the latencies are reported right. Play and record from two
// clients: one client that feeds a program and records it closes a loop, which JACK breaks with a
// period of delay.
class JackTestClient
{
public:
    ~JackTestClient() { close(); }

    // Empty when the client is up on `server`, else why not.
    std::string open (const std::string& server, const std::string& name)
    {
        close();
        // Until the server is up every attempt fails: the status says why, without the library's
        // messages.
        jack_set_error_function ([] (const char*) {});
        jack_status_t status{};
        client = jack_client_open (name.c_str(), (jack_options_t)(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client == nullptr)
            return "cannot reach the JACK server '" + server + "' (status " + std::to_string ((int)status) +
                   ")";
        gone = false;
        out = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (
            client,
            [] (jack_nframes_t n, void* self) { return static_cast<JackTestClient*> (self)->process (n); },
            this);
        jack_on_shutdown (
            client, [] (void* self) { static_cast<JackTestClient*> (self)->gone = true; }, this);
        jack_set_xrun_callback (
            client,
            [] (void* self)
            {
                ++static_cast<JackTestClient*> (self)->xruns;
                return 0;
            },
            this);
        if (out == nullptr || in == nullptr || jack_activate (client) != 0)
            return "cannot start the test's JACK client";
        return {};
    }

    void close()
    {
        if (client == nullptr)
            return;
        if (!gone)
            jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
    }

    bool isOpen() const { return client != nullptr && !gone; }
    std::string outputName() const { return jack_port_name (out); }
    std::string inputName() const { return jack_port_name (in); }

    bool connect (const std::string& from, const std::string& to)
    {
        const int result = jack_connect (client, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }
    bool disconnect (const std::string& from, const std::string& to)
    {
        return jack_disconnect (client, from.c_str(), to.c_str()) == 0;
    }
    bool hasPort (const std::string& name) const
    {
        return client != nullptr && jack_port_by_name (client, name.c_str()) != nullptr;
    }

    // The full names of the ports `name` is connected to, sorted.
    std::vector<std::string> connectionsOf (const std::string& name) const
    {
        std::vector<std::string> names;
        jack_port_t* port = client != nullptr ? jack_port_by_name (client, name.c_str()) : nullptr;
        if (port == nullptr)
            return names;
        if (const char** others = jack_port_get_all_connections (client, port))
        {
            for (const char** other = others; *other != nullptr; ++other)
                names.emplace_back (*other);
            jack_free (others);
        }
        std::sort (names.begin(), names.end());
        return names;
    }

    // A port's latency range, as the server last computed it; {-1, -1} for no such port.
    std::pair<long, long> latencyOf (const std::string& name, jack_latency_callback_mode_t mode) const
    {
        jack_port_t* port = client != nullptr ? jack_port_by_name (client, name.c_str()) : nullptr;
        if (port == nullptr)
            return {-1, -1};
        jack_latency_range_t range{};
        jack_port_get_latency_range (port, mode, &range);
        return {(long)range.min, (long)range.max};
    }

    jack_nframes_t now() const { return jack_frame_time (client); }
    jack_nframes_t sampleRate() const { return jack_get_sample_rate (client); }
    jack_nframes_t bufferSize() const { return jack_get_buffer_size (client); }

    // Plays `clip` from frame time `start` on.
    void play (const std::vector<float>& clip, jack_nframes_t start)
    {
        armed = false;
        played = clip;
        startFrame = start;
        armed = true;
    }

    // Records `length` samples placed by frame time from `start` on, less the input's capture latency
    // (the shortest: that of the path from a player of latency 0).
    void record (size_t length, jack_nframes_t start)
    {
        armed = false;
        recorded.assign (length, 0.0f);
        filled = 0;
        startFrame = start + (jack_nframes_t)latencyOf (inputName(), JackCaptureLatency).first;
        armed = true;
    }

    bool recordingDone() const { return filled.load() >= recorded.size(); }
    // Cycles the server dropped or cut short since the client opened (a busy machine).
    int xrunCount() const { return xruns.load(); }
    const std::vector<float>& take() const { return recorded; }

private:
    int process (jack_nframes_t n)
    {
        auto* o = static_cast<float*> (jack_port_get_buffer (out, n));
        const auto* i = static_cast<const float*> (jack_port_get_buffer (in, n));
        const jack_nframes_t cycleStart = jack_last_frame_time (client);
        const bool on = armed.load();
        size_t got = filled.load();
        for (jack_nframes_t k = 0; k < n; ++k)
        {
            // Frame times wrap; the difference stays right in unsigned arithmetic.
            const auto at = (jack_nframes_t)(cycleStart + k - startFrame);
            const bool inside = on && at < (jack_nframes_t)0x80000000u;
            o[k] = inside && at < played.size() ? played[at] : 0.0f;
            if (inside && at < recorded.size())
            {
                recorded[at] = i[k];
                got = std::max (got, (size_t)at + 1);
            }
        }
        filled.store (got);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<bool> gone{false};
    std::atomic<bool> armed{false};
    std::vector<float> played, recorded;
    jack_nframes_t startFrame = 0;
    std::atomic<size_t> filled{0};
    std::atomic<int> xruns{0};
};
