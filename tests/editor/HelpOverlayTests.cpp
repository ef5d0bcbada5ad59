#include "support/EditorFixture.h"

namespace
{
// A press and release at a point of the editor, delivered to whatever the framework's hit test
// finds there, as a real click would be.
juce::Component* clickAt (OrvoEditor& e, juce::Point<int> windowPoint, int dragY = 0)
{
    auto* target = e.getComponentAt (windowPoint);
    if (target == nullptr)
        return nullptr;

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto local = target->getLocalPoint (&e, windowPoint.toFloat());
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent down (source, local, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, target, target, now, local, now, 1, false);
    target->mouseDown (down);
    if (dragY != 0)
    {
        const auto moved = local.translated (0.0f, (float)dragY);
        target->mouseDrag (juce::MouseEvent (source, moved, juce::ModifierKeys::leftButtonModifier, 0.0f,
                                             0.0f, 0.0f, 0.0f, 0.0f, target, target, now, local, now, 1,
                                             true));
    }
    target->mouseUp (down);
    return target;
}
} // namespace

TEST_F (EditorTest, HelpButtonShowsAndHidesTheOverlay)
{
    auto& e = open();
    e.helpButton.triggerClick();
    runMessageLoopBriefly();
    EXPECT_TRUE (e.helpVisible);
    EXPECT_TRUE (e.overlay.isVisible());
    EXPECT_TRUE (e.helpButton.getToggleState());

    // The button stays above the overlay, so the next click reaches it.
    EXPECT_EQ (e.getComponentAt (e.helpButton.getBoundsInParent().getCentre()), &e.helpButton);
    e.helpButton.triggerClick();
    runMessageLoopBriefly();
    EXPECT_FALSE (e.helpVisible);
    EXPECT_FALSE (e.overlay.isVisible());
    EXPECT_FALSE (e.helpButton.getToggleState());
}

TEST_F (EditorTest, ClickOnTheOverlayHidesHelpAndTurnsTheButtonOff)
{
    auto& e = open();
    e.setSize (2080, 1280);
    e.setHelpVisible (true);

    EXPECT_EQ (clickAt (e, {1000, 40}), &e.overlay);
    EXPECT_FALSE (e.helpVisible);
    EXPECT_FALSE (e.overlay.isVisible());
    EXPECT_FALSE (e.helpButton.getToggleState());
}

TEST_F (EditorTest, ClickOnAKnobsCardDoesNotMoveTheKnob)
{
    auto& e = open();
    e.setHelpVisible (true);
    const float before = plain (ParamIds::pitch);

    const auto dial = e.pitchKnob.getBoundsInParent().getCentre();
    EXPECT_EQ (clickAt (e, dial, -150), &e.overlay);
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), before);
    EXPECT_FALSE (e.helpVisible);
    EXPECT_FALSE (e.helpButton.getToggleState());

    // With the help closed the same gesture reaches the dial.
    EXPECT_EQ (clickAt (e, dial, -150), &e.pitchKnob.getSlider());
    EXPECT_GT (plain (ParamIds::pitch), before);
}
