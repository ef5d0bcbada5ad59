/*
 * Groundwork for the fuzz targets: initialise() moves the process into a throwaway home before
 * JUCE starts. Each run can then edit a processor, snapshot its state as bytes and compare
 * snapshots, while require() turns a broken rule into an abort that libFuzzer reports as a crash.
 */
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void removeHome()
{
    // Deletes whatever HOME names at exit, so it may be registered only once HOME points to the
    // temporary folder.
    juce::File (std::getenv ("HOME")).deleteRecursively();
}
} // namespace

namespace fuzzSupport
{
void initialise()
{
    // mkdtemp overwrites the six X's in place, hence a writable string.
    std::string home = "/tmp/orvo-fuzz-home-XXXXXX";
    if (mkdtemp (home.data()) != nullptr)
    {
        setenv ("HOME", home.c_str(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
        std::atexit (removeHome);
    }
    // Lives as long as the process: libFuzzer never returns from its loop.
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

void editAwayFromDefaults (OrvoProcessor& processor)
{
    // The program goes first so that the edits land on top of it.
    processor.getPresetState().applyProgram (8);
    for (const auto& [id, value] : {std::pair{"pitch", -3.7f}, {"key", 5.0f}, {"mix", 63.0f}})
    {
        auto* param = processor.getValueTreeState().getParameter (id);
        // The setter takes a normalised 0 to 1 value, so plain units are converted first.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}

std::vector<char> savedState (OrvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    return std::vector<char> (bytes, bytes + block.getSize());
}

void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "broken promise: %s\n", what);
    std::abort();
}

void requireSaneParameters (OrvoProcessor& processor)
{
    for (const auto& row : parameterTable)
    {
        const char* id = row.id;
        const float value = processor.getValueTreeState().getRawParameterValue (id)->load();
        const auto& range = processor.getValueTreeState().getParameterRange (id);
        // NaN would fail the range comparison too; testing it first gives the accurate message.
        require (std::isfinite (value), "every parameter is a finite number");
        require (value >= range.start && value <= range.end, "every parameter lies inside its range");
    }
    require (processor.getCurrentProgram() >= 0 && processor.getCurrentProgram() < processor.getNumPrograms(),
             "the program is a factory index");
}
} // namespace fuzzSupport
