// The standalone program as a user starts it: on a display, without a sound card, with the
// private HOME of the test binary.
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/PrivateScreen.h"
#include "support/ScreenPixels.h"
#include "support/StandaloneSettings.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
// Generous: an instrumented build checks for leaks on its way out, on a busy machine too.
constexpr int exitTimeoutMs = 20000;

juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config/Orvo.settings");
}

using standaloneSettings::expectTheStatePlantedBeforeTheRun;
using standaloneSettings::partialDemonState;

bool hasName (Display* display, Window window, const char* name)
{
    // The framework names its windows in UTF-8, which XFetchName does not return.
    XTextProperty windowName{};
    if (XGetWMName (display, window, &windowName) == 0 || windowName.value == nullptr)
        return false;
    const bool matches = windowName.nitems == std::strlen (name) &&
                         std::memcmp (windowName.value, name, windowName.nitems) == 0;
    XFree (windowName.value);
    return matches;
}

bool belongsTo (Display* display, Window window, pid_t pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                            &remaining, &data) != Success ||
        data == nullptr)
        return false;
    const bool matches =
        count == 1 && format == 32 && (pid_t) * reinterpret_cast<unsigned long*> (data) == pid;
    XFree (data);
    return matches;
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Other tests may have windows open on the same display: look for this program's own. Only a
// shown one counts: while it builds its main window the framework makes and destroys a few
// hidden windows of the same name, and a test holding on to one of those would wait, click and
// close in vain.
Window findWindow (Display* display, Window window, const char* name, pid_t pid)
{
    if (hasName (display, window, name) && belongsTo (display, window, pid) && isViewable (display, window))
        return window;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow (display, children[i], name, pid);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

// This process's DISPLAY, or none when it has none.
std::optional<std::string> ownDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display == nullptr ? std::nullopt : std::optional<std::string> (display);
}

// This process's environment (and so its HOME) for a child, with DISPLAY set to `display`, which
// may be empty, or without DISPLAY at all.
class ChildEnvironment
{
public:
    explicit ChildEnvironment (const std::optional<std::string>& display)
    {
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp (*variable, "DISPLAY=", 8) != 0)
                variables.emplace_back (*variable);
        if (display.has_value())
            variables.push_back ("DISPLAY=" + *display);
        for (auto& variable : variables)
            pointers.push_back (variable.data());
        pointers.push_back (nullptr);
    }

    char* const* get() { return pointers.data(); }

private:
    std::vector<std::string> variables;
    std::vector<char*> pointers;
};

// The standalone as its own process, started with this process's environment (and so its HOME).
class Program
{
public:
    // On `display` when one is named, else on this process's own.
    explicit Program (const char* path, const std::string& display = {})
    {
        ChildEnvironment env (display.empty() ? ownDisplay() : display);

        // Its device probing talks a lot when there is no sound server; keep the test log clean.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* const argv[] = {const_cast<char*> (path), nullptr};
        if (posix_spawn (&pid, path, &quiet, nullptr, argv, env.get()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&quiet);
    }

    bool signal (int number) const { return pid > 0 && ::kill (pid, number) == 0; }

    ~Program()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) != pid)
            return true;
        exited = true;
        exitStatus = status;
        return false;
    }

    bool waitForExit (int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (!isRunning())
                return true;
            juce::Thread::sleep (20);
        }
        return !isRunning();
    }

    bool exitedCleanly() const { return exited && WIFEXITED (exitStatus) && WEXITSTATUS (exitStatus) == 0; }

private:
    pid_t pid = 0;
    bool exited = false;
    int exitStatus = 0;
};

struct CloseAtoms
{
    Atom protocols;
    Atom deleteWindow;
};

// The framework only looks these atoms up, so they must exist before it starts, as they do
// wherever a window manager runs.
CloseAtoms makeCloseAtoms (Display* display)
{
    return {XInternAtom (display, "WM_PROTOCOLS", False), XInternAtom (display, "WM_DELETE_WINDOW", False)};
}

// What a window manager sends when the user clicks the close button.
bool askWindowToClose (Display* display, Window window, const CloseAtoms& atoms)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms.protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)atoms.deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent (display, window, False, NoEventMask, &event) != 0;
    XFlush (display);
    return sent;
}

