#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A file written beside its target under a temporary name and renamed over it only when
// complete, so that a failed run never leaves a partial file behind.
class StagedFile
{
public:
    explicit StagedFile (const juce::File& target);

    juce::Result open();
    juce::FileOutputStream& stream() { return *out; }
    std::unique_ptr<juce::FileOutputStream> releaseStream() { return std::move (out); }
    juce::Result commit();

    const juce::File& getTarget() const noexcept { return target; }
    // Where the file is written until `commit`, for a writer that finishes it through its own stream.
    const juce::File& getStagedFile() const noexcept { return temp.getFile(); }

    static juce::Result cannotWrite (const juce::File& file, const juce::String& why);

private:
    juce::File target;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> out;
};
