/*
 * Tests how the meter names notes, picks its visible note range, turns its history into a curve
 * and paints itself. Readings enter through addReading, or tests write the sung and output
 * histories directly through TestAccess. Both histories feed getNoteRange, and makeHistoryPath
 * maps one of them into the graph area for a given range. The histories are rings in which 0 means
 * no note, so a test that relies on drawing order also sets the index of the newest entry.
 */
#include "ControlsFixture.h"

#include "controls/Meter.h"
#include "support/TestAccess.h"

namespace
{
// The curve starts a new sub-path after each break, so this count is the number of separate
// strokes.
int countSubPaths (const juce::Path& path)
{
    int count = 0;
    juce::Path::Iterator it (path);
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            ++count;
    return count;
}

// Pushes one tick the way the editor's timer does.
void push (Meter& meter, bool voiced, float sung, float out)
{
    meter.addReading (voiced, sung, out);
}
} // namespace

TEST (NoteName, NamesTheNearestNoteWithItsOctave)
{
    struct Case
    {
        float note;
        const char* name;
    };
    // Halves round up, so 69.5 is note 70, A#4, and 23.5 is note 24, C1. Note 60 is C4, which puts
    // note 0 in octave -1 and note 127 in octave 9.
    const Case cases[] = {{60.0f, "C4"},  {69.4f, "A4"}, {69.5f, "A#4"}, {59.6f, "C4"}, {61.75f, "D4"},
                          {61.2f, "C#4"}, {55.0f, "G3"}, {23.5f, "C1"},  {0.0f, "C-1"}, {127.0f, "G9"}};
    for (const auto& c : cases)
        EXPECT_EQ (noteName (c.note), c.name) << c.note;
}

