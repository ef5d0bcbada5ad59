#pragma once

// The framework's own standalone application includes these before its window.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// Needs the module headers above, which also define the version; JUCE 8 moved it to detail/.
#if JUCE_MAJOR_VERSION >= 8
#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#else
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#endif

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "shells/standalone/StandaloneDevices.h"

#include <memory>
#include <optional>

// The framework's standalone window, kept inside the screen. The wrapper locks the window to the
// editor's shape and adds its title bar and notice around it, so an editor allowed to grow to
// its own maximum can push the window past the bottom of a smaller screen. This window caps the
// editor at the largest size, in the editor's own aspect ratio, whose window fits the usable
// area of its screen, and moves a window that has grown past an edge back inside.
class OrvoStandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    OrvoStandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings);

    void childBoundsChanged (juce::Component* child) override;
    void moved() override;
    void resized() override;

private:
    OrvoStandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings,
                          StandaloneDevices::SavedSetupHidden&& hiddenSetup);

    juce::AudioProcessorEditor* findEditor() const;
    void fitEditorToScreen();
    void wrapEditor();
    void keepOnScreen();
    juce::Rectangle<int> usableArea() const;
    juce::BorderSize<int> chrome();
    std::optional<juce::Rectangle<int>> peerBounds() const;
    void passOnCorrection (std::optional<juce::Rectangle<int>> reported);

    std::unique_ptr<StandaloneDevices> devices;

    // The editor whose limits are lowered, and the limits it set for itself.
    juce::Component::SafePointer<juce::Component> fittedEditor;
    int editorMinWidth = 0;
    int editorMinHeight = 0;
    int editorMaxWidth = 0;
    int editorMaxHeight = 0;
    bool fitting = false;

#if JUCE_MAJOR_VERSION >= 8 && JUCE_LINUX
    void sendBoundsToWindowSystem();

    bool correctionUnsent = false;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoStandaloneWindow)
};
