/*
 * Checks the geometry and painting of the editor window: where controls sit, how they scale, how
 * far the window may be resized, and how the help sheet and themes look. Two tables are shared
 * between tests, one pairing controls with their bounds in a 1040 x 640 design space, the other
 * listing the controls that help cards cover. Bounds stay in design units while a transform does
 * the scaling, so one table serves all three tested sizes. Painting tests render the editor into
 * an image and read single pixels from it.
 */
#include "controls/ColourMenu.h"
#include "controls/HelpSheet.h"
#include "support/EditorFixture.h"
#include "support/ReadableCaseName.h"
#include "support/TestAccess.h"

#include <ostream>

namespace
{
// The rows can be checked by hand: the five knobs are 114 wide and abut, so their left edges run
// 444, 558, 672, 786, 900.
std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> designTable (OrvoEditor& e)
{
    return {
        {&TestAccess::helpButton (e), {24, 22, 36, 36}},
        {&TestAccess::presetBox (e), {376, 20, 230, 40}},
        {&TestAccess::saveButton (e), {616, 20, 90, 40}},
        {&TestAccess::listenButton (e), {716, 20, 190, 40}},
        {&TestAccess::colorButton (e), {916, 20, 100, 40}},
        {&TestAccess::meter (e), {24, 92, 400, 500}},
        {&TestAccess::modePills (e), {444, 92, 327, 70}},
        {&TestAccess::linkPills (e), {787, 92, 229, 70}},
        {&TestAccess::pitchKnob (e), {444, 168, 114, 190}},
        {&TestAccess::formantKnob (e), {558, 168, 114, 190}},
        {&TestAccess::driveKnob (e), {672, 168, 114, 190}},
        {&TestAccess::mixKnob (e), {786, 168, 114, 190}},
        {&TestAccess::outputKnob (e), {900, 168, 114, 190}},
        {&TestAccess::keyPills (e), {444, 368, 572, 112}},
        {&TestAccess::scalePills (e), {444, 480, 382, 112}},
    };
}

// The order must follow helpCards, because the body test pairs entry i here with helpCards[i]. An
// initialiser left out would compile and leave a null pointer at the end of the array.
std::array<juce::Component*, helpCardCount> cardTargets (OrvoEditor& e)
{
    return {&TestAccess::meter (e),     &TestAccess::pitchKnob (e), &TestAccess::formantKnob (e),
            &TestAccess::driveKnob (e), &TestAccess::mixKnob (e),   &TestAccess::outputKnob (e),
            &TestAccess::modePills (e), &TestAccess::linkPills (e), &TestAccess::keyPills (e),
            &TestAccess::scalePills (e)};
}

// Line breaks depend on the card's width, so both sides of the comparison drop blanks: this one
// from the source text, shownCharacters from the laid-out glyphs.
juce::String withoutBlanks (const juce::String& text)
{
    return text.removeCharacters (" \n");
}

// The visible characters laid out, in order.
juce::String shownCharacters (juce::GlyphArrangement glyphs)
{
    juce::String shown;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (!glyphs.getGlyph (i).isWhitespace())
            shown += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return shown;
}

struct Size
{
    int width;
    int height;
    // Expected scale, the width divided by 1040: 780 gives 0.75 and 2080 gives 2.
    float scale;
};

// Test names and failures show the case, not its bytes.
std::ostream& operator<< (std::ostream& out, const Size& c)
{
    return out << c.width << " x " << c.height;
}

class EditorLayoutTest : public EditorTest, public testing::WithParamInterface<Size>
{
};
} // namespace

TEST_F (EditorTest, NewWindowOpensAtDesignSizeWithHelpHiddenAndEveryControlVisible)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 1040);
    EXPECT_EQ (e.getHeight(), 640);
    EXPECT_FLOAT_EQ (TestAccess::uiScale (e), 1.0f);
    EXPECT_FALSE (TestAccess::helpVisible (e));
    EXPECT_FALSE (TestAccess::overlay (e).isVisible());
    // isVisible reads the control's own flag, so the window need not be on the desktop.
    for (const auto& [control, bounds] : designTable (e))
        EXPECT_TRUE (control->isVisible());
}

TEST_P (EditorLayoutTest, ControlsKeepTheirDesignBoundsAndScaleWithTheWindow)
{
    const auto size = GetParam();
    auto& e = open();
    e.setSize (size.width, size.height);

    EXPECT_FLOAT_EQ (TestAccess::uiScale (e), size.scale);
    const auto scale = juce::AffineTransform::scale (size.scale);
    for (const auto& [control, bounds] : designTable (e))
    {
        // getBounds ignores the component's transform, which is why the design bounds hold at
        // every size.
        EXPECT_EQ (control->getBounds(), bounds) << control->getName();
        // Exact comparison works because 0.75, 1 and 2 have exact float values.
        EXPECT_EQ (control->getTransform(), scale);
    }

    // Unlike the controls, the overlay is laid out in window units, so it must carry no scale of
    // its own.
    EXPECT_EQ (TestAccess::overlay (e).getBounds(), e.getLocalBounds());
    EXPECT_TRUE (TestAccess::overlay (e).getTransform().isIdentity());
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayoutTest,
                          testing::Values (Size{1040, 640, 1.0f}, Size{780, 480, 0.75f},
                                           Size{2080, 1280, 2.0f}),
                          ReadableCaseName());

