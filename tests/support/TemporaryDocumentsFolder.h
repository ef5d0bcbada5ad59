#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

// Points the user's documents folder at a fresh empty directory for the lifetime of the object.
// On Linux the framework reads XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs (HOME is already
// private to the test binary), so that file is written here and removed again afterwards; on
// Windows the documents variable of TestEnvironment is set and restored.
class TemporaryDocumentsFolder
{
public:
    TemporaryDocumentsFolder()
    {
        folder.createDirectory();
#ifdef _WIN32
        TestEnvironment::set (TestEnvironment::documentsVariable, folder.getFullPathName());
#else
        dirsFile.getParentDirectory().createDirectory();
        dirsFile.replaceWithText ("XDG_DOCUMENTS_DIR=\"" + folder.getFullPathName() + "\"\n");
#endif
    }

    ~TemporaryDocumentsFolder()
    {
#ifdef _WIN32
        TestEnvironment::set (TestEnvironment::documentsVariable, previous);
#else
        dirsFile.deleteFile();
#endif
        folder.deleteRecursively();
    }

    const juce::File folder = juce::File::createTempFile ("orvo-documents");

private:
#ifdef _WIN32
    const juce::String previous = TestEnvironment::get (TestEnvironment::documentsVariable);
#else
    const juce::File dirsFile = juce::File ("~/.config/user-dirs.dirs");
#endif

    JUCE_DECLARE_NON_COPYABLE (TemporaryDocumentsFolder)
};
