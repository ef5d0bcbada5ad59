/*
 * Checks OrvoLook by drawing single controls into images in memory and probing their pixels.
 * Buttons and dials are painted by calling the look's drawing methods directly, with hover, press
 * and position given as arguments, while the combo box is rendered as a whole component. Other
 * tests read colours and fonts straight from the look. The probe coordinates belong to the control
 * sizes set beside them, so the two have to change together.
 */
#include "ControlsFixture.h"

#include <cmath>
#include <functional>

namespace
{
// The background goes first because the caption is drawn on top of it. The image starts
// transparent, so a pixel's alpha tells whether the button reached it. The colour argument is left
// empty, so the fills the tests expect have to come from the look itself.
juce::Image paintButton (OrvoLook& look, juce::TextButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, {}, highlighted, down);
    look.drawButtonText (g, button, highlighted, down);
    return image;
}

// The slider is a bare one that the mouse is not over, so the dial is drawn in its idle state. The
// position is a proportion from 0 to 1 of the sweep between the two angles.
juce::Image paintDial (OrvoLook& look, juce::Colour background, float position)
{
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.fillAll (background);
    const float pi = juce::MathConstants<float>::pi;
    look.drawRotarySlider (g, 0, 0, 100, 100, position, 1.25f * pi, 2.75f * pi, slider);
    return image;
}

// A pixel on the pointer, 0.46 r from the centre of a 100 x 100 dial, at an angle.
juce::Point<int> pointerPixel (float angle)
{
    // Angles run clockwise from the top, hence plus sine for x and minus cosine for y. 0.46 * 44
    // is 20.24, so 1.25 pi gives 50 - 14.31 and 50 + 14.31, the pixel (35, 64), and 2.75 pi gives
    // (64, 64).
    const float r = 44.0f;
    return {(int)std::floor (50.0f + 0.46f * r * std::sin (angle)),
            (int)std::floor (50.0f - 0.46f * r * std::cos (angle))};
}

bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // The match is exact and includes alpha. The area is not clipped as it is in countPixels, so
    // callers pass one that lies inside both images.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (Typefaces, AllFourLoadInOrder)
{
    const auto faces = createTypefaces();
    // The rows follow the order of the array from createTypefaces, which other code indexes with
    // constants such as spaceMonoBold.
    const char* names[][2] = {
        {"Inter", "Medium"}, {"Inter", "ExtraBold"}, {"Space Mono", "Regular"}, {"Space Mono", "Bold"}};
    for (size_t i = 0; i < faces.size(); ++i)
    {
        ASSERT_NE (faces[i], nullptr);
#ifdef _WIN32
        // Through GDI (MinGW builds have no DirectWrite) a face is named in full, with no style.
        EXPECT_EQ (faces[i]->getName(), juce::String (names[i][0]) + " " + names[i][1]);
        EXPECT_EQ (faces[i]->getStyle(), "");
#else
        EXPECT_EQ (faces[i]->getName(), names[i][0]);
        EXPECT_EQ (faces[i]->getStyle(), names[i][1]);
#endif
    }
    // The font has to hold the very typeface object passed in, not one looked up by name.
    const auto font = makeFont (faces[spaceMonoBold], 46.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 46.0f);
    EXPECT_EQ (font.getTypefacePtr(), faces[spaceMonoBold]);
}

TEST_F (ControlsTest, ApplyColoursHandsTheThemeToTheFrameworkIds)
{
    const auto& t = useTheme ("MINT");
    EXPECT_EQ (look.findColour (juce::ComboBox::textColourId), t.text);
    EXPECT_EQ (look.findColour (juce::PopupMenu::headerTextColourId), t.textFaint);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), t.line);
    // Fully transparent, so the value text stands directly on whatever lies behind the slider.
    EXPECT_EQ (look.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::AlertWindow::backgroundColourId), t.panel);
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), t.surface);
    EXPECT_EQ (look.findColour (juce::Label::textColourId), t.text);
}

