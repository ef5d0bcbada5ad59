#include "shells/lv2/Lv2MessageThread.h"

namespace
{
constexpr int dispatchSliceMs = 10;
constexpr int startTimeoutMs = 10000;
} // namespace

Lv2MessageThread::Lv2MessageThread() : juce::Thread ("Orvo LV2 message thread")
{
    start();
}

Lv2MessageThread::~Lv2MessageThread()
{
    stop();
}

void Lv2MessageThread::start()
{
    running.reset();
    startThread (juce::Thread::Priority::high);
    // The instance that starts the thread goes on to create framework objects that need to know
    // which thread is the message thread.
    running.wait (startTimeoutMs);
}

void Lv2MessageThread::stop()
{
    signalThreadShouldExit();
    stopThread (-1);
}

void Lv2MessageThread::run()
{
    auto* messageManager = juce::MessageManager::getInstance();
    messageManager->setCurrentThreadAsMessageThread();
    running.signal();

    // In slices, so that a request to stop is seen within one of them.
    while (!threadShouldExit())
        messageManager->runDispatchLoopUntil (dispatchSliceMs);
}
