#pragma once

#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The look installed on the editor: the framework's own widgets drawn in the current theme.
// Neither the typefaces nor the theme pointer are owned; both belong to the editor.
class OrvoLook : public juce::LookAndFeel_V4
{
public:
    OrvoLook (const Typefaces& typefaces, const Theme* const* theme);

    // Hands the current theme's colours to the framework's colour ids.
    void applyColours();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    juce::Font getPopupMenuFont() override;
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                             juce::Label& label) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    // The font of a text button's caption: the "i" button has its own.
    juce::Font getButtonCaptionFont (const juce::String& text) const;

private:
    const Theme& current() const { return **theme; }

    const Typefaces& typefaces;
    const Theme* const* theme;
};
