/*
 * Tests the row of buttons that Pills builds for a choice parameter of OrvoProcessor. A click
 * travels from button to parameter as a host gesture, which a recording listener takes down in
 * order. The way back is not automatic: the selected button follows the parameter only when
 * refresh is called. Layout is checked against a table of sizes, and colours by painting the row
 * with the look.
 */
#include "ControlsFixture.h"

#include "controls/Pills.h"
#include "processor/OrvoProcessor.h"

#include <vector>

namespace
{
struct PillsCase
{
    const char* id;
    const char* label;
    int width, height;
    std::vector<const char*> captions;
    int gap, buttonWidth, rowY;
};

// Buttons get whole-pixel widths and the remainder stays free on the right. For the key row (572 -
// 11 * 3) / 12 is 44.9, so each is 44 wide and 11 pixels are left over.
const PillsCase designPills[] = {
    {"mode", "MODE", 327, 70, {"SHIFT", "ROBOT", "SNAP"}, 6, 105, 28},
    {"link", "LINK", 229, 70, {"OFF", "LINK"}, 6, 111, 28},
    {"key",
     "KEY (SNAP)",
     572,
     112,
     {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"},
     3,
     44,
     49},
    {"scale", "SCALE (SNAP)", 382, 112, {"MAJOR", "MINOR", "CHROMATIC"}, 6, 123, 49},
};

// What the host hears from one parameter, in order.
class HostRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    // The value arrives normalised to 0..1, not as a choice index, so expected strings have to be
    // built with convertTo0to1.
    void parameterValueChanged (int, float value) override
    {
        events.push_back ("value " + juce::String (value));
    }
    void parameterGestureChanged (int, bool starting) override
    {
        events.push_back (starting ? "begin" : "end");
    }

    std::vector<juce::String> events;
};

// triggerClick only posts a message, so the button reacts once the message loop has run; without
// the 20 ms of dispatching nothing would have happened yet.
void click (juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
} // namespace

class PillsTest : public ControlsTest
{
protected:
    OrvoProcessor processor;
};

TEST_F (PillsTest, OneUpperCaseButtonPerChoiceLaidOutInARow)
{
    for (const auto& c : designPills)
    {
        Pills pills (*processor.getValueTreeState().getParameter (c.id), c.label, typefaces, &theme);
        pills.setSize (c.width, c.height);
        ASSERT_EQ (pills.getNumButtons(), (int)c.captions.size()) << c.label;
        for (int i = 0; i < pills.getNumButtons(); ++i)
        {
            auto& button = pills.getButton (i);
            EXPECT_EQ (button.getButtonText(), c.captions[(size_t)i]) << c.label;
            EXPECT_EQ (button.getBounds(),
                       juce::Rectangle<int> (i * (c.buttonWidth + c.gap), c.rowY, c.buttonWidth, 38))
                << c.label << " button " << i;
            // A button that toggled itself would change the selection on its own, apart from the
            // parameter.
            EXPECT_FALSE (button.getClickingTogglesState());
        }
    }
}

TEST_F (PillsTest, RefreshSelectsExactlyTheCurrentChoice)
{
    Pills pills (*processor.getValueTreeState().getParameter ("key"), "KEY (SNAP)", typefaces, &theme);
    auto& key = *processor.getValueTreeState().getParameter ("key");
    key.setValueNotifyingHost (key.convertTo0to1 (7.0f));
    // The parameter is already at 7 here, yet the button selected at construction is still on.
    EXPECT_TRUE (pills.getButton (0).getToggleState()) << "the selection follows only on refresh";

    pills.refresh();
    for (int i = 0; i < pills.getNumButtons(); ++i)
        EXPECT_EQ (pills.getButton (i).getToggleState(), i == 7) << "button " << i;
    EXPECT_EQ (pills.getButton (7).getButtonText(), "G");
}

TEST_F (PillsTest, EachClickIsOneGestureWithOneValue)
{
    Pills pills (*processor.getValueTreeState().getParameter ("scale"), "SCALE (SNAP)", typefaces, &theme);
    auto& scale = *processor.getValueTreeState().getParameter ("scale");
    HostRecorder host;
    scale.addListener (&host);

    click (pills.getButton (1));
    const auto minor = juce::String (scale.convertTo0to1 (1.0f));
    // Comparing the whole list rules out a second value or a nested gesture. The expected number
    // is made by the same float to string conversion as the recorded one, so the two texts can
    // match exactly.
    EXPECT_EQ (host.events, (std::vector<juce::String>{"begin", "value " + minor, "end"}));
    EXPECT_EQ ((int)processor.getValueTreeState().getRawParameterValue ("scale")->load(), 1);

    host.events.clear();
    click (pills.getButton (1));
    // Only the first and last events are checked, which leaves open whether an unchanged value is
    // reported in between.
    EXPECT_EQ (host.events.front(), "begin") << "clicking the selected pill again is still a gesture";
    EXPECT_EQ (host.events.back(), "end");
    // The recorder is a local and goes away before the fixture's processor, so the parameter must
    // not keep a pointer to it.
    scale.removeListener (&host);
}

TEST_F (PillsTest, SelectedPillIsFilledWithTextAndCaptionedInBackground)
{
    useTheme ("GOLD");
    Pills pills (*processor.getValueTreeState().getParameter ("mode"), "MODE", typefaces, &theme);
    pills.setLookAndFeel (&look);
    pills.setSize (327, 70);
    const auto image = paintToImage (pills, theme->background);

    // Trimming 20 pixels from each side gets past the rounded ends of a 38 pixel high pill, whose
    // radius is at most 19, and 4 from top and bottom clears the outline. The corner of what
    // remains is plain fill, with the caption further in.
    const auto selected = pills.getButton (0).getBounds().reduced (20, 4);
    const auto other = pills.getButton (1).getBounds().reduced (20, 4);
    EXPECT_EQ (image.getPixelAt (selected.getX(), selected.getY()), theme->text);
    EXPECT_TRUE (inkIs (image, selected, theme->text, theme->background)) << "caption in background";
    EXPECT_EQ (image.getPixelAt (other.getX(), other.getY()), theme->surface);
    EXPECT_TRUE (inkIs (image, other, theme->surface, theme->text)) << "caption in text";
    EXPECT_TRUE (inkIs (image, {0, 0, 100, 20}, theme->background, theme->textDim)) << "label in textDim";
    pills.setLookAndFeel (nullptr);
}
