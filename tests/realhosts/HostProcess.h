#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A host program started by a test: in a process group of its own (so that its children end with
// it), its output in a log file, cut off when the test ends or dies, and waited for with deadlines
// rather than fixed sleeps.
class HostProcess
{
public:
    using Seconds = std::chrono::duration<double>;

    // With `keepInputOpen` the program reads from a pipe that stays open until it is stopped (for
    // programs that quit at the end of their input).
    HostProcess (std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
                 std::string logFile, bool keepInputOpen = false);
    ~HostProcess();

    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    bool started() const { return pid > 0; }
    bool running();
    // The exit status (as from waitpid) once the program has ended, or nothing at the deadline.
    std::optional<int> waitForExit (Seconds limit);
    // SIGTERM to the whole group, SIGKILL after a grace period.
    void stop();
    std::string log() const;
    pid_t id() const { return pid; }
    const std::string& name() const { return program; }

private:
    pid_t pid = -1;
    int input = -1;
    std::optional<int> status;
    std::string program;
    std::string logPath;
};

// Polls `condition` every few milliseconds until it holds or `limit` has passed.
bool waitUntil (const std::function<bool()>& condition, HostProcess::Seconds limit);

// A program's full path if it is on PATH, else empty.
std::string findProgram (const std::string& name);

// Makes a new, empty folder in `parent` named PREFIX-PID-N, with N counting up in this process,
// and returns its path: each test gets a fresh, plain name that every host accepts (dbus-daemon
// refuses a socket path with a space), never the folder of a failed test left for reading.
std::string makeFreshFolder (const std::string& parent, const std::string& prefix);
