#pragma once

#include <juce_core/juce_core.h>

// A file written beside its target under a hidden name and renamed over it only when every byte
// is written and on the disk, so that a failed or interrupted run never leaves a partial file in
// its place. The replacement keeps the old file's mode, and its owner and group where the user may
// set them. The staged name (.NAME.orvo-render.XXXXXX) is locked while this run lives, so that a
// later run can tell a killed run's leftover from a running one's file and remove it.
class StagedFile
{
public:
    explicit StagedFile (const juce::File& target);
    ~StagedFile(); // removes the staged file unless it replaced the target
    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    juce::Result open();

    // Writes at `position`, all of it or a failure that names the reason; the file's length is
    // the furthest byte written.
    juce::Result writeAt (juce::int64 position, const void* data, size_t bytes);
    juce::Result append (const void* data, size_t bytes) { return writeAt (written, data, bytes); }
    juce::int64 getLength() const noexcept { return written; }
    int getDescriptor() const noexcept { return descriptor; }

    // The file on the disk with the length written and the old file's permissions; then `replace`
    // renames it over the target. Finish every file of a run before replacing any.
    juce::Result finish();
    juce::Result replace();
    juce::Result commit();

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getStagedFile() const noexcept { return staged; }

    static juce::Result cannotWrite (const juce::File& file, const juce::String& why);
    // "the disk is full", or the system's own words for `error`.
    static juce::String reasonFor (int error);
    // Whether `name` is the name of a file staged by this tool.
    static bool isStagedName (const juce::String& name);

private:
    juce::Result failed (int error);
    void removeLeftovers() const;

    juce::File target;
    juce::File staged;
    int descriptor = -1;
    juce::int64 written = 0;
    bool finished = false;
    bool replaced = false;
};