// A click with the left button at a point of the window, as the X server delivers one.
void clickAt (Display* display, Window window, int x, int y)
{
    for (const int type : {ButtonPress, ButtonRelease})
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
        XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (display);
        juce::Thread::sleep (100);
    }
}

// Polls until `condition` holds or `timeoutMs` has passed; true when it held.
template <typename Condition> bool waitFor (int timeoutMs, Condition condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// An area of a window as the server holds it; empty when it cannot be read.
std::vector<unsigned long> pixelsOf (Display* display, Window window, juce::Rectangle<int> area)
{
    return screenPixels::read (display, window, area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

using screenPixels::isDrawn;

// Waits until the control at `point` is drawn, then clicks it until its picture changes: a
// click that comes before the window takes clicks is lost, so it is given again.
bool clickUntilItShows (Display* display, Window window, juce::Point<int> point, juce::Rectangle<int> area)
{
    if (!waitFor (10000, [&] { return isDrawn (pixelsOf (display, window, area)); }))
        return false;
    const auto before = pixelsOf (display, window, area);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        clickAt (display, window, point.x, point.y);
        if (waitFor (2000, [&] { return pixelsOf (display, window, area) != before; }))
            return true;
    }
    return false;
}

// A window of the program once it is shown: the main window is named as soon as it exists, but
// shown only after the audio devices have been probed, which takes a while on a busy machine.
Window waitForWindow (Display* display, Program& program, const char* name = "Orvo")
{
    for (int waited = 0; waited < 15000 && program.isRunning(); waited += 100)
    {
        juce::Thread::sleep (100);
        if (const Window window = findWindow (display, DefaultRootWindow (display), name, program.id()))
            return window;
    }
    return 0;
}

juce::Rectangle<int> screenBoundsOf (Display* display, Window window)
{
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes (display, window, &attributes) == 0 ||
        !XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

// The window's bounds once they have stopped changing for a while, or after `timeoutMs`.
juce::Rectangle<int> settledBounds (Display* display, Window window, int timeoutMs = 5000)
{
    auto bounds = screenBoundsOf (display, window);
    for (int waited = 0, steady = 0; waited < timeoutMs && steady < 300; waited += 50)
    {
        juce::Thread::sleep (50);
        const auto now = screenBoundsOf (display, window);
        steady = now == bounds ? steady + 50 : 0;
        bounds = now;
    }
    return bounds;
}

// Asks for a size as a window manager or a tiling tool would, then waits until the program has
// answered with a size of its own and kept it for a while.
juce::Rectangle<int> resizeAndSettle (Display* display, Window window, int width, int height)
{
    XResizeWindow (display, window, (unsigned int)width, (unsigned int)height);
    XSync (display, False);
    auto bounds = screenBoundsOf (display, window);
    for (int waited = 0, steady = 0; waited < 5000 && steady < 300; waited += 50)
    {
        juce::Thread::sleep (50);
        const auto now = screenBoundsOf (display, window);
        const bool answered = now.getWidth() != width || now.getHeight() != height;
        steady = answered && now == bounds ? steady + 50 : 0;
        bounds = now;
    }
    return bounds;
}

struct Outcome
{
    int status = -1; // as waitpid gives it
    std::string errors;
};

// Runs the standalone with DISPLAY set to `display`, or without DISPLAY, and waits for it to end,
// up to a deadline.
Outcome runOnDisplay (const std::optional<std::string>& display)
{
    ChildEnvironment env (display);
    Outcome outcome;
    int ends[2] = {-1, -1};
    if (pipe (ends) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, ends[0]);
    char* const argv[] = {const_cast<char*> (ORVO_STANDALONE), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn (&pid, ORVO_STANDALONE, &actions, nullptr, argv, env.get()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    close (ends[1]);
    if (!spawned)
    {
        close (ends[0]);
        return outcome;
    }

    // Reads until the program ends or the deadline passes; a program that hangs is killed.
    fcntl (ends[0], F_SETFL, O_NONBLOCK);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)exitTimeoutMs;
    char chunk[512];
    for (;;)
    {
        const auto got = read (ends[0], chunk, sizeof (chunk));
        if (got > 0)
            outcome.errors.append (chunk, (size_t)got);
        else if (got == 0 || juce::Time::getMillisecondCounter() > deadline)
            break;
        else
            juce::Thread::sleep (10);
    }
    close (ends[0]);
    if (waitpid (pid, &outcome.status, WNOHANG) != pid)
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        outcome.status = -1;
    }
    return outcome;
}

juce::PropertiesFile openSavedSettings()
{
    return juce::PropertiesFile (settingsFile(), standaloneSettings::options());
}
} // namespace

TEST (Standalone, TwoInstancesStartWithoutAnAudioDeviceStayUpAndKeepTheirStateOnClose)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    const CloseAtoms atoms = makeCloseAtoms (display);
    XFlush (display);
    {
        juce::PropertiesFile seeded (settingsFile(), standaloneSettings::options());
        seeded.setValue ("filterState", partialDemonState());
        ASSERT_TRUE (seeded.save());
    }

    // Two at once, since more than one instance may run; each must stay up for a while, whether
    // or not it has found a sound card.
    Program first (ORVO_STANDALONE), second (ORVO_STANDALONE);
    ASSERT_TRUE (first.started() && second.started());
    Program* programs[] = {&first, &second};
    Window windows[] = {0, 0};
    for (int waited = 0; waited < 15000 && (waited < 2000 || windows[0] == 0 || windows[1] == 0);
         waited += 100)
    {
        juce::Thread::sleep (100);
        for (int i = 0; i < 2; ++i)
            if (windows[i] == 0)
                windows[i] = findWindow (display, DefaultRootWindow (display), "Orvo", programs[i]->id());
    }
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (programs[i]->isRunning()) << "instance " << i << " ended by itself";
        EXPECT_NE (windows[i], 0u) << "instance " << i << " shows no window titled Orvo";
    }

    // Closed one after the other, so that the second saves last.
    for (int i = 0; i < 2; ++i)
    {
        const bool closed = windows[i] != 0 && askWindowToClose (display, windows[i], atoms) &&
                            programs[i]->waitForExit (exitTimeoutMs);
        EXPECT_TRUE (closed) << "instance " << i << " did not close from its window";
        EXPECT_TRUE (programs[i]->exitedCleanly()) << "instance " << i;
    }
    XCloseDisplay (display);

    juce::PropertiesFile saved (settingsFile(), standaloneSettings::options());
    expectTheStatePlantedBeforeTheRun (saved);
}

