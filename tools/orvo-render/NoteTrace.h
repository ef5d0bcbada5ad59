#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The engine's live notes after every analysis hop of a render.
class NoteTrace
{
public:
    struct Hop
    {
        double seconds;
        float sung;
        float out;
        bool voiced;
    };

    void add (const Hop& hop) { hopList.push_back (hop); }
    const std::vector<Hop>& getHops() const noexcept { return hopList; }

    // Where a line of notes lies: the 5th and 95th percentiles, so that a stray reading does not
    // stretch the range, and the median.
    struct Spread
    {
        float low;
        float median;
        float high;
    };

    // Over the voiced hops; empty when no hop was voiced.
    std::optional<Spread> sungSpread() const;
    std::optional<Spread> outSpread() const;

    // The share of hops that were voiced, 0 to 1.
    double voicedShare() const;

    // One row per hop: time in seconds, sung and output note (MIDI), voiced (0 or 1).
    void writeCsv (juce::OutputStream& out) const;

    // "C4 (60.02)", or "-" when there is no note.
    static juce::String describe (std::optional<float> note);

    // "A3 to G4", or "C4" when the range is one note; "-" when there is none.
    static juce::String describeRange (std::optional<Spread> spread);

    // "A3 to G4, median C4 +2 c (60.02)"; a single note as `describe` gives it.
    static juce::String describe (std::optional<Spread> spread);

private:
    std::optional<Spread> spreadOf (float Hop::*field) const;

    std::vector<Hop> hopList;
};
