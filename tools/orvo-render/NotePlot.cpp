/*
 * Draws a finished note trace as a picture and encodes it as PNG or JPEG. The layout is worked out
 * in design units of 960 by 360, and one transform set in `draw` turns them into pixels, so the
 * drawing helpers stay free of pixel sizes; `graphBounds` applies the same scale by hand. `draw`
 * builds one `Axes` from the trace and hands it to the grid, the time labels and both lines, which
 * is why they agree on where a time or a note lies. `write` settles the format first and draws
 * only if there is one.
 */
#include "tools/orvo-render/NotePlot.h"

#include "controls/Meter.h"
#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace
{
// Drawn in design units and scaled up for a sharp picture.
constexpr float designWidth = 960.0f;
constexpr float designHeight = 360.0f;
constexpr float pixelScale = 2.0f;

constexpr float panelCorner = 16.0f;
constexpr float graphCorner = 10.0f;
constexpr float headerHeight = 20.0f;
constexpr float graphGap = 10.0f;
constexpr float timeStripHeight = 18.0f;
constexpr float graphMargin = 8.0f;
constexpr float labelColumn = 34.0f;
constexpr float rightMargin = 8.0f;
constexpr float minimumSpan = 14.0f;
// In semitones, between two drawn points. A larger step breaks the line, so an octave jump shows
// as a gap and not as a steep stroke; a step of exactly 4 is still joined.
constexpr float largestJoinedStep = 4.0f;
// As wide as the box each time label is drawn in, so neighbouring labels cannot overlap when a
// step with this gap is found.
constexpr float smallestTimeLabelGap = 60.0f;
constexpr float noteTextWidth = 280.0f;
constexpr int jpegQualityPercent = 92;

juce::Rectangle<float> panelArea()
{
    return {24.0f, 20.0f, designWidth - 48.0f, designHeight - 40.0f};
}

// The graph's frame inside the panel, below the header and above the time labels.
juce::Rectangle<float> graphArea()
{
    // Comes out at x 24, y 50, 912 wide and 272 high: the panel's 320 units of height less 30 at
    // the top and 18 at the bottom.
    return panelArea().withTrimmedTop (headerHeight + graphGap).withTrimmedBottom (timeStripHeight);
}

// The notes at the bottom and top of the graph's drawing area, in semitones and possibly
// fractional. `hi` must be greater than `lo`, because `Axes::y` divides by their difference.
struct NoteRange
{
    float lo;
    float hi;
};

// As the meter: the 10th to 90th percentile of every voiced note, three semitones more on each
// side, at least 14 semitones in all; wider where a note lies outside that, so that every note
// the trace holds is drawn inside the frame.
NoteRange noteRangeOf (const NoteTrace& trace)
{
    // Sung and output notes go into one pool, since both lines are drawn against the same scale.
    std::vector<float> values;
    for (const auto& hop : trace.getHops())
        if (hop.voiced)
        {
            values.push_back (hop.sung);
            values.push_back (hop.out);
        }

    float lo = 48.0f;
    float hi = 72.0f;
    // Each voiced hop adds two values, so percentiles are taken from three voiced hops on. With
    // fewer, 48 and 72 stay as the starting range.
    if (values.size() > 4)
    {
        std::sort (values.begin(), values.end());
        // With 200 values these are the entries at index 20 and 180. The upper index stays below
        // the size for any non-empty list.
        lo = values[values.size() / 10];
        hi = values[values.size() * 9 / 10];
    }
    lo = std::floor (lo) - 3.0f;
    hi = std::ceil (hi) + 3.0f;
    if (!values.empty())
    {
        // The list is unsorted when it was too short for percentiles, hence the search for both
        // ends. A lowest note of 41.3 pulls `lo` down to 40 at least, which leaves more than a
        // semitone of room below the line.
        const auto [lowest, highest] = std::minmax_element (values.begin(), values.end());
        lo = std::min (lo, std::floor (*lowest) - 1.0f);
        hi = std::max (hi, std::ceil (*highest) + 1.0f);
    }
    // Notes between 60 and 61 give 57 to 64, a span of 7, which is widened around its centre of
    // 60.5 to 53.5 and 67.5.
    if (hi - lo < minimumSpan)
    {
        const float c = 0.5f * (hi + lo);
        lo = c - 0.5f * minimumSpan;
        hi = c + 0.5f * minimumSpan;
    }
    return {lo, hi};
}

// Maps trace time and notes to design units inside the graph. `seconds` is the time at the right
// end of the axis and is 0 for an empty trace.
struct Axes
{
    juce::Rectangle<float> graph;
    NoteRange range;
    double seconds;

    float x (double t) const
    {
        // The labels take 34 units on the left and the margin 8 on the right, so time runs over
        // 870 units from x 58; half of the duration lands at 493. A duration of 0 puts each time
        // at the left end, which avoids a division by zero.
        const float left = graph.getX() + labelColumn;
        const float width = graph.getWidth() - labelColumn - rightMargin;
        return left + width * (float)(seconds > 0.0 ? t / seconds : 0.0);
    }

    float y (float note) const
    {
        // Picture coordinates grow downwards, so the note is subtracted from the bottom. `lo` lies
        // 8 units above the lower edge, at 314, and `hi` 8 units below the upper edge, at 58.
        return graph.getBottom() - graphMargin -
               (note - range.lo) / (range.hi - range.lo) * (graph.getHeight() - 2.0f * graphMargin);
    }
};

void drawGrid (juce::Graphics& g, const Axes& axes, const Theme& theme, const Typefaces& faces)
{
    g.setFont (makeFont (faces[spaceMonoRegular], 10.0f));
    const auto& graph = axes.graph;
    // Rounding inwards at both ends keeps grid lines inside the range when its limits are
    // fractional: 53.5 to 67.5 is walked from 54 to 67.
    for (int j = (int)std::ceil (axes.range.lo); j <= (int)axes.range.hi; ++j)
    {
        // Keeps only the Cs and Gs, so that the labels do not crowd each other.
        if (j % 12 != 0 && j % 12 != 7)
            continue;
        const float y = axes.y ((float)j);
        g.setColour (theme.panelEdge);
        // Flooring to a whole design unit lands the line on whole pixels at a scale of 2 and keeps
        // it sharp.
        g.fillRect (graph.getX() + labelColumn, std::floor (y), graph.getWidth() - labelColumn - rightMargin,
                    1.0f);
        g.setColour (theme.textFaint);
        g.drawText (noteName ((float)j), juce::Rectangle<float> (graph.getX() + 6.0f, y - 7.0f, 30.0f, 14.0f),
                    juce::Justification::centredLeft, true);
    }
}

void drawTimeLabels (juce::Graphics& g, const Axes& axes, juce::Rectangle<float> strip, const Theme& theme,
                     const Typefaces& faces)
{
    if (axes.seconds <= 0.0)
        return;
    const double steps[] = {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0};
    // The longest step is the fallback when none leaves enough room. Otherwise the first that does
    // wins: 20 seconds over 870 units give 43.5 units for a 1 second step, too little, and 87 for
    // 2 seconds, which is taken.
    double step = steps[std::size (steps) - 1];
    for (double s : steps)
        if (axes.x (s) - axes.x (0.0) >= smallestTimeLabelGap)
        {
            step = s;
            break;
        }

    g.setFont (makeFont (faces[spaceMonoRegular], 10.0f));
    g.setColour (theme.textFaint);
    // The tiny allowance keeps the label at the very end of the trace when adding up the steps
    // rounds slightly above it.
    for (double t = 0.0; t <= axes.seconds + 1e-9; t += step)
        g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + "S",
                    juce::Rectangle<float> (axes.x (t) - 30.0f, strip.getY(), 60.0f, strip.getHeight()),
                    juce::Justification::centred, false);
}

