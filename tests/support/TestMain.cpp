// Entry point of the framework-based test binary: a private HOME so that settings and preset
// files never touch the user's, and an X error handler so that a bare Xvfb without a window
// manager does not end the process when a test opens a window.
#include "support/XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

namespace
{
void useTemporaryHome()
{
    std::string templ = "/tmp/orvo-test-home-XXXXXX";
    if (char* made = mkdtemp (templ.data()))
    {
        setenv ("HOME", made, 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
        unsetenv ("XDG_CONFIG_HOME");
    }
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    useTemporaryHome();
    installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::File (std::getenv ("HOME")).deleteRecursively();
    return result;
}
