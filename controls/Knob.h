#pragma once

#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The rotary control of one continuous parameter: caption, dial and an editable value box.
// The slider attachment keeps dial and parameter in step; the Knob holds no value itself.
class Knob : public juce::Component
{
public:
    Knob (juce::RangedAudioParameter& parameter, const juce::String& label, const Typefaces& typefaces,
          const Theme* const* theme);
    ~Knob() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider& getSlider() noexcept { return slider; }
    const juce::String& getLabel() const noexcept { return label; }

    // The value box text of a value in the parameter's own units: whole numbers for a parameter
    // that steps by whole units, otherwise signed with one decimal; then the unit in capitals.
    static juce::String formatValue (const juce::RangedAudioParameter& parameter, double value);
    // What typed text means: "off" is 0, otherwise the number found in it (0 when none).
    static double parseValue (const juce::String& text);

private:
    void applyTextBoxColours();

    juce::Slider slider;
    juce::String label;
    const Typefaces& typefaces;
    const Theme* const* theme;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