// At most about two points per design unit, so that long files stay quick to draw.
juce::Path linePath (const NoteTrace& trace, float NoteTrace::Hop::*field, const Axes& axes)
{
    const auto& hops = trace.getHops();
    // Whole-number division by 1920: 19200 hops are drawn with every tenth point, and anything
    // below 3840 hops with all of them. Hops stepped over are not looked at, so neither is their
    // voicing.
    const size_t stride = std::max<size_t> (1, hops.size() / (size_t)(2.0f * designWidth));
    juce::Path path;
    bool penDown = false;
    float previous = 0.0f;
    for (size_t i = 0; i < hops.size(); i += stride)
    {
        const auto& hop = hops[i];
        const float v = hop.*field;
        if (!hop.voiced)
        {
            // Lifting the pen makes the next voiced hop start a new sub-path, so no line is drawn
            // across an unvoiced stretch.
            penDown = false;
            continue;
        }
        const float x = axes.x (hop.seconds);
        const float y = axes.y (v);
        // The step is measured from the last point drawn, which may lie several hops back when the
        // stride is above 1.
        if (!penDown || std::abs (v - previous) > largestJoinedStep)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
        penDown = true;
        previous = v;
    }
    return path;
}

void drawHeader (juce::Graphics& g, juce::Rectangle<float> header, const NoteTrace& trace, const Theme& theme,
                 const Typefaces& faces)
{
    g.setFont (makeFont (faces[spaceMonoRegular], 12.0f));
    g.setColour (theme.textDim);
    g.drawText ("YOUR VOICE  >  ORVO", header, juce::Justification::centredLeft, true);

    const auto sung = "SUNG " + NoteTrace::describe (trace.sungSpread()).toUpperCase();
    const auto out = "OUT " + NoteTrace::describe (trace.outSpread()).toUpperCase();
    // A copy that is cut away from its right end: first the output text, then the gap, then the
    // sung text to the left of both.
    auto right = header;
    g.setColour (theme.accent);
    g.drawText (out, right.removeFromRight (noteTextWidth), juce::Justification::centredRight, true);
    g.setColour (theme.textFaint);
    right.removeFromRight (graphGap);
    g.drawText (sung, right.removeFromRight (noteTextWidth), juce::Justification::centredRight, true);
}
} // namespace

