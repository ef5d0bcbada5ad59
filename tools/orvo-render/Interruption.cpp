#include "tools/orvo-render/Interruption.h"

#include <csignal>
#include <initializer_list>

namespace
{
volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption (int signal)
{
    interrupted = signal;
}
} // namespace

void Interruption::install()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal (signal, noteInterruption);
    // A file-size limit then fails the write that crosses it, which is reported, instead of
    // killing the process with its staged file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
}

int Interruption::signalNumber() noexcept
{
    return (int)interrupted;
}

bool Interruption::requested() noexcept
{
    return interrupted != 0;
}
