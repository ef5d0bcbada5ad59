/*
 * Renders one sung phrase through each factory preset and builds a text table of the results.
 * `run` checks and makes the folder, writes the phrase there once, then gives that file to every
 * render, so that the rows differ by preset alone. A failure at any step returns at once and
 * leaves the files already written in place.
 */
#include "tools/orvo-render/DemoRun.h"

#include "processor/FactoryPresets.h"
#include "tools/orvo-render/DemoPhrase.h"
#include "tools/orvo-render/OfflineRenderer.h"
#include "tools/orvo-render/StagedFile.h"

namespace
{
// Header and rows are padded to the same widths, which is what lines them up; the last column
// needs none.
constexpr int nameColumn = 17;
constexpr int noteColumn = 12;
constexpr int peakColumn = 12;
constexpr int clippedColumn = 9;

juce::String padded (const juce::String& text, int width)
{
    // Text longer than `width` is not cut, so it pushes the rest of its row to the right.
    return text.paddedRight (' ', width);
}

juce::String speedText (const OfflineRenderer::Report& report)
{
    // Guards the division when no time was measured.
    if (report.wallSeconds <= 0.0)
        return "-";
    // 6 s of audio rendered in 0.5 s gives "12.0x".
    return juce::String (report.audioSeconds / report.wallSeconds, 1) + "x";
}
} // namespace

juce::String DemoRun::fileNameFor (int presetIndex)
{
    // `presetIndex` counts from 0 and must lie within `factoryPresets`; it is not checked here.
    const auto name =
        juce::String (factoryPresets[(size_t)presetIndex].name).toLowerCase().replaceCharacter (' ', '-');
    return juce::String (presetIndex + 1).paddedLeft ('0', 2) + "-" + name + ".wav";
}

juce::Result DemoRun::run (const juce::File& folder, juce::String& table)
{
    // As for an output file, the folder it goes into must exist; only the last level is made.
    const auto parent = folder.getParentDirectory();
    if (folder.existsAsFile())
        return StagedFile::cannotWrite (folder, "it is a file, and --demo writes into a folder");
    // Checked first because createDirectory would make missing parents too.
    if (!parent.isDirectory())
        return juce::Result::fail ("cannot create " + folder.getFullPathName() + ": the folder " +
                                   parent.getFullPathName() + " does not exist");
    // A folder that already exists counts as success, so the demo can be run again into it.
    if (auto r = folder.createDirectory(); r.failed())
        return juce::Result::fail ("cannot create " + folder.getFullPathName() + ": " +
                                   r.getErrorMessage().toLowerCase());

    const auto phrase = folder.getChildFile ("demo-phrase.wav");
    if (auto r = DemoPhrase::writeWav (phrase); r.failed())
        return r;

    // Replaces what the caller had in `table`; a failure before this point leaves that untouched.
    table = padded ("PRESET", nameColumn) + padded ("SUNG", noteColumn) + padded ("OUT", noteColumn) +
            padded ("PEAK", peakColumn) + padded ("CLIPPED", clippedColumn) + "REAL TIME\n";
    for (int i = 0; i < (int)factoryPresets.size(); ++i)
    {
        // New options on each pass, so that `edits` holds this preset alone and not the earlier
        // ones as well.
        RenderOptions options;
        options.input = phrase;
        options.output = folder.getChildFile (fileNameFor (i));
        options.quiet = true;
        RenderOptions::Edit preset;
        preset.kind = RenderOptions::Edit::Kind::factoryPreset;
        preset.presetIndex = i;
        options.edits.push_back (preset);

        OfflineRenderer::Report report;
        if (auto r = OfflineRenderer::run (options, report); r.failed())
            return r;
        table << padded (factoryPresets[(size_t)i].name, nameColumn)
              << padded (NoteTrace::describeRange (report.trace.sungSpread()), noteColumn)
              << padded (NoteTrace::describeRange (report.trace.outSpread()), noteColumn)
              << padded (OutputLevels::describePeak (report.levels.peakDb()), peakColumn)
              << padded (juce::String (report.levels.getOvers()), clippedColumn) << speedText (report)
              << "\n";
    }
    table << "\nWritten to " << folder.getFullPathName() << "\n";
    return juce::Result::ok();
}
