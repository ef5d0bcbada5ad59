#pragma once

#include "HostProcess.h"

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
