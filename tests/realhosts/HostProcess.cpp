/*
 * Starts a program in a forked child and watches it until it ends. The constructor returns in the
 * parent right after the fork, so a program that cannot be executed shows up later as exit status
 * 127. Reaping happens in running(), which stores the status; waitForExit() polls it, and stop()
 * relies on both before the destructor's call finishes the job.
 */
#include "HostProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

HostProcess::HostProcess (std::vector<std::string> arguments,
                          const std::map<std::string, std::string>& environment, std::string logFile,
                          bool keepInputOpen)
    : program (arguments.empty() ? std::string() : arguments.front()), logPath (std::move (logFile))
{
    if (arguments.empty())
        return;
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int inputPipe[2] = {-1, -1};
    // Close-on-exec keeps the write end out of programs started later, which would otherwise hold
    // it open and delay the end of input. The dup2 onto stdin below clears the flag for the
    // child's copy.
    if (keepInputOpen && pipe2 (inputPipe, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    pid = fork();
    // A failed fork also lands here: pid is then -1 and started() reports false.
    if (pid != 0)
    {
        if (inputPipe[0] >= 0)
            close (inputPipe[0]);
        input = inputPipe[1];
        return;
    }

    // The child: its own group, gone with the test process, output into the log, and SIGPIPE
    // back to its default whatever the test process ignores.
    setpgid (0, 0);
    signal (SIGPIPE, SIG_DFL);
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl, so a changed parent id reveals
    // one that died before it.
    if (getppid() != parent)
        _exit (127);
    const int log = open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0)
    {
        dup2 (log, STDOUT_FILENO);
        dup2 (log, STDERR_FILENO);
        close (log);
    }
    const int in = keepInputOpen ? inputPipe[0] : open ("/dev/null", O_RDONLY);
    if (in >= 0)
        dup2 (in, STDIN_FILENO);
    if (inputPipe[1] >= 0)
        close (inputPipe[1]);
    for (const auto& [key, value] : environment)
        setenv (key.c_str(), value.c_str(), 1);
    execvp (argv[0], argv.data());
    _exit (127);
}

HostProcess::~HostProcess()
{
    stop();
}

bool HostProcess::running()
{
    // Once reaped, the child must not be waited for again, so the stored status answers from then
    // on.
    if (pid <= 0 || status)
        return false;
    int s = 0;
    if (waitpid (pid, &s, WNOHANG) == pid)
    {
        status = s;
        // Whatever the program left behind in its group goes with it.
        kill (-pid, SIGKILL);
        return false;
    }
    return true;
}

std::optional<int> HostProcess::waitForExit (Seconds limit)
{
    waitUntil ([this] { return !running(); }, limit);
    return status;
}

void HostProcess::stop()
{
    if (pid <= 0)
        return;
    if (running())
    {
        kill (-pid, SIGTERM);
        if (!waitForExit (std::chrono::seconds (5)))
        {
            kill (-pid, SIGKILL);
            waitForExit (std::chrono::seconds (10));
        }
    }
    kill (-pid, SIGKILL);
    // Resetting to -1 keeps a second stop(), such as the destructor's, from closing a reused
    // descriptor.
    if (input >= 0)
        close (std::exchange (input, -1));
}

std::string HostProcess::log() const
{
    std::ifstream in (logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitUntil (const std::function<bool()>& condition, HostProcess::Seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        // Testing before the deadline means a zero limit still gets one check.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    std::stringstream dirs (path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline (dirs, dir, ':');)
    {
        const auto candidate = dir + "/" + name;
        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string makeFreshFolder (const std::string& parent, const std::string& prefix)
{
    static int lastNumber = 0;
    for (;;)
    {
        const auto path =
            parent + "/" + prefix + "-" + std::to_string (getpid()) + "-" + std::to_string (++lastNumber);
        if (mkdir (path.c_str(), 0755) == 0)
            return path;
        // Only a taken name is worth another number: if x-812-1 exists, x-812-2 is next. Other
        // errors, such as a missing parent, would repeat forever.
        if (errno != EEXIST)
            return {};
    }
}
