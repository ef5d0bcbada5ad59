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

    // Medians over the voiced hops; empty when no hop was voiced.
    std::optional<float> medianSung() const;
    std::optional<float> medianOut() const;

    // One row per hop: time in seconds, sung and output note (MIDI), voiced (0 or 1).
    void writeCsv (juce::OutputStream& out) const;

    // "C4 (60.02)", or "-" when there is no note.
    static juce::String describe (std::optional<float> note);

private:
    std::optional<float> medianOf (float Hop::*field) const;

    std::vector<Hop> hopList;
};