TEST_F (ControlsTest, LightButtonsAreDarkPillsWhenToggledAndPaleOtherwise)
{
    const auto& t = useTheme ("LIGHT");
    juce::TextButton button ("listen");
    button.setSize (100, 40);

    button.setToggleState (true, juce::dontSendNotification);
    auto image = paintButton (look, button, false, false);
    // The pixel at y 5 is in the fill above the caption and the one at y 0 is on the outline.
    // Literal colours pin the values of the LIGHT theme as well as the choice of theme entry.
    EXPECT_EQ (image.getPixelAt (50, 5), juce::Colour (0xFF141414));
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (0xFF141414)) << "outline in text";
    EXPECT_TRUE (inkIs (image, {20, 10, 60, 20}, t.text, juce::Colour (0xFFF3F3F1)))
        << "caption in background";

    button.setToggleState (false, juce::dontSendNotification);
    image = paintButton (look, button, false, false);
    EXPECT_EQ (image.getPixelAt (50, 5), juce::Colour (0xFFEEEEEC));
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (0xFFCFCFCB));
    EXPECT_TRUE (inkIs (image, {20, 10, 60, 20}, t.surface, t.text)) << "caption in text";

    image = paintButton (look, button, true, false);
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (0xFF5B5F66)) << "hovered outline";
}

TEST_F (ControlsTest, PressedButtonShrinksWhileItsCaptionStays)
{
    juce::TextButton button ("SAVE");
    button.setSize (90, 40);
    const auto up = paintButton (look, button, false, false);
    const auto down = paintButton (look, button, false, true);
    EXPECT_EQ (up.getPixelAt (45, 0), theme->line);
    // The pressed pill shrinks towards its centre, so the top row is hardly covered. Anti-aliasing
    // may leave a trace there, hence a limit of half alpha and not zero.
    EXPECT_LT (down.getPixelAt (45, 0).getAlpha(), 128) << "the pill no longer reaches the top edge";
    const juce::Rectangle<int> caption (25, 12, 40, 16);
    EXPECT_TRUE (inkIs (up, caption, theme->surface, theme->text));
    // The area is centred, 40 x 16 in 90 x 40, and stays inside the shrunken pill, so a difference
    // in it would have to come from the caption.
    EXPECT_TRUE (sameArea (up, down, caption)) << "the caption does not move or shrink";
}

TEST_F (ControlsTest, ButtonCaptionsAreUpperCaseExceptTheInfoButton)
{
    // The font is chosen by the button's text alone: exactly "i" gets the larger bold face and
    // other captions the regular one.
    EXPECT_EQ (look.getButtonCaptionFont ("i").getTypefacePtr(), typefaces[spaceMonoBold]);
    EXPECT_FLOAT_EQ (look.getButtonCaptionFont ("i").getHeight(), 17.0f);
    EXPECT_EQ (look.getButtonCaptionFont ("save").getTypefacePtr(), typefaces[spaceMonoRegular]);
    EXPECT_FLOAT_EQ (look.getButtonCaptionFont ("save").getHeight(), 13.0f);

    juce::TextButton lower ("save"), upper ("SAVE");
    lower.setSize (90, 40);
    upper.setSize (90, 40);
    const auto a = paintButton (look, lower, false, false);
    const auto b = paintButton (look, upper, false, false);
    // Equal pixels over the whole image show that the capitals are made while drawing; the
    // button's own text stays "save".
    EXPECT_TRUE (sameArea (a, b, a.getBounds()));
}

TEST_F (ControlsTest, InfoButtonShownIsAFilledCircleWithABackgroundCaption)
{
    juce::TextButton info ("i");
    info.setSize (36, 36);
    info.setToggleState (true, juce::dontSendNotification);
    const auto image = paintButton (look, info, false, false);
    EXPECT_EQ (image.getPixelAt (18, 3), theme->text);
    // With a radius of 18 the centre of this pixel is 15.5 * 1.414, about 21.9, from the middle
    // and so outside the circle. A smaller corner size would cover it.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0) << "corner size of half the height";
    EXPECT_TRUE (inkIs (image, {12, 8, 12, 20}, theme->text, theme->background));
}

