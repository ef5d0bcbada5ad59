#pragma once

#include "shells/lv2/Lv2HostEventLoop.h"
#include "shells/lv2/Lv2Plugin.h"

#include <lv2/ui/ui.h>

#include <array>
#include <atomic>
#include <memory>

// The plug-in's own editor as an LV2 X11 UI, embedded in the host's window and reaching the
// instance through instance-access. A setting moved in the editor (a knob, a preset, LISTEN's key
// and scale) is written to the host's control port, so host and plug-in agree; changes that came
// from the host's ports are not sent back.
class Lv2EditorWindow : private juce::Component,
                        private juce::ComponentListener,
                        private juce::AudioProcessorParameter::Listener
{
public:
    Lv2EditorWindow (Lv2Plugin& plugin, LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                     void* parentWindow, const LV2UI_Resize* hostResize);
    ~Lv2EditorWindow() override;

    LV2UI_Widget getWidget();

    // The host's idle call: the framework's messages, then the settings the host must hear of.
    void idle();

    // The host resized its window.
    int resizeFromHost (int width, int height);

private:
    void tellHostOfChanges();
    void askHostForEditorSize();

    void resized() override;
    void paint (juce::Graphics& g) override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::SharedResourcePointer<Lv2HostEventLoop> eventLoop;
    Lv2Plugin& plugin;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Resize* const hostResize;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::array<std::atomic<bool>, Lv2PortLayout::numSettingPorts> hostMustHear{};
    bool resizingFromHost = false;

    JUCE_DECLARE_NON_COPYABLE (Lv2EditorWindow)
};
