#pragma once

#include <functional>

// Turns SIGTERM and SIGINT (a logout, a session manager, Ctrl+C) into a call on the message
// thread, so that the program quits the way closing its window does and keeps its settings. The
// handler only writes a byte to a pipe; everything else happens on the message thread. A second
// signal of the same kind ends the program at once, in case quitting hangs. Does nothing on
// systems without these signals.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals();

private:
    std::function<void()> onQuit;

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