TEST (Standalone, SigtermAndSigintSaveTheSettingsAsClosingTheWindowDoes)
{
    PrivateScreen screen (1920, 1200);
    if (screen.display == nullptr)
        GTEST_SKIP() << "no Xvfb to make a screen with";
    Display* display = screen.display;
    makeCloseAtoms (display);
    XFlush (display);

    for (const int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : "SIGINT");
        settingsFile().deleteFile();
        {
            auto seeded = openSavedSettings();
            seeded.setValue ("filterState", partialDemonState());
            ASSERT_TRUE (seeded.save());
        }

        Program program (ORVO_STANDALONE, screen.name);
        ASSERT_TRUE (program.started());
        const Window window = waitForWindow (display, program);
        ASSERT_NE (window, 0u) << "no window titled Orvo";

        // ROBOT is in the MODE row, below the title bar and the notice.
        const auto bounds = screenBoundsOf (display, window);
        const int border = (bounds.getWidth() - 1040) / 2;
        const juce::Point<int> robot (border + 607, bounds.getHeight() - border - 640 + 139);
        const auto robotArea = juce::Rectangle<int> (80, 20).withCentre (robot);

        // The window's place and the processor's state are stored only on the way out. The
        // framework puts its window back where it placed it on its first paint, so the move waits
        // for that. It comes before the click: the server tells the program of it first, so once
        // the click shows, the program has seen both.
        ASSERT_TRUE (waitFor (10000, [&] { return isDrawn (pixelsOf (display, window, robotArea)); }))
            << "the window is never drawn";
        XMoveWindow (display, window, 123, 45);
        XSync (display, False);
        ASSERT_TRUE (clickUntilItShows (display, window, robot, robotArea))
            << "the click on ROBOT changed nothing on screen";

        ASSERT_TRUE (program.signal (signal));
        EXPECT_TRUE (program.waitForExit (exitTimeoutMs)) << "still running";
        EXPECT_TRUE (program.exitedCleanly());

        auto saved = openSavedSettings();
        for (const char* key : {"audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"})
            EXPECT_TRUE (saved.containsKey (key)) << key;
        EXPECT_EQ (saved.getIntValue ("windowX"), 123);
        EXPECT_EQ (saved.getIntValue ("windowY"), 45);
        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (saved.getValue ("filterState")));
        const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("preset"), "DEMON");
        auto* mode = state->getChildByAttribute ("id", "mode");
        ASSERT_NE (mode, nullptr);
        EXPECT_EQ (mode->getIntAttribute ("value"), 1) << "the click on ROBOT is lost";
    }
}

