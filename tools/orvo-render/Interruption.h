#pragma once

// Ctrl-C, a request to terminate or quit, or a hang-up (a closed terminal, a lost SSH session):
// the work stops at its next block and fails, so that the staged files are removed on the way out
// instead of being left behind half written.
class Interruption
{
public:
    static void install();
    static bool requested() noexcept;
    // The signal that asked, or 0.
    static int signalNumber() noexcept;
};
