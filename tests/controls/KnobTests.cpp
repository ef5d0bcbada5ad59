/*
 * Drives knobs bound to the parameters of a real OrvoProcessor and checks the binding in both
 * directions. In one direction a parameter is set in plain units and the text in the slider's
 * value box is read. In the other, text or hand-built mouse events go into the slider and the
 * parameter's raw value is read back. The processor is shared by the cases of a loop, so state
 * carries over from one case to the next and each sets its own starting value.
 */
#include "ControlsFixture.h"

#include "controls/Knob.h"
#include "processor/OrvoProcessor.h"

namespace
{
// Searches the slider's direct children, because juce::Slider has no accessor for its text box.
// Returns null when no child is a label, and the first label otherwise.
juce::Label* valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

juce::RangedAudioParameter& parameter (OrvoProcessor& processor, const char* id)
{
    return *processor.getValueTreeState().getParameter (id);
}

// Hosts deal in normalised values, so the plain value is converted to 0..1 before it is set;
// listeners such as a knob are told as well.
void setPlain (OrvoProcessor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

// The value tree keeps the raw value in plain units, so unlike in setPlain no conversion is
// needed.
float plainValue (OrvoProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// The last argument marks the event as a drag whenever the position has left the point of the
// press. Both time stamps are the same instant, so no event looks like a long hold.
juce::MouseEvent mouseAt (juce::Slider& slider, juce::Point<float> position, juce::Point<float> downAt,
                          int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            position,
            juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            &slider,
            &slider,
            now,
            downAt,
            now,
            clicks,
            position != downAt};
}

void doubleClick (juce::Slider& slider)
{
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDoubleClick (mouseAt (slider, centre, centre, 2));
}

// Screen y grows downwards, so moving up subtracts the pixels. The press must come first, since
// the slider notes its starting value there, and all three events carry the same press position
// for the distance to be measured from.
void dragUp (juce::Slider& slider, float pixels)
{
    const auto start = slider.getLocalBounds().getCentre().toFloat();
    const auto end = start.translated (0.0f, -pixels);
    slider.mouseDown (mouseAt (slider, start, start, 1));
    slider.mouseDrag (mouseAt (slider, end, start, 1));
    slider.mouseUp (mouseAt (slider, end, start, 1));
}
} // namespace

class KnobTest : public ControlsTest
{
protected:
    // Lives in the fixture while the knobs are locals of the test bodies, so the parameters
    // outlive every knob that refers to them.
    OrvoProcessor processor;
};

TEST_F (KnobTest, ValueBoxShowsTheParameterInItsOwnUnits)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Semitones and decibels have one decimal and a plus sign above zero, while zero has no sign;
    // percentages have neither sign nor decimals.
    const Case cases[] = {
        {"pitch", 0.0f, "0.0 ST"},      {"pitch", 0.1f, "+0.1 ST"},    {"pitch", -0.1f, "-0.1 ST"},
        {"pitch", 12.0f, "+12.0 ST"},   {"formant", -3.5f, "-3.5 ST"}, {"output", 0.0f, "0.0 DB"},
        {"output", -12.0f, "-12.0 DB"}, {"output", 1.5f, "+1.5 DB"},   {"mix", 100.0f, "100%"},
        {"drive", 0.0f, "0%"},          {"drive", 37.0f, "37%"},
    };
    for (const auto& c : cases)
    {
        // The knob is built before the parameter moves, so a changed value can only show up
        // through the update. No message loop runs in between, so the text must be current when
        // setPlain returns.
        Knob knob (parameter (processor, c.id), "K", typefaces, &theme);
        setPlain (processor, c.id, c.value);
        EXPECT_EQ (valueBox (knob.getSlider())->getText(), c.text) << c.id << " at " << c.value;
    }
}

TEST_F (KnobTest, NearZeroNeverShowsAMinusSign)
{
    // Rounding -0.01 to one decimal would give "-0.0", so the sign has to be decided from the
    // rounded value. In the same way 0.04 must not become "+0.0".
    EXPECT_EQ (Knob::formatValue (parameter (processor, "pitch"), -0.01), "0.0 ST");
    EXPECT_EQ (Knob::formatValue (parameter (processor, "output"), 0.04), "0.0 DB");
}