TEST (Standalone, WindowStaysInsideASmallScreenAndKeepsTheEditorsShapeAndSize)
{
    // Too low for the window's first size, and low enough that the height limits the editor.
    constexpr int screenWidth = 1200, screenHeight = 700, noticeHeight = 30;
    PrivateScreen screen (screenWidth, screenHeight);
    if (screen.display == nullptr)
        GTEST_SKIP() << "no Xvfb to make a small screen with";
    makeCloseAtoms (screen.display);
    XFlush (screen.display);
    settingsFile().deleteFile();

    Program program (ORVO_STANDALONE, screen.name);
    ASSERT_TRUE (program.started());
    const Window window = waitForWindow (screen.display, program);
    ASSERT_NE (window, 0u) << "no window titled Orvo";

    const juce::Rectangle<int> area (0, 0, screenWidth, screenHeight);
    const auto opened = settledBounds (screen.display, window);
    EXPECT_TRUE (area.contains (opened)) << "opened at " << opened.toString();

    // The notice's Settings... button, at the right end of the bar under the title bar, once the
    // bar is drawn.
    const juce::Point<int> settingsButton (opened.getWidth() - 45, 45);
    ASSERT_TRUE (waitFor (10000,
                          [&]
                          {
                              return isDrawn (
                                  pixelsOf (screen.display, window,
                                            juce::Rectangle<int> (60, 16).withCentre (settingsButton)));
                          }))
        << "the notice was never drawn";
    clickAt (screen.display, window, settingsButton.x, settingsButton.y);
    const Window settings = waitForWindow (screen.display, program, "Audio/MIDI Settings");
    ASSERT_NE (settings, 0u) << "the notice's Settings... button opened no settings";
    const juce::Point<int> muteBox (187, 23); // "Mute audio input"
    ASSERT_TRUE (waitFor (10000,
                          [&]
                          {
                              return isDrawn (pixelsOf (screen.display, settings,
                                                        juce::Rectangle<int> (120, 16).withCentre (muteBox)));
                          }))
        << "the settings were never drawn";
    // The notice comes or goes, and the window's height changes by the notice's.
    const auto toggleMute = [&]
    {
        const auto before = screenBoundsOf (screen.display, window);
        clickAt (screen.display, settings, muteBox.x, muteBox.y);
        waitFor (10000,
                 [&] { return screenBoundsOf (screen.display, window).getHeight() != before.getHeight(); });
        return settledBounds (screen.display, window);
    };

    // Unmuted, the notice goes and the window shrinks around the editor.
    const auto unmuted = toggleMute();
    EXPECT_EQ (unmuted.getWidth(), opened.getWidth());
    EXPECT_EQ (unmuted.getHeight(), opened.getHeight() - noticeHeight) << unmuted.toString();

    const auto small = resizeAndSettle (screen.display, window, 800, 500);
    EXPECT_TRUE (area.contains (small)) << small.toString();
    EXPECT_LT (small.getWidth(), opened.getWidth());

    // Wider than the screen: the window stops at the largest size in the editor's shape that fits
    // with the notice shown, touching one edge of the screen then, and stays on it.
    const auto wide = resizeAndSettle (screen.display, window, 1920, 1100);
    EXPECT_TRUE (area.contains (wide)) << wide.toString();
    EXPECT_GE (juce::jmax (wide.getWidth() - screenWidth, wide.getHeight() + noticeHeight - screenHeight),
               -12)
        << wide.toString() << " is not the largest size that fits";
    // The title bar adds a fixed amount, so the change in size has the editor's shape.
    const double shape =
        (wide.getWidth() - small.getWidth()) / (double)(wide.getHeight() - small.getHeight());
    EXPECT_NEAR (shape, 1040.0 / 640.0, 0.05) << small.toString() << " to " << wide.toString();

    // Muted again at that size, the notice comes back above an editor of the same size, and the
    // window still fits.
    const auto muted = toggleMute();
    EXPECT_EQ (muted.getWidth(), wide.getWidth());
    EXPECT_EQ (muted.getHeight(), wide.getHeight() + noticeHeight) << muted.toString();
    EXPECT_TRUE (area.contains (muted)) << muted.toString();

    EXPECT_TRUE (program.signal (SIGTERM));
    EXPECT_TRUE (program.waitForExit (exitTimeoutMs));
}

