/*
 * Turns SIGINT and SIGTERM into a flag, all a handler may safely set, which working loops poll
 * through `requested`.
 */
#include "tools/orvo-render/Interruption.h"

#include <csignal>

namespace
{
volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption (int)
{
    interrupted = 1;
}
} // namespace

void Interruption::install()
{
    std::signal (SIGINT, noteInterruption);
    std::signal (SIGTERM, noteInterruption);
}

bool Interruption::requested() noexcept
{
    return interrupted != 0;
}