TEST_F (ControlsTest, DialPointerRunsFromLowerLeftToLowerRight)
{
    const float pi = juce::MathConstants<float>::pi;
    const auto lowerLeft = pointerPixel (1.25f * pi);
    const auto lowerRight = pointerPixel (2.75f * pi);
    const auto bg = theme->background;

    auto image = paintDial (look, bg, 0.0f);
    EXPECT_EQ (image.getPixelAt (lowerLeft.x, lowerLeft.y), theme->text);
    EXPECT_EQ (image.getPixelAt (lowerRight.x, lowerRight.y), theme->surface);
    // This pixel is on the track at the top, the middle of the sweep: (1.25 + 2.75) / 2 is 2 pi.
    // The value arc has not reached it at position 0 and has passed it at position 1.
    EXPECT_EQ (image.getPixelAt (49, 8), theme->line) << "no value arc at the minimum";

    image = paintDial (look, bg, 1.0f);
    EXPECT_EQ (image.getPixelAt (lowerRight.x, lowerRight.y), theme->text);
    EXPECT_EQ (image.getPixelAt (lowerLeft.x, lowerLeft.y), theme->surface);
    // 0xD9 is 217, and 217 / 255 is 0.85. The expected colour is the text blended over the track,
    // with a tolerance of 2 for rounding in the blend.
    EXPECT_TRUE (nearColour (image.getPixelAt (49, 8),
                             theme->line.overlaidWith (theme->text.withAlpha ((juce::uint8)0xD9)), 2))
        << "the value arc at 85 % alpha while the mouse is away";
}

TEST_F (ControlsTest, ComboBoxIsAPillWithAChevronAndRoomForIt)
{
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.addItem ("DEFAULT", 1);
    box.setSelectedId (1);
    box.setSize (230, 40);

    const juce::Label* text = nullptr;
    // juce::ComboBox keeps its label private, so it is found among the children.
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            text = label;
    ASSERT_NE (text, nullptr);
    // The label ends at 16 + 190 = 206 and leaves 24 of the 230 pixels free on the right. One
    // pixel above and below stays clear for the outline.
    EXPECT_EQ (text->getBounds(), juce::Rectangle<int> (16, 1, 190, 38));
    EXPECT_EQ (text->getFont().getTypefacePtr(), typefaces[spaceMonoRegular]);
    EXPECT_FLOAT_EQ (text->getFont().getHeight(), 13.0f);

    const auto image = paintToImage (box, theme->background);
    EXPECT_EQ (image.getPixelAt (115, 0), theme->line);
    EXPECT_EQ (image.getPixelAt (215, 5), theme->surface);
    EXPECT_TRUE (inkIs (image, {202, 16, 10, 8}, theme->surface, theme->textDim)) << "chevron";
    box.setLookAndFeel (nullptr);
}

TEST_F (ControlsTest, PopupMenusUseSpaceMono13)
{
    const auto font = look.getPopupMenuFont();
    EXPECT_EQ (font.getTypefacePtr(), typefaces[spaceMonoRegular]);
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
}

TEST_F (ControlsTest, MenuSectionHeadersAreSpaceMonoBoldInTheFaintColour)
{
    const juce::Rectangle<int> row (0, 0, 200, 24);
    // Header and reference go through the same painter onto equal transparent images, so they can
    // be compared pixel by pixel.
    const auto paint = [&] (const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image image (juce::Image::ARGB, row.getWidth(), row.getHeight(), true);
        juce::Graphics g (image);
        draw (g);
        return image;
    };
    const auto header =
        paint ([&] (juce::Graphics& g) { look.drawPopupMenuSectionHeader (g, row, "BUILT IN"); });
    // The reference spells out the expected layout: text starts 12 pixels in, ends at most 4 from
    // the right, and sits on a bottom edge 5 pixels above that of the row.
    const auto expected = paint (
        [&] (juce::Graphics& g)
        {
            g.setFont (makeFont (typefaces[spaceMonoBold], 13.0f));
            g.setColour (theme->textFaint);
            g.drawFittedText ("BUILT IN", 12, 0, 184, 19, juce::Justification::bottomLeft, 1);
        });
    EXPECT_TRUE (sameArea (header, expected, row));
    // Two blank images would also be equal, so this makes sure that something was drawn.
    EXPECT_GT (countPixels (header, row, theme->textFaint), 0);
}
