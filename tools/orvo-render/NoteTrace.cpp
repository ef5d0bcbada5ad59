#include "tools/orvo-render/NoteTrace.h"

#include "controls/Meter.h"

#include <algorithm>

std::optional<float> NoteTrace::medianOf (float Hop::*field) const
{
    std::vector<float> values;
    for (const auto& hop : hopList)
        if (hop.voiced)
            values.push_back (hop.*field);
    if (values.empty())
        return std::nullopt;

    const size_t mid = values.size() / 2;
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t)mid, values.end());
    const float upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const float lower = *std::max_element (values.begin(), values.begin() + (std::ptrdiff_t)mid);
    return 0.5f * (lower + upper);
}

std::optional<float> NoteTrace::medianSung() const
{
    return medianOf (&Hop::sung);
}
std::optional<float> NoteTrace::medianOut() const
{
    return medianOf (&Hop::out);
}

void NoteTrace::writeCsv (juce::OutputStream& out) const
{
    out << "time,sung,out,voiced\n";
    for (const auto& hop : hopList)
        out << juce::String (hop.seconds, 6) << "," << juce::String (hop.sung, 4) << ","
            << juce::String (hop.out, 4) << "," << (hop.voiced ? "1" : "0") << "\n";
}

juce::String NoteTrace::describe (std::optional<float> note)
{
    if (!note.has_value())
        return "-";
    return noteName (*note) + " (" + juce::String (*note, 2) + ")";
}
