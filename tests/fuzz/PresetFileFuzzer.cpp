// Feeds arbitrary bytes to the user preset loader as the file of a preset. A file that is not
// loaded must leave the processor exactly as it was; a loaded one names the preset and leaves
// sane parameters; nothing else is ever written into the preset folder.
#include "fuzz/FuzzSupport.h"
#include "processor/UserPresets.h"

#include <cstddef>
#include <cstdint>

namespace
{
const char* const fuzzName = "FUZZ";
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzSupport::initialise();
    getUserPresetFolder().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzzSupport;
    const auto folder = getUserPresetFolder();
    const auto file = UserPresets::fileFor (fuzzName);
    // The framework deletes a file that is replaced with no data; an empty preset file is a case too.
    const bool written =
        size > 0 ? file.replaceWithData (data, size) : file.deleteFile() && file.create().wasOk();
    require (written, "the fuzz file can be written");

    OrvoProcessor processor;
    editAwayFromDefaults (processor);
    const auto before = savedState (processor);
    const auto nameBefore = processor.getPresetState().getName();

    const bool loaded = processor.getPresetState().loadUserPreset (fuzzName);
    const auto after = savedState (processor);
    requireSaneParameters (processor);

    if (loaded)
    {
        require (processor.getPresetState().getName() == fuzzName, "a loaded preset is named after its file");
        require (!processor.getPresetState().isModified(), "a loaded preset shows no star");
    }
    else
    {
        require (after == before, "a file that is not loaded leaves the saved state byte-identical");
        require (processor.getPresetState().getName() == nameBefore,
                 "a file that is not loaded keeps the name");
    }
    require (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1,
             "loading writes nothing into the preset folder");
    return 0;
}