TEST (Standalone, WithoutADisplayItSaysSoInOneLineAndFails)
{
    // A display number no server answers on; with DISPLAY unset the framework tries ":0", which a
    // test's own Xvfb may hold.
    const auto outcome = runOnDisplay (":4095");
    ASSERT_NE (outcome.status, -1) << "did not end by itself";
    EXPECT_FALSE (WIFSIGNALED (outcome.status)) << "ended by signal " << WTERMSIG (outcome.status);
    EXPECT_TRUE (WIFEXITED (outcome.status) && WEXITSTATUS (outcome.status) != 0);
    EXPECT_EQ (outcome.errors.rfind ("Orvo needs a display: ", 0), 0u) << outcome.errors;
    EXPECT_NE (outcome.errors.find (":4095"), std::string::npos) << outcome.errors;
    EXPECT_EQ (std::count (outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
}

TEST (Standalone, WithDisplayUnsetOrEmpty_ItRefusesThoughAServerAnswersOnDisplayZero)
{
    // Without DISPLAY the framework would open ":0": a server there would get a window that the
    // user, in a terminal without a display, never sees.
    std::unique_ptr<PrivateScreen> zero;
    if (Display* answering = XOpenDisplay (":0"))
        XCloseDisplay (answering);
    else if (zero = std::make_unique<PrivateScreen> (640, 480, 0); zero->display == nullptr)
        GTEST_SKIP() << "no X server answers on :0 and none could be started there";

    for (const auto& display : {std::optional<std::string>(), std::optional<std::string> ("")})
    {
        SCOPED_TRACE (display.has_value() ? "DISPLAY empty" : "DISPLAY unset");
        const auto outcome = runOnDisplay (display);
        ASSERT_NE (outcome.status, -1) << "did not end by itself";
        EXPECT_TRUE (WIFEXITED (outcome.status) && WEXITSTATUS (outcome.status) != 0);
        EXPECT_EQ (outcome.errors.rfind ("Orvo needs a display: DISPLAY is not set", 0), 0u)
            << outcome.errors;
        EXPECT_EQ (std::count (outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
    }
}

TEST (Standalone, OnAScreenSmallerThanTheEditorTheWholeWindowStaysOnIt)
{
    // Smaller than the editor's smallest size with the title bar and the notice around it.
    constexpr int screenWidth = 640, screenHeight = 480;
    PrivateScreen screen (screenWidth, screenHeight);
    if (screen.display == nullptr)
        GTEST_SKIP() << "no Xvfb to make a small screen with";
    makeCloseAtoms (screen.display);
    XFlush (screen.display);
    settingsFile().deleteFile();

    Program program (ORVO_STANDALONE, screen.name);
    ASSERT_TRUE (program.started());
    const Window window = waitForWindow (screen.display, program);
    ASSERT_NE (window, 0u) << "no window titled Orvo";

    // The title bar with its close button, and so the whole window, can be reached.
    const auto opened = settledBounds (screen.display, window);
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, screenWidth, screenHeight).contains (opened))
        << opened.toString();
    EXPECT_GT (opened.getWidth(), screenWidth / 2) << opened.toString();

    EXPECT_TRUE (program.signal (SIGTERM));
    EXPECT_TRUE (program.waitForExit (exitTimeoutMs));
}
