// The standalone program: the framework's standalone application, with a window that stays
// inside the screen and a quit on SIGTERM or SIGINT that saves the settings as closing the window
// does. Name, settings file, keys and window are the framework's.
#include "shells/standalone/OrvoStandaloneWindow.h"
#include "shells/standalone/QuitSignals.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
class OrvoStandaloneApp : public juce::JUCEApplication
{
public:
    OrvoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Asked before the framework opens a display: without DISPLAY it would try ":0", and a
        // server there (another user's, a virtual one) would get a window nobody sees.
        if (displayUnset() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            refuseWithoutDisplay();
            return;
        }
        mainWindow = std::make_unique<OrvoStandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings());
        mainWindow->setVisible (true);
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
    }

    void shutdown() override
    {
        quitSignals = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // An open dialog is closed first; the quit is asked again once it has gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    static bool displayUnset()
    {
#if JUCE_LINUX || JUCE_BSD
        const char* display = std::getenv ("DISPLAY");
        return display == nullptr || *display == 0;
#else
        return false;
#endif
    }

    // Without a display the framework's window cannot be built; say so instead of crashing in it.
    void refuseWithoutDisplay()
    {
        const char* display = std::getenv ("DISPLAY");
        const juce::String reason = display == nullptr || *display == 0
                                        ? juce::String ("DISPLAY is not set")
                                        : "cannot open the X display \"" + juce::String (display) + "\"";
        std::fputs (("Orvo needs a display: " + reason +
                     "; start it in a desktop session, over ssh -X, or under xvfb-run -a\n")
                        .toRawUTF8(),
                    stderr);
        setApplicationReturnValue (1);
        quit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<OrvoStandaloneWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new OrvoStandaloneApp();
}
