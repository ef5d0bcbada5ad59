#pragma once

#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The segmented selector of one choice parameter: a caption and one pill per choice. A click
// sets the parameter; the selection shown follows the parameter only when `refresh` runs.
class Pills : public juce::Component
{
public:
    // One pill per value the (discrete) parameter can take, in its order.
    Pills (juce::RangedAudioParameter& parameter, const juce::String& label, const Typefaces& typefaces,
           const Theme* const* theme);
    ~Pills() override;

    // Selects the button of the parameter's current choice, without notification.
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::String& getLabel() const noexcept { return label; }
    int getNumButtons() const noexcept { return buttons.size(); }
    juce::TextButton& getButton (int index) { return *buttons[index]; }

private:
    void choose (int index);

    juce::String label;
    juce::RangedAudioParameter& param;
    const Typefaces& typefaces;
    const Theme* const* theme;
    juce::OwnedArray<juce::TextButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pills)
};
