/*
 * Shows the sung and the output note as two readouts above a scrolling graph of both. `addReading`
 * stores each pair in two rings that share one write index and asks for a repaint; `paint` works
 * out the layout, note range, grid and lines from the rings every time. Notes are in semitones,
 * and a stored 0 means unvoiced: it breaks the line and is left out of the range.
 */
#include "controls/Meter.h"

#include "engine/KeyDecision.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float panelCorner = 16.0f;
constexpr float graphCorner = 10.0f;
constexpr float headerHeight = 20.0f;
constexpr float readoutHeight = 120.0f;
constexpr float graphGap = 10.0f;
constexpr float titleHeight = 22.0f;
constexpr float noteHeight = 60.0f;
constexpr float centsHeight = 20.0f;
constexpr float graphMargin = 8.0f;
// The 34 units left of the grid hold its labels.
constexpr float labelColumn = 34.0f;
constexpr float minimumSpan = 14.0f;
// A jump wider than a major third starts a new stroke instead of drawing a steep line.
constexpr float largestJoinedStep = 4.0f;

const char* const headerText = "YOUR VOICE  >  ORVO";

// Cuts the strip off the caller's rectangle, so successive calls stack downwards and their order
// sets the layout. Once the height runs out, strips come back shorter or empty.
juce::Rectangle<float> takeTop (juce::Rectangle<float>& area, float height)
{
    return area.removeFromTop (juce::jmin (height, area.getHeight()));
}

// Higher notes lie higher up. With the graph's bottom at 200, a height of 100 and a range of 48 to
// 72, note 60 lands at 200 - 8 - 0.5 * 84 = 150. The range must not be empty; `getNoteRange` keeps
// it at least 14 wide.
float noteY (float note, Meter::NoteRange range, juce::Rectangle<float> graph)
{
    return graph.getBottom() - graphMargin -
           (note - range.lo) / (range.hi - range.lo) * (graph.getHeight() - 2.0f * graphMargin);
}

juce::PathStrokeType roundStroke (float thickness)
{
    return {thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded};
}
} // namespace

juce::String noteName (float note)
{
    // Rounds to the nearest semitone: 59.6 becomes 60, which is pitch class 0 in octave 4.
    const int n = (int)std::floor (note + 0.5f);
    const int octave = n / 12 - 1;
    // Adding 12 before the last remainder keeps the index within 0 to 11 for negative notes too:
    // -1 gives 11.
    const int pitchClass = ((n - 12 * (n / 12)) + 12) % 12;
    return juce::String (noteNames[(size_t)pitchClass]) + juce::String (octave);
}

Meter::Meter (const Typefaces& typefacesToUse, const Theme* const* themeAddress)
    : typefaces (typefacesToUse), theme (themeAddress)
{
}

Meter::~Meter() = default;

juce::String Meter::centsText (float note)
{
    // The distance to the nearest semitone: 60.3 gives +30, and 68.8 gives -20 because it is
    // measured from 69.
    const int cents = (int)std::round ((note - std::round (note)) * 100.0f);
    return (cents >= 0 ? "+" : "") + juce::String (cents) + " CENTS";
}

Meter::Layout Meter::getLayout() const
{
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    juce::Rectangle<float> area (24.0f, 20.0f, juce::jmax (w - 48.0f, 0.0f), juce::jmax (h - 40.0f, 0.0f));
    Layout layout;
    layout.header = takeTop (area, headerHeight);
    auto readouts = takeTop (area, readoutHeight);
    layout.sung = readouts.removeFromLeft (readouts.getWidth() / 2.0f);
    layout.out = readouts;
    takeTop (area, graphGap);
    layout.graph = area;
    return layout;
}

Meter::NoteRange Meter::getNoteRange() const
{
    // Large enough for both rings full of voiced notes, so no heap memory is needed on each paint.
    std::array<float, 2 * historySize> values{};
    size_t m = 0;
    for (const auto* ring : {&sungHistory, &outHistory})
        for (float v : *ring)
            if (v > 0.0f)
                values[m++] = v;

    float lo = 48.0f;
    float hi = 72.0f;
    // With four voiced values or fewer the default range stands. Otherwise the tenth and ninetieth
    // percentiles are used, so a few stray notes do not squash the graph: of 100 sorted values,
    // those at 10 and 90.
    if (m > 4)
    {
        std::sort (values.begin(), values.begin() + (std::ptrdiff_t)m);
        lo = values[m / 10];
        hi = values[m * 9 / 10];
    }
    // Values of 57.4 and 60.2 become 54 and 64. That span of 10 is under the minimum, so it is
    // widened around its centre, 59, to 52 and 66.
    lo = std::floor (lo) - 3.0f;
    hi = std::ceil (hi) + 3.0f;
    if (hi - lo < minimumSpan)
    {
        const float c = (hi + lo) / 2.0f;
        lo = c - minimumSpan / 2.0f;
        hi = c + minimumSpan / 2.0f;
    }
    return {lo, hi};
}

