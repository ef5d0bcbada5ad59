#include "shells/lv2/Lv2HostEventLoop.h"

namespace
{
// Long enough to empty the queue of a window's usual traffic, short enough to give the host its
// UI thread back at once.
constexpr int dispatchSliceMs = 1;
} // namespace

Lv2HostEventLoop::Lv2HostEventLoop()
{
    messageThread->stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

Lv2HostEventLoop::~Lv2HostEventLoop()
{
    messageThread->start();
}

void Lv2HostEventLoop::dispatchPendingMessages()
{
    auto* messageManager = juce::MessageManager::getInstance();
    // Hosts may call their UI from more than one thread over a window's life.
    messageManager->setCurrentThreadAsMessageThread();
    messageManager->runDispatchLoopUntil (dispatchSliceMs);
}
