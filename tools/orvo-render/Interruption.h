#pragma once

// Ctrl-C or a request to terminate: the work stops at its next block and fails, so that the
// staged files are removed on the way out instead of being left behind half written.
class Interruption
{
public:
    static void install();
    static bool requested() noexcept;
};
