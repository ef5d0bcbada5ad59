#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Where the tests point the user folders that the framework asks the system for. On Linux they
// follow HOME (the documents folder through ~/.config/user-dirs.dirs). Windows has no such
// variable: under Wine, scripts/with-wine makes the shell's documents and application-data
// folders follow these two, which a test process sets for itself.
namespace TestEnvironment
{
inline constexpr const char* documentsVariable = "ORVO_TEST_DOCUMENTS";
inline constexpr const char* appDataVariable = "ORVO_TEST_APPDATA";

// The variable that moves the settings files: HOME on Linux, the application-data one on Windows.
#ifdef _WIN32
inline constexpr const char* settingsVariable = appDataVariable;
#else
inline constexpr const char* settingsVariable = "HOME";
#endif

inline juce::String get (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

inline void set (const char* name, const juce::String& value)
{
#ifdef _WIN32
    _wputenv_s (juce::String (name).toWideCharPointer(), value.toWideCharPointer());
#else
    setenv (name, value.toRawUTF8(), 1);
#endif
}
} // namespace TestEnvironment
