/*
 * Sums up the hops of a render as statistics, CSV and short texts. Both spreads go through
 * `spreadOf`, which looks at voiced hops alone and gives nothing if there are none; the describing
 * methods turn that into "-".
 */
#include "tools/orvo-render/NoteTrace.h"

#include "controls/Meter.h"

#include <algorithm>
#include <cmath>

std::optional<NoteTrace::Spread> NoteTrace::spreadOf (float Hop::*field) const
{
    std::vector<float> values;
    for (const auto& hop : hopList)
        if (hop.voiced)
            values.push_back (hop.*field);
    // Also keeps `values.size() - 1` below from wrapping round.
    if (values.empty())
        return std::nullopt;

    std::sort (values.begin(), values.end());
    // The index rounds down: with 10 values, 5 % picks index 0 and 95 % index 8, which drops the
    // single highest value.
    const auto at = [&values] (size_t percent) { return values[(values.size() - 1) * percent / 100]; };
    const size_t mid = values.size() / 2;
    // An even count has no middle value, so the two beside the middle are averaged: indices 1 and
    // 2 of four.
    const float median = values.size() % 2 == 1 ? values[mid] : 0.5f * (values[mid - 1] + values[mid]);
    return Spread{at (5), median, at (95)};
}

std::optional<NoteTrace::Spread> NoteTrace::sungSpread() const
{
    return spreadOf (&Hop::sung);
}

std::optional<NoteTrace::Spread> NoteTrace::outSpread() const
{
    return spreadOf (&Hop::out);
}

double NoteTrace::voicedShare() const
{
    if (hopList.empty())
        return 0.0;
    const auto voiced =
        std::count_if (hopList.begin(), hopList.end(), [] (const Hop& h) { return h.voiced; });
    return (double)voiced / (double)hopList.size();
}

void NoteTrace::writeCsv (juce::OutputStream& out) const
{
    // Unvoiced hops get a row too, marked 0, so the rows stay one per hop.
    out << "time,sung,out,voiced\n";
    for (const auto& hop : hopList)
        out << juce::String (hop.seconds, 6) << "," << juce::String (hop.sung, 4) << ","
            << juce::String (hop.out, 4) << "," << (hop.voiced ? "1" : "0") << "\n";
}

juce::String NoteTrace::describe (std::optional<float> note)
{
    if (!note.has_value())
        return "-";
    // A note between two (ROBOT at PITCH 11.5, a sung median) is named by the nearest one and
    // its distance from it, so that "C3" never stands for a quarter tone off C3.
    const int cents = juce::roundToInt (100.0f * (*note - std::floor (*note + 0.5f)));
    // 59.75 lies 25 cents below 60 and gives " -25 c"; a negative number brings its own sign, a
    // positive one needs the plus added.
    const auto offset =
        cents == 0 ? juce::String() : juce::String (cents > 0 ? " +" : " ") + juce::String (cents) + " c";
    return noteName (*note) + offset + " (" + juce::String (*note, 2) + ")";
}

juce::String NoteTrace::describeRange (std::optional<Spread> spread)
{
    if (!spread.has_value())
        return "-";
    const auto low = noteName (spread->low);
    const auto high = noteName (spread->high);
    // Names are compared, not values, so a spread within one note shows that note once.
    return low == high ? low : low + " to " + high;
}

juce::String NoteTrace::describe (std::optional<Spread> spread)
{
    // With both ends on one note a range says nothing, so the median stands alone, with its cents.
    if (!spread.has_value() || noteName (spread->low) == noteName (spread->high))
        return describe (spread.has_value() ? std::optional<float> (spread->median) : std::nullopt);
    return describeRange (spread) + ", median " + describe (spread->median);
}
