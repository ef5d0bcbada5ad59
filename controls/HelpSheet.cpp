/*
 * Holds the help texts and draws them as cards over the controls they explain. `drawHelpSheet`
 * dims the window, switches to design space and pairs each target with the card of the same index.
 * `drawHelpCard` paints the box and title, then has `arrangeHelpBody` lay out the body, which
 * tries a plain word wrap first and falls back to the framework's fitted text.
 */
#include "controls/HelpSheet.h"

// The first body takes eight lines before any wrapping, counting its two blank ones, which leaves
// four of the twelve allowed for wrapped text.
const std::array<HelpCard, helpCardCount> helpCards = {{
    {"THE NOTES + THE TOP ROW",
     "SUNG / OUT: the note you sang and the note coming out. The line underneath is the last 3 seconds.\n\n"
     "PRESETS: Demon, Chipmunk, octave stacks, thickeners, Robot, Hard Tune. Pick one, then adjust.\n"
     "SAVE: keeps every setting as your own preset. It shows under YOURS in every Orvo.\n"
     "LISTEN: press it and play a sung part for 6 seconds. Orvo hears the key and sets KEY + SCALE for "
     "SNAP.\n"
     "COLOR: change the colors. Every Orvo on this computer remembers it.\n\n"
     "Put Orvo first on a clean vocal, one voice at a time. Click anywhere to close."},
    {"PITCH", "Moves the notes up or down, up to an octave (12). In ROBOT it picks the note: 0 = C, 7 = G."},
    {"FORMANT", "Changes how big the voice sounds without changing the note. Down = bigger, darker. Up = "
                "smaller, brighter."},
    {"DRIVE", "Tube grit on the shifted voice. 0 = clean."},
    {"MIX", "100% = all Orvo. Lower blends your real voice back in (doubles, harmonies)."},
    {"OUTPUT", "Overall volume after Orvo."},
    {"MODE", "SHIFT moves the voice by PITCH. ROBOT holds every note on one note, flat. SNAP pulls every "
             "note into the key."},
    {"LINK",
     "On = FORMANT follows PITCH, like speeding up a tape (chipmunk / slowed down). Off = the voice keeps "
     "its own tone."},
    {"KEY (SNAP)", "The song's key for SNAP. LISTEN sets it for you."},
    {"SCALE (SNAP)", "Major, minor, or chromatic (every note allowed)."},
}};

namespace
{
// 209 of 255, about 82 percent opaque, so the controls still show faintly between the cards.
constexpr juce::uint8 sheetAlpha = 0xD1;
constexpr float cardCorner = 12.0f;
constexpr float cardOutline = 1.2f;
constexpr float titleHeight = 12.0f;
constexpr float bodyHeight = 14.0f;
constexpr int bodyMaxLines = 12;
} // namespace

// `drawHelpSheet` applies the window scale itself, so a control's own transform has to be taken
// out here or it would count twice. A control scaled by 1.5 that covers 150 units in its parent
// gives a width of 100.
juce::Rectangle<int> designBounds (const juce::Component& control)
{
    return control.getBoundsInParent()
        .toFloat()
        .transformedBy (control.getTransform().inverted())
        .getSmallestIntegerContainer();
}

namespace
{
// The body wrapped word by word at its own font with the first line's top at the area's top, or
// nothing when it does not fit the area in at most bodyMaxLines lines.
juce::GlyphArrangement wrapIfItFits (const juce::String& body, const juce::Font& font,
                                     juce::Rectangle<float> area)
{
    juce::GlyphArrangement glyphs;
    // The y given here is the baseline of the first line, so the text starts out above the area;
    // the shift at the end brings its top down to the area's top.
    glyphs.addJustifiedText (font, body, area.getX(), area.getY(), area.getWidth(),
                             juce::Justification::left);
    const auto used = glyphs.getBoundingBox (0, -1, false);
    // Counts the lines from the height: 42 units of text at a line height of 14 give (42 - 14) /
    // 14 + 1 = 3.
    const int lines = juce::roundToInt ((used.getHeight() - font.getHeight()) / font.getHeight()) + 1;
    // The empty arrangement is how the caller learns that the text did not fit.
    if (used.getHeight() > area.getHeight() || lines > bodyMaxLines)
        return {};
    glyphs.moveRangeOfGlyphs (0, -1, 0.0f, area.getY() - used.getY());
    return glyphs;
}
} // namespace

juce::GlyphArrangement arrangeHelpBody (const juce::String& body, const juce::Font& font,
                                        juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return {};

    // The framework's fitting guesses the line count of a single paragraph from its width alone,
    // so in a narrow card it cuts text that would fit; it only gets the bodies that do not.
    auto glyphs = wrapIfItFits (body, font, area.toFloat());
    if (glyphs.getNumGlyphs() > 0)
        return glyphs;
    // The last argument is the smallest horizontal scale allowed; 1 keeps the glyphs from being
    // squeezed to fit.
    glyphs.addFittedText (font, body, (float)area.getX(), (float)area.getY(), (float)area.getWidth(),
                          (float)area.getHeight(), juce::Justification::topLeft, bodyMaxLines, 1.0f);
    return glyphs;
}

void drawHelpCard (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& title,
                   const juce::String& body, const Typefaces& typefaces, const Theme& theme)
{
    // Insets the box by 3 on each side; the clamps keep a very small control from giving a
    // negative size.
    const auto box = juce::Rectangle<int> (r.getX() + 3, r.getY() + 3, juce::jmax (r.getWidth() - 6, 0),
                                           juce::jmax (r.getHeight() - 6, 0))
                         .toFloat();
    g.setColour (theme.surface);
    g.fillRoundedRectangle (box, cardCorner);
    g.setColour (theme.accent);
    g.drawRoundedRectangle (box, cardCorner, cardOutline);

    // Leaves 14 at each side and 10 above and below. A 110 by 150 card has 82 by 130 for text: 18
    // for the title and 112 for the body. When 18 or less is left, the title takes it all and the
    // body's empty area draws nothing.
    const int textWidth = juce::jmax (r.getWidth() - 28, 0);
    const int textHeight = juce::jmax (r.getHeight() - 20, 0);
    const int titleStrip = juce::jmin (textHeight, 18);
    const int left = r.getX() + 14;
    const int top = r.getY() + 10;

    g.setFont (makeFont (typefaces[spaceMonoRegular], titleHeight));
    g.drawText (title, left, top, textWidth, titleStrip, juce::Justification::centredLeft, true);

    g.setColour (theme.text);
    arrangeHelpBody (body, makeFont (typefaces[interMedium], bodyHeight),
                     {left, top + titleStrip, textWidth, textHeight - titleStrip})
        .draw (g);
}

void drawHelpSheet (juce::Graphics& g, float uiScale, const Theme& theme, const Typefaces& typefaces,
                    const HelpTargets& targets)
{
    g.fillAll (theme.background.withAlpha (sheetAlpha));
    // The scale stays on the graphics context after this returns, so a caller that goes on drawing
    // in window units has to save and restore the state around the call.
    g.addTransform (juce::AffineTransform::scale (uiScale));
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] != nullptr)
            drawHelpCard (g, designBounds (*targets[i]), helpCards[i].title, helpCards[i].body, typefaces,
                          theme);
}
