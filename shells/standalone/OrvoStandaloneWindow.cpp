#include "shells/standalone/OrvoStandaloneWindow.h"

namespace
{
// The wrapper's "input muted" notice above the editor. Room for it is kept whether it shows or
// not, so that it can come and go without the editor changing size.
constexpr int mutedNoticeHeight = 30;
} // namespace

OrvoStandaloneWindow::OrvoStandaloneWindow (const juce::String& title, juce::Colour background,
                                            juce::PropertySet* settings)
    : OrvoStandaloneWindow (title, background, settings, StandaloneDevices::SavedSetupHidden (settings))
{
}

OrvoStandaloneWindow::OrvoStandaloneWindow (const juce::String& title, juce::Colour background,
                                            juce::PropertySet* settings,
                                            StandaloneDevices::SavedSetupHidden&& hiddenSetup)
    : StandaloneFilterWindow (title, background, settings, false),
      devices (std::make_unique<StandaloneDevices> (*pluginHolder, hiddenSetup))
{
    // The wrapper has sized and placed the window for the editor's first size already.
    fitEditorToScreen();
    keepOnScreen();
}

void OrvoStandaloneWindow::childBoundsChanged (juce::Component* child)
{
    // A new editor (after "Reset to default state") arrives with its own size and limits.
    fitEditorToScreen();
    StandaloneFilterWindow::childBoundsChanged (child);
}

void OrvoStandaloneWindow::moved()
{
    const auto reported = peerBounds();
    StandaloneFilterWindow::moved();
    fitEditorToScreen();
    passOnCorrection (reported);
}

void OrvoStandaloneWindow::resized()
{
    const auto reported = peerBounds();
    StandaloneFilterWindow::resized();
    wrapEditor();
    keepOnScreen();
    passOnCorrection (reported);
}

juce::AudioProcessorEditor* OrvoStandaloneWindow::findEditor() const
{
    if (pluginHolder == nullptr)
        return nullptr;
    auto* processor = getAudioProcessor();
    return processor != nullptr ? processor->getActiveEditor() : nullptr;
}

juce::Rectangle<int> OrvoStandaloneWindow::usableArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (getScreenBounds());
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

juce::BorderSize<int> OrvoStandaloneWindow::chrome()
{
    auto border = getContentComponentBorder();
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            border = border.addedTo (*frame);
    border.setTop (border.getTop() + mutedNoticeHeight);
    return border;
}

void OrvoStandaloneWindow::fitEditorToScreen()
{
    auto* editor = findEditor();
    auto* limits = editor != nullptr ? editor->getConstrainer() : nullptr;
    const auto area = usableArea();
    if (limits == nullptr || area.isEmpty() || fitting)
        return;
    const juce::ScopedValueSetter<bool> busy (fitting, true);

    if (fittedEditor.getComponent() != editor)
    {
        fittedEditor = editor;
        editorMinWidth = limits->getMinimumWidth();
        editorMinHeight = limits->getMinimumHeight();
        editorMaxWidth = limits->getMaximumWidth();
        editorMaxHeight = limits->getMaximumHeight();
    }

    // On a screen smaller than the editor's minimum, the minimum comes down, in the editor's
    // shape, to what fits: the title bar and its buttons stay on the screen.
    const auto room = chrome().subtractedFrom (area);
    const double shrink = juce::jmin (1.0, room.getWidth() / (double)editorMinWidth,
                                      room.getHeight() / (double)editorMinHeight);
    const int minWidth = juce::jmax (1, (int)(editorMinWidth * shrink));
    const int minHeight = juce::jmax (1, (int)(editorMinHeight * shrink));
    limits->setMinimumSize (minWidth, minHeight);
    limits->setMaximumSize (juce::jmax (minWidth, juce::jmin (editorMaxWidth, room.getWidth())),
                            juce::jmax (minHeight, juce::jmin (editorMaxHeight, room.getHeight())));

    if (editor->getWidth() > limits->getMaximumWidth() || editor->getHeight() > limits->getMaximumHeight())
        editor->setBoundsConstrained (editor->getBounds());
}

void OrvoStandaloneWindow::wrapEditor()
{
    // A size set from outside (a window manager, a tool) that the editor could not take, because
    // of its limits or its shape, leaves the window larger than the editor: shrink it back to the
    // editor, as the wrapper does whenever the editor itself changes size.
    auto* content = getContentComponent();
    auto* editor = findEditor();
    if (content == nullptr || editor == nullptr || fitting || editor->getParentComponent() != content)
        return;
    const auto used = content->getLocalArea (editor, editor->getLocalBounds());
    if (content->getWidth() != used.getRight() || content->getHeight() != used.getBottom())
        content->setSize (used.getRight(), used.getBottom());
}

void OrvoStandaloneWindow::keepOnScreen()
{
    const auto area = usableArea();
    const auto bounds = getBounds();
    if (area.isEmpty() || area.contains (bounds))
        return;
    // A window larger than the screen keeps its top left corner, and so its title bar, on it.
    setTopLeftPosition (
        juce::jmax (area.getX(), juce::jmin (bounds.getX(), area.getRight() - bounds.getWidth())),
        juce::jmax (area.getY(), juce::jmin (bounds.getY(), area.getBottom() - bounds.getHeight())));
}

std::optional<juce::Rectangle<int>> OrvoStandaloneWindow::peerBounds() const
{
    if (auto* peer = getPeer())
        return peer->getBounds();
    return std::nullopt;
}

void OrvoStandaloneWindow::passOnCorrection (std::optional<juce::Rectangle<int>> reported)
{
#if JUCE_MAJOR_VERSION >= 8 && JUCE_LINUX
    // Since JUCE 8.0.4 the X11 peer keeps bounds set while it handles a ConfigureNotify to itself,
    // so a correction made then would leave the window on the screen at the bounds X reported.
    // Once the event is over, the peer passes bounds on again.
    if (!reported.has_value() || peerBounds() == reported || correctionUnsent)
        return;
    correctionUnsent = true;
    juce::MessageManager::callAsync (
        [window = juce::Component::SafePointer<OrvoStandaloneWindow> (this)]
        {
            if (window != nullptr)
                window->sendBoundsToWindowSystem();
        });
#else
    juce::ignoreUnused (reported);
#endif
}

#if JUCE_MAJOR_VERSION >= 8 && JUCE_LINUX
void OrvoStandaloneWindow::sendBoundsToWindowSystem()
{
    correctionUnsent = false;
    auto* peer = getPeer();
    if (peer == nullptr || peer->isFullScreen() || peer->isMinimised())
        return;
    // The peer sends its bounds on only when they or its full-screen flag change; flipping the
    // flag and back keeps the bounds, so no component sees a size it does not keep.
    const auto bounds = peer->getBounds();
    peer->setBounds (bounds, true);
    peer->setBounds (bounds, false);
}
#endif
