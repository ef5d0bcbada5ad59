#pragma once

#include <juce_core/juce_core.h>

#ifdef _WIN32
// The user's documents folder as the Windows shell reports it (CSIDL_PERSONAL), without creating
// it; an empty File when the shell has none.
juce::File shellDocumentsFolder();
#endif
