#pragma once

#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

// The largest block a host promises, read from the options it passes at instantiation. Apart from
// the plug-in (and the framework) so that the LV2 tests read it directly.
namespace Lv2BlockLength
{
// bufs:maxBlockLength, else bufs:nominalBlockLength, as a 4- or 8-byte integer (hosts send
// either); `fallback` when neither is there.
int fromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map, int fallback);
} // namespace Lv2BlockLength
