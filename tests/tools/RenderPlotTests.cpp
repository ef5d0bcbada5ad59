/*
 * Checks the picture of a note trace, first by drawing it directly and then through the tool's
 * --plot option. The drawing test makes two traces that differ in a few stray notes and compares
 * their pixels, so a difference can only come from the strays. The tool test looks at the first
 * bytes of the written file and then decodes it.
 */
#include "controls/Theme.h"
#include "tools/RenderToolFixture.h"
#include "tools/orvo-render/NotePlot.h"

namespace
{
// A held C4 for three seconds; `strays` puts a few readings far above and below it.
NoteTrace heldNote (bool strays)
{
    NoteTrace trace;
    constexpr int hops = 1000;
    for (int i = 0; i < hops; ++i)
    {
        // Each group of strays lasts 20 hops, or 60 ms. Together they are 60 of 1000 readings, so
        // the held note remains the bulk of the trace.
        float note = 60.0f;
        if (strays && i >= 300 && i < 320)
            note = 90.0f;
        if (strays && i >= 500 && i < 520)
            note = 70.0f;
        if (strays && i >= 700 && i < 720)
            note = 30.0f;
        trace.add ({(i + 1) * 0.003, note, note, true});
    }
    return trace;
}

// Allows a difference of up to 7 in each channel. The uint8 values are promoted to int before the
// subtraction, so a negative difference reaches std::abs intact.
bool isAccent (juce::Colour c)
{
    const auto accent = themes[0].accent;
    return std::abs (c.getRed() - accent.getRed()) < 8 && std::abs (c.getGreen() - accent.getGreen()) < 8 &&
           std::abs (c.getBlue() - accent.getBlue()) < 8;
}

bool hasAccentIn (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isAccent (image.getPixelAt (x, y)))
                return true;
    return false;
}
} // namespace

TEST (RenderPlot, NotesFarFromTheRest_AreDrawnInsideTheGraphFrame)
{
    const auto plain = NotePlot::draw (heldNote (false));
    const auto stray = NotePlot::draw (heldNote (true));
    ASSERT_EQ (plain.getBounds(), stray.getBounds());
    const auto frame = NotePlot::graphBounds();

    // Labels and margins drawn alike in both pictures do not count, so this also fails if the
    // strays change the labels.
    int outside = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            if (!frame.contains (x, y) && plain.getPixelAt (x, y) != stray.getPixelAt (x, y))
                ++outside;
    EXPECT_EQ (outside, 0);

    // Both strays are drawn, near the frame's top and bottom edges.
    const int band = frame.getHeight() / 10;
    // The plain picture has no accent colour in the top band, so what the next check finds there
    // comes from the strays.
    EXPECT_FALSE (hasAccentIn (plain, frame.withHeight (band)));
    EXPECT_TRUE (hasAccentIn (stray, frame.withHeight (band)));
    EXPECT_TRUE (hasAccentIn (stray, frame.withTrimmedTop (frame.getHeight() - band)));
}

TEST_F (RenderTool, Plot_IsWrittenInTheFormatItsExtensionNames)
{
    writeWav (file ("in.wav"), makeSignal (1, 8000, 44100.0), 44100.0, 16);
    struct Case
    {
        const char* name;
        // The bytes a file of this format starts with.
        std::vector<uint8_t> magic;
    };
    const Case cases[] = {
        {"notes.png", {0x89, 'P', 'N', 'G'}},
        {"notes.jpg", {0xFF, 0xD8, 0xFF}},
        {"notes.JPEG", {0xFF, 0xD8, 0xFF}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (run ({"in.wav", "out.wav", "--quiet", "--plot", c.name}).status, 0);
        juce::MemoryBlock data;
        ASSERT_TRUE (file (c.name).loadFileAsData (data));
        // The file must be longer than the signature before memcmp reads that many bytes.
        ASSERT_GT (data.getSize(), c.magic.size());
        EXPECT_EQ (std::memcmp (data.getData(), c.magic.data(), c.magic.size()), 0);
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file (c.name)).isValid());
    }
}
