#pragma once

#include <juce_core/juce_core.h>

// Points the user's documents folder at a fresh empty directory for the lifetime of the object.
// On Linux the framework reads XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs (HOME is already
// private to the test binary), so that file is written here and removed again afterwards.
class TemporaryDocumentsFolder
{
public:
    TemporaryDocumentsFolder()
    {
        folder.createDirectory();
        dirsFile.getParentDirectory().createDirectory();
        dirsFile.replaceWithText ("XDG_DOCUMENTS_DIR=\"" + folder.getFullPathName() + "\"\n");
    }

    ~TemporaryDocumentsFolder()
    {
        dirsFile.deleteFile();
        folder.deleteRecursively();
    }

    const juce::File folder = juce::File::createTempFile ("orvo-documents");

private:
    const juce::File dirsFile = juce::File ("~/.config/user-dirs.dirs");

    JUCE_DECLARE_NON_COPYABLE (TemporaryDocumentsFolder)
};