juce::Image NotePlot::draw (const NoteTrace& trace)
{
    const Theme& theme = themes[0];
    const Typefaces faces = createTypefaces();

    juce::Image image (juce::Image::ARGB, (int)(designWidth * pixelScale), (int)(designHeight * pixelScale),
                       true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (pixelScale));

    // Fills the corners outside the rounded panel as well, so that no transparency is left there,
    // which a JPEG could not store.
    g.fillAll (theme.background);
    g.setColour (theme.panel);
    g.fillRoundedRectangle (0.0f, 0.0f, designWidth, designHeight, panelCorner);
    g.setColour (theme.panelEdge);
    // Inset by half a unit because the stroke is centred on its path; the whole one-unit border
    // then falls inside the picture.
    g.drawRoundedRectangle (0.5f, 0.5f, designWidth - 1.0f, designHeight - 1.0f, panelCorner, 1.0f);

    // `panelArea` returns a new rectangle each time, so cutting the header and the time strip from
    // it changes no shared layout.
    drawHeader (g, panelArea().removeFromTop (headerHeight), trace, theme, faces);
    const auto area = graphArea();
    const auto strip = panelArea().removeFromBottom (timeStripHeight);

    const auto& hops = trace.getHops();
    // Time ends at the last hop, whose point therefore touches the right end. An empty trace still
    // gives a valid picture: notes from 45 to 75, no time labels and no lines.
    const Axes axes{area, noteRangeOf (trace), hops.empty() ? 0.0 : hops.back().seconds};

    g.setColour (theme.surface);
    g.fillRoundedRectangle (area, graphCorner);
    drawGrid (g, axes, theme, faces);
    drawTimeLabels (g, axes, strip, theme, faces);

    const juce::PathStrokeType sungStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType outStroke (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (theme.textFaint);
    // The sung line goes first so that the output line lies on top where they meet.
    g.strokePath (linePath (trace, &NoteTrace::Hop::sung, axes), sungStroke);
    g.setColour (theme.accent);
    g.strokePath (linePath (trace, &NoteTrace::Hop::out, axes), outStroke);
    return image;
}

std::unique_ptr<juce::ImageFileFormat> NotePlot::formatFor (const juce::File& file)
{
    if (file.hasFileExtension ("png"))
        return std::make_unique<juce::PNGImageFormat>();
    if (file.hasFileExtension ("jpg;jpeg"))
    {
        auto jpeg = std::make_unique<juce::JPEGImageFormat>();
        jpeg->setQuality ((float)jpegQualityPercent / 100.0f);
        return jpeg;
    }
    return nullptr;
}

bool NotePlot::write (const NoteTrace& trace, const juce::File& file, juce::OutputStream& out)
{
    const auto format = formatFor (file);
    // A file name without a known picture extension returns false before anything is drawn or
    // written to `out`.
    return format != nullptr && format->writeImageToStream (draw (trace), out);
}

juce::Rectangle<int> NotePlot::graphBounds()
{
    // Has to use the same scale as the transform in `draw`. The frame is 1824 by 544 pixels at 48,
    // 100.
    return (graphArea() * pixelScale).getSmallestIntegerContainer();
}
