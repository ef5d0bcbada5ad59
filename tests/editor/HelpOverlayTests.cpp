/*
 * Checks that the help flag, the overlay and the toggle button change together, and that an open
 * overlay keeps the mouse away from the knobs. Some steps trigger the button itself; others go
 * through clickAt, which asks the editor what lies at a point and calls that component's mouse
 * handlers directly. Either way of closing help must leave the flag false, the overlay hidden and
 * the button untoggled.
 */
#include "support/EditorFixture.h"
#include "support/TestAccess.h"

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
    // Mouse handlers expect positions relative to the component that receives them, so the editor
    // point is converted first.
    const auto local = target->getLocalPoint (&e, windowPoint.toFloat());
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent down (source, local, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, target, target, now, local, now, 1, false);
    target->mouseDown (down);
    if (dragY != 0)
    {
        // Component y grows downward, so a negative dragY is an upward drag: -150 ends 150 pixels
        // above the press.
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
    // triggerClick posts the click as a message, so its effect can be checked only after the
    // message loop has run.
    TestAccess::helpButton (e).triggerClick();
    runMessageLoopBriefly();
    EXPECT_TRUE (TestAccess::helpVisible (e));
    EXPECT_TRUE (TestAccess::overlay (e).isVisible());
    EXPECT_TRUE (TestAccess::helpButton (e).getToggleState());

    // The button stays above the overlay, so the next click reaches it.
    EXPECT_EQ (e.getComponentAt (TestAccess::helpButton (e).getBoundsInParent().getCentre()),
               &TestAccess::helpButton (e));
    TestAccess::helpButton (e).triggerClick();
    runMessageLoopBriefly();
    EXPECT_FALSE (TestAccess::helpVisible (e));
    EXPECT_FALSE (TestAccess::overlay (e).isVisible());
    EXPECT_FALSE (TestAccess::helpButton (e).getToggleState());
}

TEST_F (EditorTest, ClickOnTheOverlayHidesHelpAndTurnsTheButtonOff)
{
    auto& e = open();
    e.setSize (2080, 1280);
    e.setHelpVisible (true);

    EXPECT_EQ (clickAt (e, {1000, 40}), &TestAccess::overlay (e));
    EXPECT_FALSE (TestAccess::helpVisible (e));
    EXPECT_FALSE (TestAccess::overlay (e).isVisible());
    EXPECT_FALSE (TestAccess::helpButton (e).getToggleState());
}

TEST_F (EditorTest, ClickOnAKnobsCardDoesNotMoveTheKnob)
{
    auto& e = open();
    e.setHelpVisible (true);
    const float before = plain (ParamIds::pitch);

    const auto dial = TestAccess::pitchKnob (e).getBoundsInParent().getCentre();
    // The returned target shows that the overlay took the gesture, and the unchanged parameter
    // shows that nothing reached the dial beneath it.
    EXPECT_EQ (clickAt (e, dial, -150), &TestAccess::overlay (e));
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), before);
    EXPECT_FALSE (TestAccess::helpVisible (e));
    EXPECT_FALSE (TestAccess::helpButton (e).getToggleState());

    // With the help closed the same gesture reaches the dial.
    EXPECT_EQ (clickAt (e, dial, -150), &TestAccess::pitchKnob (e).getSlider());
    EXPECT_GT (plain (ParamIds::pitch), before);
}
