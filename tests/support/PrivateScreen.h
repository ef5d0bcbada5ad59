#pragma once

#include <string>
#include <sys/types.h>

struct _XDisplay; // Xlib's display; its header's macros stay out of the tests that include this

// A virtual screen of a test's own: an Xvfb without a window manager and without the windows that
// other tests open on the shared display. The framework takes a click only where its window is on
// top, so a click on a window that another test's window covers can be lost.
class PrivateScreen
{
public:
    // A server that fails to start is tried again, a few times; on display `number` when one is
    // asked for, else on the first one free.
    PrivateScreen (int width, int height, int number = -1);
    ~PrivateScreen();
    PrivateScreen (const PrivateScreen&) = delete;
    PrivateScreen& operator= (const PrivateScreen&) = delete;

    // ":N", and a connection of the test's own; empty and null when no server could be started.
    std::string name;
    _XDisplay* display = nullptr;

private:
    void start (int width, int height, int number);
    void stop();

    pid_t pid = 0;
};
