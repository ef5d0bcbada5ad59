#pragma once

#include "controls/Meter.h"
#include "editor/OrvoEditor.h"
#include "processor/OrvoProcessor.h"

#include <memory>

// The one door through which tests set state that no host or user sets directly. Each class
// it opens names it as a friend; nothing outside the tests defines it.
struct TestAccess
{
    static void setKeyMessage (OrvoProcessor& processor, const juce::String& message)
    {
        processor.keyMessage = message;
    }

    // The name alone, as if the parameters had been edited after choosing that preset.
    static void setPresetName (OrvoProcessor& processor, const juce::String& name)
    {
        processor.presets.name = name;
    }
    // The editor's parts and steps, as its own code reaches them.
    static void tick (OrvoEditor& editor) { editor.timerCallback(); }
    static void openSaveDialog (OrvoEditor& editor) { editor.openSaveDialog(); }
    static void finishSaveDialog (OrvoEditor& editor, int result) { editor.finishSaveDialog (result); }
    static juce::ComboBox& presetBox (OrvoEditor& editor) { return editor.presetBox; }
    static std::unique_ptr<juce::AlertWindow>& saveDialog (OrvoEditor& editor) { return editor.saveDialog; }
    static juce::TextButton& helpButton (OrvoEditor& editor) { return editor.helpButton; }
    static juce::TextButton& saveButton (OrvoEditor& editor) { return editor.saveButton; }
    static juce::TextButton& listenButton (OrvoEditor& editor) { return editor.listenButton; }
    static juce::TextButton& colorButton (OrvoEditor& editor) { return editor.colorButton; }
    static Meter& meter (OrvoEditor& editor) { return editor.meter; }
    static Overlay& overlay (OrvoEditor& editor) { return editor.overlay; }
    static Knob& pitchKnob (OrvoEditor& editor) { return editor.pitchKnob; }
    static Knob& formantKnob (OrvoEditor& editor) { return editor.formantKnob; }
    static Knob& driveKnob (OrvoEditor& editor) { return editor.driveKnob; }
    static Knob& mixKnob (OrvoEditor& editor) { return editor.mixKnob; }
    static Knob& outputKnob (OrvoEditor& editor) { return editor.outputKnob; }
    static Pills& modePills (OrvoEditor& editor) { return editor.modePills; }
    static Pills& linkPills (OrvoEditor& editor) { return editor.linkPills; }
    static Pills& keyPills (OrvoEditor& editor) { return editor.keyPills; }
    static Pills& scalePills (OrvoEditor& editor) { return editor.scalePills; }
    static juce::String& statusText (OrvoEditor& editor) { return editor.statusText; }
    static juce::String& shownStatusText (OrvoEditor& editor) { return editor.shownStatusText; }
    static bool& helpVisible (OrvoEditor& editor) { return editor.helpVisible; }
    static const Theme*& theme (OrvoEditor& editor) { return editor.theme; }
    static OrvoLook& look (OrvoEditor& editor) { return editor.look; }
    static const Typefaces& typefaces (OrvoEditor& editor) { return editor.typefaces; }
    static float& uiScale (OrvoEditor& editor) { return editor.uiScale; }

    // The Meter's history, written directly to set up what it draws.
    static Meter::History& sungHistory (Meter& meter) { return meter.sungHistory; }
    static Meter::History& outHistory (Meter& meter) { return meter.outHistory; }
    static int& newest (Meter& meter) { return meter.newest; }
    static bool& voiced (Meter& meter) { return meter.voiced; }
};
