/*
 * Checks the target, opens a stream on the temporary file beside it, and finally renames that file
 * over the target. A successful open has to come before stream(), which dereferences a pointer
 * that is null until then and again after releaseStream or commit. Each refusal comes back as a
 * failed Result worded by cannotWrite.
 */
#include "tools/orvo-render/StagedFile.h"

StagedFile::StagedFile (const juce::File& targetFile)
    : target (targetFile), temp (targetFile, juce::TemporaryFile::useHiddenFile)
{
}

juce::Result StagedFile::open()
{
    if (target.isDirectory())
        return StagedFile::cannotWrite (target, "it is a folder");
    if (!target.getParentDirectory().isDirectory())
        return StagedFile::cannotWrite (
            target, "the folder " + target.getParentDirectory().getFullPathName() + " does not exist");
    // The rename over the target would pass over its permissions: refuse what cp would.
    if (target.existsAsFile() && !target.hasWriteAccess())
        return StagedFile::cannotWrite (target, "it is read-only");

    out = temp.getFile().createOutputStream();
    if (out == nullptr || out->failedToOpen())
    {
        out.reset();
        return StagedFile::cannotWrite (target, "permission denied");
    }
    return juce::Result::ok();
}

juce::Result StagedFile::commit()
{
    // Null here after releaseStream: the new owner must then have checked its own writes and
    // closed the stream.
    if (out != nullptr)
    {
        // The stream buffers, so a full disk may only show in the status once flushed.
        out->flush();
        const bool ok = out->getStatus().wasOk();
        // Closed before the rename, because Windows does not replace a file with one still open.
        out.reset();
        if (!ok)
            return StagedFile::cannotWrite (target, "the disk refused the data");
    }
    if (!temp.overwriteTargetFileWithTemporary())
        return StagedFile::cannotWrite (target, "it could not be replaced");
    return juce::Result::ok();
}

juce::Result StagedFile::cannotWrite (const juce::File& file, const juce::String& why)
{
    return juce::Result::fail ("cannot write " + file.getFullPathName() + ": " + why);
}
