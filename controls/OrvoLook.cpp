/*
 * Draws the framework's buttons, combo boxes, menus, dialogs and rotary sliders in the colours of
 * the theme that the shared pointer selects. Colours arrive by two routes: most drawing methods
 * here read the theme row afresh at each paint, while widgets drawn by the base class, and the
 * menu section headers, use colour ids holding copies made by applyColours. Replacing the pointer
 * therefore updates only the first group, and applyColours has to run again for the second. The
 * fonts all come from makeFont on the editor's typefaces.
 */
#include "controls/OrvoLook.h"

namespace
{
constexpr float comboFontHeight = 13.0f;
constexpr float captionFontHeight = 13.0f;
constexpr float infoCaptionFontHeight = 17.0f;
constexpr float dialogTitleFontHeight = 18.0f;
// Every menu's rows, the preset box's included, so that a tick is sized for the text beside it
// and not for the box the menu hangs from.
constexpr int menuRowHeight = 24;
// A pressed button shrinks to this share of its size: an outline 100 wide becomes 97, so 1.5 is
// lost on either side.
constexpr float pressedScale = 0.97f;
// 217 of 255, about 85 % opaque, for the value arc of a knob that is neither hovered nor dragged.
constexpr juce::uint8 idleArcAlpha = 0xD9;

// Serves as a key as well as a caption: a button with exactly this text gets the larger bold font
// and escapes the upper-casing.
const char* const infoCaption = "i";

// The half-unit inset keeps a line of thickness 1 inside the component: at width 100 the shape
// runs from 0.5 to 99.5 and its outline covers 0 to 100. A zero size gives an empty shape instead
// of a negative one.
juce::Rectangle<float> outlineShape (int width, int height)
{
    return {0.5f, 0.5f, (float)juce::jmax (width - 1, 0), (float)juce::jmax (height - 1, 0)};
}

juce::Rectangle<float> shrunkAboutCentre (juce::Rectangle<float> r, float scale)
{
    const float w = r.getWidth() * scale;
    const float h = r.getHeight() * scale;
    return {r.getX() + (r.getWidth() - w) / 2.0f, r.getY() + (r.getHeight() - h) / 2.0f, w, h};
}

juce::PathStrokeType roundStroke (float thickness)
{
    return {thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded};
}

// Angles are radians clockwise from twelve o'clock. The final true starts a new sub-path; without
// it the path would first draw a line from the origin to the arc.
juce::Path arc (float cx, float cy, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return p;
}
} // namespace

// Reads through both levels of the theme pointer at once, so the caller's pointer must already be
// set to a theme. Both arguments are kept by reference or address and must outlive this object.
OrvoLook::OrvoLook (const Typefaces& typefacesToUse, const Theme* const* themeAddress)
    : typefaces (typefacesToUse), theme (themeAddress)
{
    applyColours();
}

// setColour stores values, not links to the theme, so this has to be repeated after each change of
// the theme pointer.
void OrvoLook::applyColours()
{
    const Theme& t = current();
    // Fully transparent, so a slider's value text shows with neither a frame nor a fill behind it.
    const auto clear = juce::Colour (0x00000000);
    setColour (juce::ComboBox::textColourId, t.text);
    setColour (juce::ComboBox::arrowColourId, t.textDim);
    setColour (juce::PopupMenu::backgroundColourId, t.surface);
    setColour (juce::PopupMenu::textColourId, t.text);
    setColour (juce::PopupMenu::headerTextColourId, t.textFaint);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, t.line);
    setColour (juce::PopupMenu::highlightedTextColourId, t.text);
    setColour (juce::Slider::textBoxTextColourId, t.text);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxHighlightColourId, t.line);
    setColour (juce::TextEditor::textColourId, t.text);
    setColour (juce::TextEditor::backgroundColourId, t.surface);
    setColour (juce::TextEditor::outlineColourId, t.line);
    setColour (juce::TextEditor::highlightColourId, t.line);
    setColour (juce::TextEditor::highlightedTextColourId, t.text);
    setColour (juce::CaretComponent::caretColourId, t.text);
    setColour (juce::AlertWindow::backgroundColourId, t.panel);
    setColour (juce::AlertWindow::textColourId, t.text);
    setColour (juce::AlertWindow::outlineColourId, t.line);
    setColour (juce::TextButton::buttonColourId, t.surface);
    setColour (juce::Label::textColourId, t.text);
}

// A toggled button is filled with the text colour, and drawButtonText then writes in the
// background colour, which inverts the pair. The colour passed in by the framework is ignored.
void OrvoLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                     bool highlighted, bool down)
{
    const Theme& t = current();
    auto shape = outlineShape (button.getWidth(), button.getHeight());
    if (down)
        shape = shrunkAboutCentre (shape, pressedScale);

    const bool on = button.getToggleState();
    // Half the height rounds the ends completely: a button 40 high has a shape 39 high and corners
    // of 19.5, and a square button becomes a circle.
    const float corner = shape.getHeight() / 2.0f;
    g.setColour (on ? t.text : t.surface);
    g.fillRoundedRectangle (shape, corner);
    g.setColour (on ? t.text : (highlighted ? t.textDim : t.line));
    g.drawRoundedRectangle (shape, corner, 1.0f);
}

