#pragma once

#include "Lv2Host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lv2Test
{
inline const std::string bundleDir = ORVO_LV2_BUNDLE_DIR;
inline const std::string pluginUri = ORVO_LV2_URI;
constexpr double sampleRate = 44100.0;
constexpr uint32_t maxBlockLength = 512;
constexpr int latencyAt44k = 2052;

// The state key of the framework's LV2 wrapper, which the plug-in keeps so that old sessions open.
inline const std::string stateStringKey = pluginUri + ":StateString";

// Largest difference between output and the input moved later by delay samples, from sample `from` on.
inline float largestDelayedDifference (const std::vector<float>& input, const std::vector<float>& output,
                                       int delay, size_t from = 0)
{
    float largest = 0.0f;
    for (size_t i = from; i < output.size(); ++i)
    {
        const float expected = i >= (size_t)delay ? input[i - (size_t)delay] : 0.0f;
        largest = std::fmax (largest, std::fabs (output[i] - expected));
    }
    return largest;
}

// The state string the plug-in stores is the framework's own base-64 form, "<byte count>.<digits>", of the
// binary state block (a "VC2!" magic number, a 32-bit length and the XML text). Returns the XML text, or
// nothing when the string or the block does not have that shape.
inline std::string stateXml (const std::string& stateString)
{
    static const std::string digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const size_t dot = stateString.find ('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::vector<uint8_t> bytes (std::stoul (stateString.substr (0, dot)), 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < stateString.size(); ++i)
    {
        const size_t value = digits.find (stateString[i]);
        if (value == std::string::npos)
            continue;
        for (size_t b = 0; b < 6 && (bit + b) / 8 < bytes.size(); ++b)
            if ((value >> b) & 1u)
                bytes[(bit + b) / 8] |= (uint8_t)(1u << ((bit + b) % 8));
        bit += 6;
    }
    if (bytes.size() < 9 || std::string (bytes.begin(), bytes.begin() + 4) != "VC2!")
        return {};
    const uint32_t length =
        bytes[4] | (uint32_t)bytes[5] << 8 | (uint32_t)bytes[6] << 16 | (uint32_t)bytes[7] << 24;
    return std::string (bytes.begin() + 8, bytes.begin() + 8 + std::min<size_t> (length, bytes.size() - 8));
}

// The saved state string of a host, or an empty text when the plug-in stored none.
inline std::string savedStateString (Lv2Host& host)
{
    for (const auto& property : host.saveState())
        if (property.key == stateStringKey && !property.value.empty())
            return std::string (property.value.begin(), property.value.end() - 1); // drops the closing zero
    return {};
}
// A setting's value in the plug-in's saved state, or NAN when the state does not hold it.
inline float savedSetting (Lv2Host& host, const std::string& id)
{
    const std::string xml = stateXml (savedStateString (host));
    const std::string start = "id=\"" + id + "\" value=\"";
    const size_t at = xml.find (start);
    return at == std::string::npos ? NAN : std::stof (xml.substr (at + start.size()));
}
} // namespace lv2Test
