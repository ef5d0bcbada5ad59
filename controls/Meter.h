#pragma once

#include "controls/Theme.h"
#include "controls/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// A note name with octave for a fractional MIDI note, nearest note with halves up: 60 gives C4.
juce::String noteName (float note);

// The panel of sung and output notes with their three-second history. The editor's timer adds
// one reading every tick; the Meter shows nothing else.
class Meter : public juce::Component
{
public:
    static constexpr int historySize = 90;
    using History = std::array<float, historySize>;

    // The notes shown from the bottom to the top of the graph.
    struct NoteRange
    {
        float lo;
        float hi;
    };

    struct Layout
    {
        juce::Rectangle<float> header;
        juce::Rectangle<float> sung;
        juce::Rectangle<float> out;
        juce::Rectangle<float> graph;
    };

    Meter (const Typefaces& typefaces, const Theme* const* theme);
    ~Meter() override;

    void paint (juce::Graphics& g) override;

    // Adds the newest reading to both histories (unvoiced readings hold 0) and repaints.
    void addReading (bool isVoiced, float sungNote, float outputNote);

    const History& getSungHistory() const noexcept { return sungHistory; }
    const History& getOutHistory() const noexcept { return outHistory; }
    // The slot of the newest reading; the oldest is the one after it.
    int getNewest() const noexcept { return newest; }
    bool isVoiced() const noexcept { return voiced; }

    // The rectangles of header, readouts and graph at the current size.
    Layout getLayout() const;
    // From the 10th to the 90th percentile of the voiced entries, widened to at least 14 semitones.
    NoteRange getNoteRange() const;
    // One ring as a path, oldest entry on the left; unvoiced entries and big jumps break it.
    juce::Path makeHistoryPath (const History& ring, NoteRange range, juce::Rectangle<float> graph) const;

    // The deviation from the nearest note, e.g. "-25 CENTS".
    static juce::String centsText (float note);

private:
    void drawReadout (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, float note,
                      juce::Colour colour) const;
    void drawGrid (juce::Graphics& g, NoteRange range, juce::Rectangle<float> graph) const;
    void drawHistoryLine (juce::Graphics& g, const History& ring, NoteRange range,
                          juce::Rectangle<float> graph, juce::Colour colour, float thickness) const;

    const Typefaces& typefaces;
    const Theme* const* theme;
    History sungHistory{};
    History outHistory{};
    int newest = 0;
    bool voiced = false;

    friend struct TestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};