juce::Font OrvoLook::getButtonCaptionFont (const juce::String& text) const
{
    if (text == infoCaption)
        return makeFont (typefaces[spaceMonoBold], infoCaptionFontHeight);
    return makeFont (typefaces[spaceMonoRegular], captionFontHeight);
}

void OrvoLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    g.setFont (getButtonCaptionFont (text));
    g.setColour (button.getToggleState() ? current().background : current().text);
    // Upper-casing happens only in the drawing; the button's own text is unchanged. The caption is
    // centred in the full bounds, so it keeps its size and place while the pill behind it shrinks
    // on a press.
    g.drawText (text == infoCaption ? text : text.toUpperCase(), 0, 0, button.getWidth(), button.getHeight(),
                juce::Justification::centred, true);
}

juce::Font OrvoLook::getPopupMenuFont()
{
    return makeFont (typefaces[spaceMonoRegular], comboFontHeight);
}

void OrvoLook::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           const juce::String& sectionName)
{
    // The framework would embolden the menu font, which finds no system face of that name.
    g.setFont (makeFont (typefaces[spaceMonoBold], comboFontHeight));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // The text sits on the bottom of the upper four fifths of the row: in an area 24 high the box
    // is 19 high, leaving 5 free below.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int)((float)area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

void OrvoLook::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                          int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    // A positive height from the caller wins; menuRowHeight fills in when the menu was opened
    // without one.
    LookAndFeel_V4::getIdealPopupMenuItemSize (
        text, isSeparator, standardMenuItemHeight > 0 ? standardMenuItemHeight : menuRowHeight, idealWidth,
        idealHeight);
}

void OrvoLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                             juce::ComboBox& box)
{
    const Theme& t = current();
    const auto shape = outlineShape (width, height);
    const float corner = shape.getHeight() / 2.0f;
    g.setColour (t.surface);
    g.fillRoundedRectangle (shape, corner);
    // The true includes child components, so the outline stays lit while the mouse is over the
    // text label that covers much of the box.
    g.setColour (box.isMouseOver (true) ? t.textDim : t.line);
    g.drawRoundedRectangle (shape, corner, 1.0f);

    const float w = (float)width;
    const float midY = (float)height / 2.0f;
    juce::Path chevron;
    // The chevron is placed from the right edge, 8 wide and 4 deep: in a box 230 wide it runs from
    // 204 to 212 with its tip at 208.
    chevron.startNewSubPath (w - 26.0f, midY - 2.0f);
    chevron.lineTo (w - 22.0f, midY + 2.0f);
    chevron.lineTo (w - 18.0f, midY - 2.0f);
    g.setColour (t.textDim);
    g.strokePath (chevron, roundStroke (1.6f));
}

juce::Font OrvoLook::getComboBoxFont (juce::ComboBox&)
{
    return makeFont (typefaces[spaceMonoRegular], comboFontHeight);
}

void OrvoLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 24 units right of the text belong to the chevron.
    label.setBounds (16, 1, box.getWidth() - 40, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options OrvoLook::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withStandardItemHeight (menuRowHeight);
}

juce::Font OrvoLook::getAlertWindowTitleFont()
{
    return makeFont (typefaces[interExtraBold], dialogTitleFontHeight);
}

juce::Font OrvoLook::getAlertWindowMessageFont()
{
    return makeFont (typefaces[spaceMonoRegular], comboFontHeight);
}

juce::Font OrvoLook::getAlertWindowFont()
{
    return makeFont (typefaces[spaceMonoRegular], comboFontHeight);
}

// Paints in layers: the full track, the value arc over it, the disc, then the pointer on the disc.
// The position runs from 0 to 1 and is mapped linearly onto the angles: from 4 to 8 radians,
// position 0.25 gives 5.
void OrvoLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                 float startAngle, float endAngle, juce::Slider& slider)
{
    const Theme& t = current();
    const float w = (float)juce::jmax (width - 12, 0);
    const float h = (float)juce::jmax (height - 12, 0);
    // The smaller side decides, so the knob stays round in an oblong area. An area of 114 by 114
    // loses a margin of 6 per side, giving r = 51; the ring then has radius 48 and, being 4 thick,
    // covers 46 to 50.
    const float r = juce::jmin (w, h) / 2.0f;
    const float cx = (float)x + 6.0f + w / 2.0f;
    const float cy = (float)y + 6.0f + h / 2.0f;
    const float a = startAngle + position * (endAngle - startAngle);

    g.setColour (t.line);
    g.strokePath (arc (cx, cy, r - 3.0f, startAngle, endAngle), roundStroke (4.0f));

    g.setColour (slider.isMouseOverOrDragging() ? t.text : t.text.withAlpha (idleArcAlpha));
    g.strokePath (arc (cx, cy, r - 3.0f, startAngle, a), roundStroke (4.0f));

    g.setColour (t.surface);
    g.fillEllipse (cx - 0.65f * r, cy - 0.65f * r, 1.3f * r, 1.3f * r);

    const float s = std::sin (a);
    const float c = std::cos (a);
    g.setColour (t.text);
    // Angle 0 points up and y grows downwards, hence sine for x and minus cosine for y: a quarter
    // turn points right. The line ends at 0.62 r, just inside the disc's edge at 0.65 r.
    g.drawLine (cx + 0.3f * r * s, cy - 0.3f * r * c, cx + 0.62f * r * s, cy - 0.62f * r * c, 2.5f);
}