TEST_F (KnobTest, TypedTextSetsTheParameterWithinItsRange)
{
    struct Case
    {
        const char* id;
        float before;
        const char* typed;
        float expected;
        const char* shown;
    };
    // "OFF" in any case means 0, and so does text without a number, such as "loud" or a lone "-".
    // Units and surrounding spaces are ignored, and 40 stops at the upper end of the range, 12.
    const Case cases[] = {
        {"pitch", 5.0f, "OFF", 0.0f, "0.0 ST"},   {"mix", 50.0f, "oFf", 0.0f, "0%"},
        {"output", 3.0f, "off", 0.0f, "0.0 DB"},  {"pitch", 0.0f, "12 st", 12.0f, "+12.0 ST"},
        {"pitch", 0.0f, "+3", 3.0f, "+3.0 ST"},   {"pitch", 4.0f, "-", 0.0f, "0.0 ST"},
        {"pitch", 0.0f, "40", 12.0f, "+12.0 ST"}, {"pitch", 0.0f, "-7.2 st", -7.2f, "-7.2 ST"},
        {"output", 2.0f, "loud", 0.0f, "0.0 DB"}, {"mix", 100.0f, "  55 % ", 55.0f, "55%"},
    };
    for (const auto& c : cases)
    {
        Knob knob (parameter (processor, c.id), "K", typefaces, &theme);
        // Each starting value differs from the expected one, so a knob that ignored the text would
        // fail.
        setPlain (processor, c.id, c.before);
        auto* box = valueBox (knob.getSlider());
        ASSERT_NE (box, nullptr);
        // The synchronous notification makes the slider take the text before setText returns, so
        // the parameter can be read on the next line.
        box->setText (c.typed, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1.0e-4f) << c.id << " typed " << c.typed;
        // The box is rewritten from the accepted value and does not keep what was typed: "40"
        // turns into "+12.0 ST".
        EXPECT_EQ (box->getText(), c.shown) << c.id << " typed " << c.typed;
    }
}

TEST_F (KnobTest, DoubleClickReturnsToTheDefault)
{
    struct Case
    {
        const char* id;
        float moved;
        float defaultValue;
    };
    const Case cases[] = {{"mix", 20.0f, 100.0f}, {"pitch", -7.0f, 0.0f}, {"output", 6.0f, 0.0f}};
    for (const auto& c : cases)
    {
        Knob knob (parameter (processor, c.id), "K", typefaces, &theme);
        knob.setBounds (0, 0, 114, 190);
        setPlain (processor, c.id, c.moved);
        doubleClick (knob.getSlider());
        EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.defaultValue) << c.id;
    }
}

TEST_F (KnobTest, FourHundredPixelsOfDragCoverTheRange)
{
    Knob knob (parameter (processor, "pitch"), "PITCH", typefaces, &theme);
    knob.setBounds (0, 0, 114, 190);
    setPlain (processor, "pitch", -12.0f);
    // Half of the 400 pixels, starting at the minimum, ends in the middle: -12 + 200 / 400 * 24 =
    // 0.
    dragUp (knob.getSlider(), 200.0f);
    EXPECT_NEAR (plainValue (processor, "pitch"), 0.0f, 1.0e-4f);
}

TEST_F (KnobTest, LaysOutCaptionStripAndSlider)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> slider;
    };
    // The slider begins below a 26 pixel strip and takes the full width. At a height of 190 it is
    // 128 high and leaves 36 pixels under it; at 40 it shrinks to 12 and still ends inside the
    // knob, at 38.
    const Case cases[] = {{114, 190, {0, 26, 114, 128}}, {114, 40, {0, 26, 114, 12}}};
    for (const auto& c : cases)
    {
        Knob knob (parameter (processor, "pitch"), "PITCH", typefaces, &theme);
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.getSlider().getBounds(), c.slider) << c.width << " x " << c.height;
    }
}

TEST_F (KnobTest, SweepsFromLowerLeftToLowerRightWithoutWrapping)
{
    Knob knob (parameter (processor, "pitch"), "PITCH", typefaces, &theme);
    const auto rotary = knob.getSlider().getRotaryParameters();
    // JUCE measures rotary angles clockwise from the top. 1.25 pi is 225 degrees, the lower left,
    // and 2.75 pi is 495 degrees, a full turn plus 135, the lower right. The end must be the
    // larger angle for the 270 degree sweep to pass over the top.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (knob.getSlider().getSliderStyle(), juce::Slider::RotaryVerticalDrag);
}

TEST_F (KnobTest, ThemeSwitchRecoloursTheValueText)
{
    juce::Component editor;
    editor.setLookAndFeel (&look);
    // Declared after its parent, so it is destroyed first and leaves the parent while that still
    // exists.
    Knob knob (parameter (processor, "drive"), "DRIVE", typefaces, &theme);
    editor.addAndMakeVisible (knob);
    EXPECT_EQ (knob.getSlider().findColour (juce::Slider::textBoxTextColourId), themes[0].text);

    useTheme ("LIGHT");
    // useTheme changes only the theme pointer and the look's colours. This call passes the change
    // down to the child components, so it has to come after it.
    editor.sendLookAndFeelChange();
    // The indices tie the test to the order of the theme table: the first entry is the starting
    // theme and "LIGHT" has to stay at index 5.
    EXPECT_EQ (knob.getSlider().findColour (juce::Slider::textBoxTextColourId), themes[5].text);
    EXPECT_EQ (valueBox (knob.getSlider())->findColour (juce::Label::textColourId), themes[5].text);
    EXPECT_EQ (knob.getSlider().findColour (juce::Slider::textBoxHighlightColourId), themes[5].line);
    editor.setLookAndFeel (nullptr);
}
