#pragma once

#include "controls/Knob.h"
#include "controls/Meter.h"
#include "controls/OrvoLook.h"
#include "controls/Pills.h"
#include "controls/Theme.h"
#include "controls/Typefaces.h"
#include "editor/Overlay.h"
#include "processor/OrvoProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// The preset box's item ids: built-in program p is item p + 1 and the j-th user preset (sorted)
// item 1001 + j, so that a user preset keeps its id range however many built-ins there are.
struct PresetItemIds
{
    static constexpr int numBuiltIn = PresetState::numPrograms;
    static constexpr int firstUser = 1001;

    static constexpr int forProgram (int program) noexcept { return program + 1; }
    static constexpr int forUserPreset (int index) noexcept { return firstUser + index; }
    static constexpr bool isBuiltIn (int id) noexcept { return id >= 1 && id <= numBuiltIn; }
    static constexpr bool isUserPreset (int id) noexcept { return id >= firstUser; }
    static constexpr int programOf (int id) noexcept { return id - 1; }
};

// The plug-in window. Every control is laid out in a 1040 x 640 design space and drawn through
// one scale transform; a 33 ms timer mirrors the processor into the window, which registers no
// listeners. Message thread only.
class OrvoEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int designWidth = 1040;
    static constexpr int designHeight = 640;

    explicit OrvoEditor (OrvoProcessor& processorToShow);
    ~OrvoEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void setHelpVisible (bool show);

    // What the 33 ms timer does, at once: for drawing the window without a message loop.
    void runTimerTick() { timerCallback(); }

    // Shows the window in a theme without writing it to the settings file.
    void showTheme (const Theme* themeToShow);

    // The note panel, for offline pictures that fill its history themselves.
    Meter& getMeter() noexcept { return meter; }

    // What the header's controls open when clicked, for offline pictures of them.
    void openColourMenu() { colorButton.onClick(); }
    void openPresetMenu() { presetBox.showPopup(); }
    void openSaveDialog();
    juce::AlertWindow* getSaveDialog() const noexcept { return saveDialog.get(); }

private:
    struct Placement
    {
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    std::vector<Placement> designLayout();

    void timerCallback() override;
    void refreshPresetList();
    void presetChosen();
    void finishSaveDialog (int result);
    void updateMeter();
    void updateSnapRowsAlpha();
    void updateListenButton();
    void updatePresetBoxText();
    void updateStatusLine();
    juce::String makeStatusText() const;
    void closeSaveDialog();

    OrvoProcessor& processor;
    const Typefaces typefaces;
    const Theme* theme;
    OrvoLook look;
    Meter meter;
    Knob pitchKnob;
    Knob formantKnob;
    Knob driveKnob;
    Knob mixKnob;
    Knob outputKnob;
    Pills modePills;
    Pills linkPills;
    Pills keyPills;
    Pills scalePills;
    juce::ComboBox presetBox;
    Overlay overlay;
    juce::TextButton helpButton;
    juce::TextButton saveButton;
    juce::TextButton listenButton;
    juce::TextButton colorButton;
    juce::String statusText;
    juce::String shownStatusText;
    std::unique_ptr<juce::AlertWindow> saveDialog;
    bool helpVisible = false;
    float uiScale = 1.0f;

    friend struct TestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoEditor)
};