TEST_F (EditorTest, ResizeLimitsHoldTheAspectRatio)
{
    auto& e = open();
    // The first two requests lie outside the limits and must land on 780 and 2080 exactly. The
    // last two have ratios of 2.5 and 1, and either side may give way, so just the range is fixed.
    const struct
    {
        juce::Rectangle<int> asked;
        int minWidth, maxWidth;
    } cases[] = {
        {{0, 0, 100, 60}, 780, 780},
        {{0, 0, 5000, 4000}, 2080, 2080},
        {{0, 0, 1500, 600}, 780, 2080},
        {{0, 0, 1200, 1200}, 780, 2080},
    };
    for (const auto& c : cases)
    {
        e.setBoundsConstrained (c.asked);
        EXPECT_GE (e.getWidth(), c.minWidth);
        EXPECT_LE (e.getWidth(), c.maxWidth);
        // The tolerance leaves room for whole-pixel sizes: 780 x 481 has a ratio of 1.6216, which
        // is 0.0034 off.
        EXPECT_NEAR ((double)e.getWidth() / e.getHeight(), 1.625, 0.005)
            << e.getWidth() << "x" << e.getHeight();
    }
}

TEST_F (EditorTest, CornerResizerStaysAtTheWindowCornerInWindowUnits)
{
    auto& e = open();
    e.setSize (2080, 1280);
    ASSERT_NE (e.resizableCorner, nullptr);
    EXPECT_TRUE (e.resizableCorner->getTransform().isIdentity());
    EXPECT_EQ (e.resizableCorner->getBounds().getBottomRight(), juce::Point<int> (2080, 1280));

    e.setHelpVisible (true);
    // The open help sheet covers the whole window, so the resizer has to stay in front of it to
    // receive the mouse.
    EXPECT_EQ (e.getComponentAt (2075, 1275), e.resizableCorner.get());
}

TEST_F (EditorTest, HelpCardsLieExactlyOverTheirControlsAtDoubleScale)
{
    auto& e = open();
    e.setSize (2080, 1280);
    const auto scale = juce::AffineTransform::scale (2.0f);
    for (auto* control : cardTargets (e))
    {
        EXPECT_EQ (designBounds (*control), control->getBounds());
        // getBoundsInParent includes the transform: the pitch knob's {444, 168, 114, 190} becomes
        // {888, 336, 228, 380}.
        EXPECT_EQ (designBounds (*control).transformedBy (scale), control->getBoundsInParent());
    }
}

TEST_F (EditorTest, EveryHelpCardShowsItsWholeBodyInsideTheCard)
{
    auto& e = open();
    const auto targets = cardTargets (e);
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto card = designBounds (*targets[i]);
        // Margins are 14 at the sides, 28 above and 10 below, so a 114 x 190 knob card leaves 86 x
        // 152 for its body.
        const auto area = juce::Rectangle<int> (card.getX() + 14, card.getY() + 28, card.getWidth() - 28,
                                                card.getHeight() - 38);
        auto glyphs = arrangeHelpBody (helpCards[i].body,
                                       makeFont (TestAccess::typefaces (e)[interMedium], 14.0f), area);
        // Catches text cut short to fit, which the bounds check below would let through.
        EXPECT_EQ (shownCharacters (glyphs), withoutBlanks (helpCards[i].body)) << helpCards[i].title;
        // The arguments take in all glyphs to the end but leave out whitespace, and the half unit
        // absorbs fractional glyph edges.
        EXPECT_TRUE (area.toFloat().expanded (0.5f).contains (glyphs.getBoundingBox (0, -1, false)))
            << helpCards[i].title;
    }
}

TEST_F (EditorTest, HelpSheetDrawsTheCardsInTheThemeColours)
{
    auto& e = open();
    e.setSize (2080, 1280);
    e.setHelpVisible (true);

    juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    e.paintEntireComponent (g, false);

    // Just inside the PITCH card's outline, clear of its text.
    const auto knob = TestAccess::pitchKnob (e).getBoundsInParent();
    // The image is in window pixels, so the scaled bounds are needed: this reads (898, 526). Ten
    // pixels are 5 design units, well short of the 14-unit text margin.
    const auto cardInside = image.getPixelAt (knob.getX() + 10, knob.getCentreY());
    EXPECT_EQ (cardInside.getARGB(), TestAccess::theme (e)->surface.getARGB());
}

TEST_F (EditorTest, ChosenThemeRecoloursTheWindowWithoutRebuildingIt)
{
    auto& e = open();
    auto* knobBefore = &TestAccess::pitchKnob (e).getSlider();
    // Paints afresh on every call, so it shows the current theme. The point lies below the meter,
    // which ends at y = 592.
    auto backgroundAt = [&e]
    {
        juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g (image);
        e.paintEntireComponent (g, false);
        return image.getPixelAt (300, 620).getARGB();
    };
    EXPECT_EQ (backgroundAt(), TestAccess::theme (e)->background.getARGB());

    const auto settings = openSettingsFile()->getFile();
    // A missing file and an empty one both load as an empty string, so existence has to be noted
    // separately, before the choice is made.
    const bool hadSettings = settings.existsAsFile();
    const auto previous = settings.loadFileAsString();
    // Choices count from one, so 6 selects themes[5]; a JUCE menu keeps 0 for being dismissed.
    chooseTheme (6, e, TestAccess::theme (e), TestAccess::look (e));
    // These checks are EXPECT, not ASSERT, so a failure still reaches the clean-up at the end.
    EXPECT_EQ (TestAccess::theme (e), &themes[5]);
    EXPECT_EQ (backgroundAt(), themes[5].background.getARGB());
    EXPECT_EQ (&TestAccess::pitchKnob (e).getSlider(), knobBefore);

    // The choice is shared through the settings file: leave it as it was for later tests.
    if (hadSettings)
        settings.replaceWithText (previous);
    else
        settings.deleteFile();
}
