/*
 * Turns a host's LV2 options into one block length for the plug-in to prepare for. It maps the
 * type and key URIs to the host's numbers, walks the option list once, and prefers a positive
 * maximum over a nominal length.
 */
#include "shells/lv2/Lv2BlockLength.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// A block length option of any integer width; 0 when it is none of them.
int64_t integerOption (const LV2_Options_Option& option, LV2_URID atomInt, LV2_URID atomLong)
{
    if (option.value == nullptr)
        return 0;
    if (option.type == atomInt && option.size == sizeof (int32_t))
    {
        int32_t value;
        // Copied rather than dereferenced, as an untyped pointer gives no promise of alignment.
        std::memcpy (&value, option.value, sizeof value);
        return value;
    }
    if (option.type == atomLong && option.size == sizeof (int64_t))
    {
        int64_t value;
        std::memcpy (&value, option.value, sizeof value);
        return value;
    }
    return 0;
}
} // namespace

int Lv2BlockLength::fromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map, int fallback)
{
    if (options == nullptr)
        return fallback;
    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
    const LV2_URID atomInt = urid (LV2_ATOM__Int), atomLong = urid (LV2_ATOM__Long);

    int64_t maximum = 0, nominal = 0;
    // The list has no count; an entry with zero key and null value ends it.
    for (const auto* option = options; option->key != 0 || option->value != nullptr; ++option)
    {
        if (option->key == urid (LV2_BUF_SIZE__maxBlockLength))
            maximum = integerOption (*option, atomInt, atomLong);
        else if (option->key == urid (LV2_BUF_SIZE__nominalBlockLength))
            nominal = integerOption (*option, atomInt, atomLong);
    }
    // Beyond this a promise is not believed: run splits whatever it gets anyway.
    constexpr int64_t largestBlock = 1 << 16;
    // A missing, mistyped or negative maximum yields to the nominal length. A maximum of 1000000
    // is capped at 65536; neither being positive gives the fallback.
    const int64_t chosen = maximum > 0 ? maximum : nominal;
    return chosen > 0 ? (int)std::min (chosen, largestBlock) : fallback;
}
