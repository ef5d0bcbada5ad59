// Entry point of the framework-based test binary: private user folders so that settings and
// preset files never touch the user's, and an X error handler so that a bare Xvfb without a
// window manager does not end the process when a test opens a window.
#include "support/TestEnvironment.h"
#include "support/XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
#ifdef _WIN32
// Documents and application data in a fresh folder of their own. Only a Wine session set up by
// scripts/with-wine moves the shell's folders; anywhere else the tests would reach the user's
// own, so they do not run.
juce::File usePrivateUserFolders()
{
    const auto root = juce::File::createTempFile ("orvo-test-user");
    const auto documents = root.getChildFile ("Documents");
    const auto appData = root.getChildFile ("AppData");
    documents.createDirectory();
    appData.createDirectory();
    TestEnvironment::set (TestEnvironment::documentsVariable, documents.getFullPathName());
    TestEnvironment::set (TestEnvironment::appDataVariable, appData.getFullPathName());
    if (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory) != documents ||
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory) != appData)
    {
        root.deleteRecursively();
        std::cerr << "The user's folders cannot be moved here: run the tests through scripts/with-wine.\n";
        std::exit (1);
    }
    return root;
}
#else
juce::File usePrivateUserFolders()
{
    std::string templ = "/tmp/orvo-test-home-XXXXXX";
    if (char* made = mkdtemp (templ.data()))
    {
        setenv ("HOME", made, 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
        unsetenv ("XDG_CONFIG_HOME");
        return juce::File (made);
    }
    return {};
}
#endif
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto privateFolders = usePrivateUserFolders();
    installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    privateFolders.deleteRecursively();
    return result;
}
