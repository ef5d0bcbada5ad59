/*
 * Asks the Windows shell for the documents path; on other platforms no function is compiled here.
 */
#include "support/ShellFolders.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlobj.h>

juce::File shellDocumentsFolder()
{
    WCHAR path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW (nullptr, path, CSIDL_PERSONAL, FALSE))
        return {};
    return juce::File (juce::String (path));
}
#endif