juce::Path Meter::makeHistoryPath (const History& ring, NoteRange range, juce::Rectangle<float> graph) const
{
    juce::Path path;
    bool penDown = false;
    for (int i = 0; i < historySize; ++i)
    {
        // The slot after `newest` is the oldest, so `i` runs from oldest to newest.
        const float v = ring[(size_t)((newest + 1 + i) % historySize)];
        // At `i` = 0 this wraps round to the newest reading, which does no harm: the pen is still
        // up, so the difference does not matter.
        const float before = ring[(size_t)((newest + i) % historySize)];
        // A note up to one semitone outside the range is still drawn; beyond that the line breaks.
        if (v <= 0.0f || v < range.lo - 1.0f || v > range.hi + 1.0f)
        {
            penDown = false;
            continue;
        }
        const float x = graph.getX() + labelColumn +
                        (graph.getWidth() - labelColumn - graphMargin) * (float)i / (float)(historySize - 1);
        const float y = noteY (v, range, graph);
        // A step from 60 to 64 is still joined; 60 to 65 starts a new stroke.
        if (!penDown || std::abs (v - before) > largestJoinedStep)
        {
            path.startNewSubPath (x, y);
            penDown = true;
        }
        else
        {
            path.lineTo (x, y);
        }
    }
    return path;
}

void Meter::addReading (bool isVoiced, float sungNote, float outputNote)
{
    voiced = isVoiced;
    // The index moves before the write, so `newest` names the latest reading in both rings, and
    // the oldest pair is overwritten.
    newest = (newest + 1) % historySize;
    sungHistory[(size_t)newest] = voiced ? sungNote : 0.0f;
    outHistory[(size_t)newest] = voiced ? outputNote : 0.0f;
    repaint();
}

void Meter::paint (juce::Graphics& g)
{
    const Theme& t = **theme;
    const float w = (float)getWidth();
    const float h = (float)getHeight();

    g.setColour (t.panel);
    g.fillRoundedRectangle ({0.0f, 0.0f, w, h}, panelCorner);
    g.setColour (t.panelEdge);
    // The half-unit inset keeps the whole one-unit outline inside the component.
    g.drawRoundedRectangle ({0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f)},
                            panelCorner, 1.0f);

    const auto layout = getLayout();
    g.setFont (makeFont (typefaces[spaceMonoRegular], 12.0f));
    g.setColour (t.textDim);
    g.drawText (headerText, layout.header, juce::Justification::centredLeft, true);

    drawReadout (g, layout.sung, "SUNG", sungHistory[(size_t)newest], t.text);
    drawReadout (g, layout.out, "OUT", outHistory[(size_t)newest], t.accent);

    const auto range = getNoteRange();
    g.setColour (t.surface);
    g.fillRoundedRectangle (layout.graph, graphCorner);
    drawGrid (g, range, layout.graph);
    // The output line is drawn last, so it lies on top where the two meet.
    drawHistoryLine (g, sungHistory, range, layout.graph, t.textFaint, 1.6f);
    drawHistoryLine (g, outHistory, range, layout.graph, t.accent, 2.4f);
}

void Meter::drawReadout (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
                         float note, juce::Colour colour) const
{
    const Theme& t = **theme;
    g.setFont (makeFont (typefaces[spaceMonoRegular], 11.0f));
    g.setColour (t.textFaint);
    // `area` is a copy, and each `takeTop` uses up part of it: title 22, note 60 and cents 20 fill
    // 102 of the 120 units.
    g.drawText (title, takeTop (area, titleHeight), juce::Justification::centred, true);

    g.setFont (makeFont (typefaces[spaceMonoBold], 46.0f));
    g.setColour (voiced ? colour : t.textFaint);
    g.drawText (voiced ? noteName (note) : juce::String ("--"), takeTop (area, noteHeight),
                juce::Justification::centred, true);

    if (!voiced)
        return;
    g.setFont (makeFont (typefaces[spaceMonoRegular], 12.0f));
    g.setColour (t.textDim);
    g.drawText (centsText (note), takeTop (area, centsHeight), juce::Justification::centred, true);
}

void Meter::drawGrid (juce::Graphics& g, NoteRange range, juce::Rectangle<float> graph) const
{
    const Theme& t = **theme;
    const float lineStart = graph.getX() + labelColumn;
    const float lineEnd = graph.getRight() - graphMargin;
    g.setFont (makeFont (typefaces[spaceMonoRegular], 10.0f));
    for (int j = (int)std::ceil (range.lo); j <= (int)range.hi; ++j)
    {
        // Only pitch classes 0 and 7 get a line. The range spans at least 14 semitones, so at
        // least one of each is drawn.
        const int pitchClass = ((j % 12) + 12) % 12;
        if (pitchClass != 0 && pitchClass != 7)
            continue;
        const float y = noteY ((float)j, range, graph);
        if (lineEnd > lineStart)
        {
            g.setColour (t.panelEdge);
            // Dropping the fraction puts the line on a whole unit, so at a scale of 1 it fills a
            // single pixel row.
            g.fillRect (lineStart, (float)(int)y, lineEnd - lineStart, 1.0f);
        }
        g.setColour (t.textFaint);
        g.drawText (noteName ((float)j), juce::Rectangle<float> (graph.getX() + 6.0f, y - 7.0f, 30.0f, 14.0f),
                    juce::Justification::centredLeft, true);
    }
}

void Meter::drawHistoryLine (juce::Graphics& g, const History& ring, NoteRange range,
                             juce::Rectangle<float> graph, juce::Colour colour, float thickness) const
{
    g.setColour (colour);
    g.strokePath (makeHistoryPath (ring, range, graph), roundStroke (thickness));
}
