/*
 * Carries a signal to the message loop through a non-blocking pipe whose read end the loop
 * watches. The constructor registers that end before installing the handlers; the destructor
 * restores the default actions before closing the pipe. Outside Linux and BSD the callback is only
 * stored.
 */
#include "shells/standalone/QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// One pipe for the process: a handler can reach nothing but plain globals.
int signalPipe[2] = {-1, -1};
const int quitSignals[] = {SIGTERM, SIGINT};

extern "C" void onQuitSignal (int)
{
    // write may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void drain (int fd)
{
    // Reading stops with -1 once the non-blocking pipe is empty, so several signals waiting
    // together give one onQuit call.
    char bytes[16];
    while (::read (fd, bytes, sizeof (bytes)) > 0)
    {
    }
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitRequested) : onQuit (std::move (onQuitRequested))
{
    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0],
                                              [this] (int fd)
                                              {
                                                  drain (fd);
                                                  onQuit();
                                              });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    // SA_RESETHAND is per signal: after a first SIGTERM, another SIGTERM kills the process, while
    // a first SIGINT still reaches the handler.
    action.sa_flags = static_cast<int> (SA_RESTART | SA_RESETHAND);
    for (const int signal : quitSignals)
        sigaction (signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (signalPipe[0] < 0)
        return;

    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    for (const int signal : quitSignals)
        sigaction (signal, &action, nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
    for (int& end : signalPipe)
    {
        ::close (end);
        end = -1;
    }
}
#else
QuitSignals::QuitSignals (std::function<void()> onQuitRequested) : onQuit (std::move (onQuitRequested)) {}

QuitSignals::~QuitSignals() = default;
#endif
