#include "engine/SettingValues.h"

#include <cmath>

namespace
{
float limited (float value, float lo, float hi) noexcept
{
    return value < lo ? lo : (hi < value ? hi : value);
}

// A linear range with a step, computed as the framework's normalisable range computes it.
struct NumberRange
{
    float start, end, interval;

    float snap (float v) const noexcept
    {
        if (interval > 0.0f)
            v = start + interval * std::floor ((v - start) / interval + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    }
    float toProportion (float v) const noexcept { return limited ((v - start) / (end - start), 0.0f, 1.0f); }
    float fromProportion (float p) const noexcept { return start + (end - start) * limited (p, 0.0f, 1.0f); }
};

// A choice's range: indices 0 to end, rounded to the nearest (halves to even).
struct ChoiceRange
{
    float end;

    float snap (float v) const noexcept { return (float)std::lrint ((double)limited (v, 0.0f, end)); }
    float toProportion (float v) const noexcept { return limited (v / end, 0.0f, 1.0f); }
    float fromProportion (float p) const noexcept
    {
        return limited (limited (p, 0.0f, 1.0f) * end, 0.0f, end);
    }
};

// A host's write: the plain value snapped and normalised; the parameter keeps the snapped
// denormalised value; the state reads the parameter's normalised value back and denormalises it.
template <typename Range> float throughParameter (const Range& range, float plainValue) noexcept
{
    const float normalised = range.toProportion (range.snap (plainValue));
    const float held = range.snap (range.fromProportion (normalised));
    const float readBack = range.toProportion (range.snap (held));
    return range.snap (range.fromProportion (readBack));
}

// As the processor reads a choice: truncated, then limited to the choices.
int choiceIndex (const ParameterRow& row, float value) noexcept
{
    const int index = (int)value;
    return index < 0 ? 0 : (index > row.numChoices - 1 ? row.numChoices - 1 : index);
}
} // namespace

SettingValues::SettingValues() noexcept
{
    for (const auto& row : parameterTable)
        values[tableIndex (row.parameter)] = row.defaultValue;
}

float SettingValues::storedValue (Parameter parameter, float plainValue) noexcept
{
    const ParameterRow& row = rowOf (parameter);
    if (row.kind == ParameterKind::choice)
        return throughParameter (ChoiceRange{row.maximum}, plainValue);
    return throughParameter (NumberRange{row.minimum, row.maximum, row.step}, plainValue);
}

VoiceSettings SettingValues::voiceSettingsFrom (const Values& v) noexcept
{
    auto choice = [&v] (Parameter p)
    {
        const ParameterRow& row = rowOf (p);
        return row.choices[choiceIndex (row, v[tableIndex (p)])].engineValue;
    };
    auto number = [&v] (Parameter p) { return v[tableIndex (p)] / rowOf (p).engineDivisor; };

    VoiceSettings s;
    s.mode = static_cast<VoiceMode> (choice (Parameter::mode));
    s.pitch = number (Parameter::pitch);
    s.formant = number (Parameter::formant);
    s.link = choice (Parameter::link) != 0;
    s.key = choice (Parameter::key);
    s.scale = static_cast<EngineScale> (choice (Parameter::scale));
    s.drive = number (Parameter::drive);
    s.mix = number (Parameter::mix);
    s.outputDb = number (Parameter::output);
    return s;
}

void SettingValues::set (Parameter parameter, float plainValue) noexcept
{
    values[tableIndex (parameter)] = storedValue (parameter, plainValue);
}