TEST (NoteName, CentsAreTheDeviationFromTheNearestNote)
{
    struct Case
    {
        float note;
        const char* text;
    };
    // 61.75 is nearest to 62, and (61.75 - 62) * 100 is -25. Since 69.5 rounds up to 70 it shows
    // -50 and not +50, and an exact note still gets a plus sign.
    const Case cases[] = {
        {60.0f, "+0 CENTS"},  {61.75f, "-25 CENTS"}, {61.2f, "+20 CENTS"},
        {69.5f, "-50 CENTS"}, {64.49f, "+49 CENTS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Meter::centsText (c.note), c.text) << c.note;
}

class MeterTest : public ControlsTest
{
protected:
    // The layout is worked out from the component's size, so it has to be set before a test asks
    // for a layout or paints.
    MeterTest() { meter.setSize (400, 500); }

    Meter meter{typefaces, &theme};
};

TEST_F (MeterTest, LaysOutHeaderReadoutsAndGraphAtDesignSize)
{
    const auto layout = meter.getLayout();
    // Margins of 24 leave 352 of the 400 pixels. The two readouts split that into halves of 176
    // that meet at x 200, and the graph ends at 480, 20 above the bottom.
    EXPECT_EQ (layout.header, juce::Rectangle<float> (24, 20, 352, 20));
    EXPECT_EQ (layout.sung, juce::Rectangle<float> (24, 40, 176, 120));
    EXPECT_EQ (layout.out, juce::Rectangle<float> (200, 40, 176, 120));
    EXPECT_EQ (layout.graph, juce::Rectangle<float> (24, 170, 352, 310));
}

TEST_F (MeterTest, NoteRangeFollowsThePercentilesAndSpansAtLeast14Semitones)
{
    auto range = meter.getNoteRange();
    EXPECT_EQ (range.lo, 45.0f);
    EXPECT_EQ (range.hi, 75.0f);

    // Each tick adds a sung and an output value, so two ticks give four, still too few to replace
    // the default range of 45 to 75.
    for (int i = 0; i < 2; ++i)
        push (meter, true, 40.0f, 90.0f);
    range = meter.getNoteRange();
    EXPECT_EQ (range.lo, 45.0f) << "four voiced values";
    EXPECT_EQ (range.hi, 75.0f);

    // With every value at 60 the percentiles coincide, and the range is widened evenly to the
    // minimum span: 60 - 7 = 53 and 60 + 7 = 67.
    TestAccess::sungHistory (meter).fill (60.0f);
    TestAccess::outHistory (meter).fill (60.0f);
    range = meter.getNoteRange();
    EXPECT_EQ (range.lo, 53.0f);
    EXPECT_EQ (range.hi, 67.0f);
}

TEST_F (MeterTest, StrayValuesDoNotStretchTheRange)
{
    TestAccess::sungHistory (meter).fill (0.0f);
    TestAccess::outHistory (meter).fill (0.0f);
    // Sung notes run from 50 to 69 three times beside a steady 62. The last tick then adds one
    // value far above and one far below, 2 of 122, which the percentiles have to leave out.
    for (int i = 0; i < 60; ++i)
        push (meter, true, 50.0f + (float)(i % 20), 62.0f);
    push (meter, true, 100.0f, 20.0f);
    const auto range = meter.getNoteRange();
    EXPECT_GE (range.lo, 45.0f);
    EXPECT_LE (range.hi, 75.0f);
}

TEST_F (MeterTest, JumpsOfMoreThanAMajorThirdBreakTheLine)
{
    struct Case
    {
        float from, to;
        int strokes;
    };
    // Steps of 5.5 up and 4.5 down break the line while 3.9 does not, so the limit applies to the
    // size of the step in both directions.
    const Case cases[] = {{57.0f, 62.5f, 2}, {57.0f, 60.9f, 1}, {62.0f, 57.5f, 2}};
    for (const auto& c : cases)
    {
        Meter::History ring{};
        for (size_t i = 0; i < ring.size(); ++i)
            ring[i] = i < 45 ? c.from : c.to;
        // With the newest entry in the last slot, index 0 is the oldest and the ring reads in time
        // order. Any other position would wrap around inside the data and could add a second jump.
        TestAccess::newest (meter) = Meter::historySize - 1;
        const auto graph = meter.getLayout().graph;
        const auto path = meter.makeHistoryPath (ring, {50.0f, 70.0f}, graph);
        EXPECT_EQ (countSubPaths (path), c.strokes) << c.from << " to " << c.to;
        // The curve keeps 34 pixels free on the left of the graph and 8 on the right.
        EXPECT_FLOAT_EQ (path.getBounds().getX(), graph.getX() + 34.0f);
        EXPECT_FLOAT_EQ (path.getBounds().getRight(), graph.getRight() - 8.0f);
    }
}

TEST_F (MeterTest, SilenceAndFarValuesBreakTheLine)
{
    Meter::History ring{};
    ring.fill (60.0f);
    // The silent entry and the one at 90, far above the top of 67, each cut the line once, which
    // leaves three strokes.
    ring[30] = 0.0f;
    ring[60] = 90.0f;
    TestAccess::newest (meter) = Meter::historySize - 1;
    EXPECT_EQ (countSubPaths (meter.makeHistoryPath (ring, {53.0f, 67.0f}, meter.getLayout().graph)), 3);
}

TEST_F (MeterTest, HistoryIsDrawnOldestOnTheLeft)
{
    TestAccess::sungHistory (meter).fill (0.0f);
    // The slot after the newest is the oldest, so with 10 as the newest the drawing starts at 11
    // and ends at 10. The other slots are silent.
    TestAccess::newest (meter) = 10;
    TestAccess::sungHistory (meter)[11] = 55.0f; // oldest
    TestAccess::sungHistory (meter)[10] = 65.0f; // newest
    const auto graph = meter.getLayout().graph;
    const auto path = meter.makeHistoryPath (TestAccess::sungHistory (meter), {50.0f, 70.0f}, graph);
    juce::Path::Iterator it (path);
    ASSERT_TRUE (it.next());
    EXPECT_FLOAT_EQ (it.x1, graph.getX() + 34.0f);
    // 55 is a quarter of the way up from 50 to 70, and y grows downwards, so the point lies below
    // the centre.
    EXPECT_GT (it.y1, graph.getCentreY()) << "the low oldest note sits low on the left";
}

TEST_F (MeterTest, PaintsPanelReadoutsAndGraphInTheThemeColours)
{
    for (const char* name : {"GOLD", "LIGHT"})
    {
        const auto& t = useTheme (name);
        TestAccess::sungHistory (meter).fill (60.0f);
        TestAccess::outHistory (meter).fill (60.0f);
        TestAccess::voiced (meter) = true;
        const auto image = paintToImage (meter, theme->background);
        const auto layout = meter.getLayout();

        EXPECT_EQ (image.getPixelAt (12, 250), t.panel) << name;
        EXPECT_EQ (image.getPixelAt (200, 1), t.panel) << name;
        EXPECT_EQ (image.getPixelAt (200, 0), t.panelEdge) << name;
        // Four pixels from the right edge is inside the 8 that the curve leaves free, so the plain
        // surface shows even at mid-height, where a steady 60 would run.
        EXPECT_EQ (image.getPixelAt ((int)layout.graph.getRight() - 4, (int)layout.graph.getCentreY()),
                   t.surface);
        EXPECT_GT (countPixels (image, layout.out.toNearestInt(), t.accent), 50) << name << ": OUT in accent";
        // Only exact matches count, so blended edge pixels are ignored and a single accent pixel
        // in the sung readout would fail.
        EXPECT_EQ (countPixels (image, layout.sung.toNearestInt(), t.accent), 0) << name;
        EXPECT_GT (countPixels (image, layout.sung.toNearestInt(), t.text), 50) << name << ": SUNG in text";
        EXPECT_GT (countPixels (image, layout.graph.toNearestInt(), t.panelEdge), 200)
            << name << ": grid lines";
    }
}

TEST_F (MeterTest, UnvoicedReadoutsShowDashesInFaintText)
{
    TestAccess::voiced (meter) = false;
    const auto image = paintToImage (meter, theme->background);
    const auto layout = meter.getLayout();
    EXPECT_EQ (countPixels (image, layout.sung.toNearestInt(), theme->text), 0);
    EXPECT_EQ (countPixels (image, layout.out.toNearestInt(), theme->accent), 0);
    // Looks only at a band from y 62 to 122, so that faint text elsewhere in the readout cannot
    // satisfy the check.
    EXPECT_GT (
        countPixels (image, layout.out.withTrimmedTop (22).withHeight (60).toNearestInt(), theme->textFaint),
        20);
}
