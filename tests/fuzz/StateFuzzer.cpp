// Feeds arbitrary bytes to setStateInformation. A block that does not hold an "ORVO" tree must
// leave the processor exactly as it was; any block leaves sane parameters behind, and what is
// then saved restores to the same bytes.
#include "fuzz/FuzzSupport.h"
#include "processor/UntrustedXml.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{
// The framework's own reader cannot be trusted with such input, so validity is judged by the
// guarded reader, on its own, before the processor sees the block.
bool holdsOrvoTree (const uint8_t* data, size_t size)
{
    const auto xml = UntrustedXml::parseStateBlock (data, (int)size);
    return xml != nullptr && xml->hasTagName ("ORVO");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzzSupport;
    if (size > (size_t)std::numeric_limits<int>::max())
        return 0;

    OrvoProcessor processor;
    editAwayFromDefaults (processor);
    const auto before = savedState (processor);
    const auto nameBefore = processor.currentPresetName;

    processor.setStateInformation (data, (int)size);
    const auto after = savedState (processor);
    requireSaneParameters (processor);

    if (!holdsOrvoTree (data, size))
    {
        require (after == before, "a block without an ORVO tree leaves the saved state byte-identical");
        require (processor.currentPresetName == nameBefore, "a block without an ORVO tree keeps the name");
        return 0;
    }

    OrvoProcessor second;
    second.setStateInformation (after.data(), (int)after.size());
    require (savedState (second) == after, "a saved state restores to the same bytes");
    return 0;
}
