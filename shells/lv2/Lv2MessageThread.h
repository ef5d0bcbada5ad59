#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's message thread for plug-in instances in a host that runs no framework loop of
// its own: timers, asynchronous updates and parameter notifications run here. Every instance in
// the process shares one (through a SharedResourcePointer). While a plug-in window is open the
// host's UI thread takes the role over instead (see Lv2HostEventLoop), since the window's X11
// events must be handled on the thread the host calls the UI from.
class Lv2MessageThread : private juce::Thread
{
public:
    Lv2MessageThread();
    ~Lv2MessageThread() override;

    void start();
    void stop();

private:
    void run() override;

    juce::WaitableEvent running;
    JUCE_DECLARE_NON_COPYABLE (Lv2MessageThread)
};
