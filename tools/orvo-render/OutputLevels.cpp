#include "tools/orvo-render/OutputLevels.h"

#include <algorithm>
#include <cmath>

void OutputLevels::measure (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c, start);
        // The framework's vectorised extremes give the peak; only a stretch that reaches full
        // scale needs each sample looked at to count its overs.
        const auto range = juce::FloatVectorOperations::findMinAndMax (x, numSamples);
        const float stretchPeak = std::max (-range.getStart(), range.getEnd());
        if (!(stretchPeak >= 1.0f))
        {
            peak = std::max (peak, stretchPeak);
            continue;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (x[i]);
            peak = std::max (peak, magnitude);
            overs += magnitude >= 1.0f ? 1 : 0;
        }
    }
}

std::optional<float> OutputLevels::peakDb() const
{
    if (peak <= 0.0f)
        return std::nullopt;
    return 20.0f * std::log10 (peak);
}

std::optional<float> OutputLevels::safeOutputDb (float currentDb,
                                                 const juce::NormalisableRange<float>& range) const
{
    const auto db = peakDb();
    if (!db.has_value())
        return std::nullopt;
    // At least half a step under the exact value, so that float rounding in the gain cannot bring
    // the peak back to full scale.
    const float step = range.interval > 0.0f ? range.interval : 0.1f;
    const float exact = currentDb - *db;
    const float safe = range.snapToLegalValue (std::floor (exact / step - 0.5f) * step);
    if (safe > exact - 0.45f * step)
        return std::nullopt; // the range does not reach low enough
    return safe;
}

juce::String OutputLevels::describePeak (std::optional<float> db)
{
    if (!db.has_value())
        return "silent";
    const float shown = std::round (*db * 10.0f) / 10.0f;
    if (std::abs (shown) < 0.05f)
        return "0.0 dBFS";
    return (shown > 0.0f ? "+" : "") + juce::String (shown, 1) + " dBFS";
}
