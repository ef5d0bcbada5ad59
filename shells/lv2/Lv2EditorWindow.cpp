/*
 * Shows the processor's editor in a window inside the LV2 host's parent and keeps both sides
 * agreed on values and size. A parameter callback only marks a port; the host's regular idle call
 * later sends the marked values, so the write function is called from there alone. Size changes
 * run in both directions, and resizingFromHost keeps one from being answered with another.
 */
#include "shells/lv2/Lv2EditorWindow.h"

Lv2EditorWindow::Lv2EditorWindow (Lv2Plugin& pluginToShow, LV2UI_Write_Function writeFunction,
                                  LV2UI_Controller hostController, void* parentWindow,
                                  const LV2UI_Resize* resize)
    : plugin (pluginToShow), write (writeFunction), controller (hostController), hostResize (resize),
      editor (plugin.getProcessor().createEditorIfNeeded())
{
    setOpaque (true);
    addAndMakeVisible (*editor);
    setSize (editor->getWidth(), editor->getHeight());
    addToDesktop (0, parentWindow);
    editor->addComponentListener (this);
    setVisible (true);

    for (const auto& row : parameterTable)
        plugin.getProcessor().getParameterFor (row.parameter).addListener (this);
    // The host's ports may still hold other values than a restored state: it hears every one.
    for (auto& flag : hostMustHear)
        flag.store (true);

    askHostForEditorSize();
}

Lv2EditorWindow::~Lv2EditorWindow()
{
    // A listener left registered would be called on a destroyed window at the next change.
    for (const auto& row : parameterTable)
        plugin.getProcessor().getParameterFor (row.parameter).removeListener (this);
    editor->removeComponentListener (this);
    editor.reset();
}

LV2UI_Widget Lv2EditorWindow::getWidget()
{
    return reinterpret_cast<LV2UI_Widget> (getWindowHandle());
}

void Lv2EditorWindow::idle()
{
    // Events are handled first, so the changes they cause reach the host within the same call.
    eventLoop->dispatchPendingMessages();
    tellHostOfChanges();
}

void Lv2EditorWindow::tellHostOfChanges()
{
    for (const auto& row : parameterTable)
    {
        const auto port = Lv2PortLayout::settingPort (row.parameter);
        // The flag is cleared before the value is read: a change arriving in between marks the
        // port again and goes out next time instead of being lost.
        if (!hostMustHear[port].exchange (false))
            continue;
        const auto& parameter = plugin.getProcessor().getParameterFor (row.parameter);
        // Ports carry plain units: in a linear range of 0 to 100, a normalised 0.5 is sent as 50.
        const float value = parameter.convertFrom0to1 (parameter.getValue());
        write (controller, port, sizeof (float), 0, &value);
    }
}

// Any thread: the editor, LISTEN's verdict on the processor's timer or a state restored by the host.
void Lv2EditorWindow::parameterValueChanged (int parameterIndex, float)
{
    // A change that came from the host is not echoed back to it. The index doubles as the port
    // number, so setting ports must start at 0 in table order.
    if (plugin.isPassingOnHostChange() || parameterIndex < 0 ||
        parameterIndex >= (int)Lv2PortLayout::numSettingPorts)
        return;
    hostMustHear[(size_t)parameterIndex].store (true);
}

int Lv2EditorWindow::resizeFromHost (int width, int height)
{
    const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
    setSize (width, height);
    return 0;
}

void Lv2EditorWindow::resized()
{
    // Resizing the editor calls componentMovedOrResized, which would ask the host for a new size
    // again without this guard.
    const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
    editor->setBoundsConstrained (getLocalBounds());
}

void Lv2EditorWindow::paint (juce::Graphics& g)
{
    // The window is declared opaque, so it has to fill its whole area, including any part the
    // editor does not cover.
    g.fillAll (juce::Colours::black);
}

void Lv2EditorWindow::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized && !resizingFromHost)
        askHostForEditorSize();
}

void Lv2EditorWindow::askHostForEditorSize()
{
    const auto width = editor->getWidth(), height = editor->getHeight();
    if (hostResize != nullptr && hostResize->ui_resize != nullptr)
        hostResize->ui_resize (hostResize->handle, width, height);
    // The window takes the editor's size even when the host offers no resize function.
    setSize (width, height);
}
