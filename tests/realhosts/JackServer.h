#pragma once

#include "HostProcess.h"

#include <jack/jack.h>

#include <memory>
#include <string>

// A private JACK server for one test: jackd on the dummy driver under its own name (clients find it
// through JACK_DEFAULT_SERVER in `environment`), its output in `logFile`. No real-time scheduling:
// a test machine seldom allows it, and the dummy driver needs none.
inline std::unique_ptr<HostProcess> startJackd (const std::string& server,
                                                const std::map<std::string, std::string>& environment,
                                                const std::string& logFile, int rate = 48000,
                                                int period = 256)
{
    return std::make_unique<HostProcess> (std::vector<std::string>{ORVO_JACKD, "--no-realtime", "-n", server,
                                                                   "-d", "dummy", "-r", std::to_string (rate),
                                                                   "-p", std::to_string (period)},
                                          environment, logFile);
}

// Whether the JACK server of that name takes a client now.
inline bool jackServerAnswers (const std::string& server)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open (
        "orvo-probe", (jack_options_t)(JackNoStartServer | JackServerName), &status, server.c_str());
    if (client == nullptr)
        return false;
    jack_client_close (client);
    return true;
}
