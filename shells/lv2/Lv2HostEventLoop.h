#pragma once

#include "shells/lv2/Lv2MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Makes the host's UI thread the framework's message thread for as long as a plug-in window is
// open: the shared Lv2MessageThread stops while any window holds one of these (a
// SharedResourcePointer) and starts again when the last one goes.
class Lv2HostEventLoop
{
public:
    Lv2HostEventLoop();
    ~Lv2HostEventLoop();

    // Runs the messages waiting on the host's UI thread, from the UI's idle call.
    void dispatchPendingMessages();

private:
    juce::SharedResourcePointer<Lv2MessageThread> messageThread;
    JUCE_DECLARE_NON_COPYABLE (Lv2HostEventLoop)
};
