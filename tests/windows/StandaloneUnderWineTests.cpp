// The Windows standalone program as a user starts it: on a display, without a sound card, with
// the private application-data folder of the test binary. A picture of its window is left in
// the build folder for a person to look at.
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/StandaloneSettings.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <set>

namespace
{
using standaloneSettings::expectTheStatePlantedBeforeTheRun;
using standaloneSettings::partialDemonState;

// Carries the wanted process into the enumeration callback and the matching window back out.
struct WindowSearch
{
    DWORD processId;
    HWND found;
};

// Called by EnumWindows for each top-level window until it returns FALSE. The process is compared
// as well as the title, so another program's window called Orvo is not taken.
BOOL CALLBACK checkWindow (HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<WindowSearch*> (context);
    DWORD owner = 0;
    GetWindowThreadProcessId (window, &owner);
    WCHAR title[64] = {};
    GetWindowTextW (window, title, 64);
    if (owner == search.processId && IsWindowVisible (window) && juce::String (title) == "Orvo")
    {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND findWindow (DWORD processId)
{
    WindowSearch search{processId, nullptr};
    // EnumWindows calls back before it returns, so a pointer to a local is enough. Its result is
    // not checked because stopping early on a match also makes it return FALSE; `found` stays null
    // when nothing matched.
    EnumWindows (checkWindow, reinterpret_cast<LPARAM> (&search));
    return search.found;
}

// The window's pixels as the screen shows them.
juce::Image capture (HWND window)
{
    // Screen coordinates of the whole window, frame and title bar included. If the call fails the
    // rectangle stays zero and an empty image is returned.
    RECT r{};
    GetWindowRect (window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return {};

    HDC screen = GetDC (nullptr);
    HDC memory = CreateCompatibleDC (screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height asks for rows from top to bottom, so row y starts at y * w. With 32 bits
    // per pixel the rows need no padding, which that index relies on.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The previous object is kept because a bitmap must be selected out of its context before it
    // can be deleted.
    auto* old = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GDI may batch its drawing, so it is flushed before the pixels are read straight from memory.
    GdiFlush();

    juce::Image image (juce::Image::RGB, w, h, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The top byte carries no alpha in this format, so it is set to opaque: 0x00336699
            // becomes 0xff336699.
            const auto bgra = static_cast<const juce::uint32*> (bits)[y * w + x];
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) (bgra | 0xff000000u)));
        }

    SelectObject (memory, old);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return image;
}

// Looks at every second pixel in both directions, a quarter of the picture, as it runs again after
// each capture. An empty image gives 0.
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int)colours.size();
}

// The program as its own process, ended at the latest when the test ends.
class Program
{
public:
    explicit Program (const juce::File& exe)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof (startup);
        // The quotes keep a path with spaces together as the program name.
        const auto quoted = "\"" + exe.getFullPathName() + "\"";
        // CreateProcessW may write into its command line, so it needs a modifiable buffer and not
        // a constant string.
        std::wstring line (quoted.toWideCharPointer());
        if (CreateProcessW (nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process))
            CloseHandle (process.hThread);
        else
            process.hProcess = nullptr;
    }

    ~Program()
    {
        // A null process handle marks a program that never started, so there is nothing to end or
        // close.
        if (process.hProcess == nullptr)
            return;
        if (isRunning())
            TerminateProcess (process.hProcess, 1);
        CloseHandle (process.hProcess);
    }

    bool started() const { return process.hProcess != nullptr; }
    DWORD id() const { return process.dwProcessId; }
    // A zero timeout makes this a poll: the handle is signalled once the process has ended.
    bool isRunning() const { return WaitForSingleObject (process.hProcess, 0) == WAIT_TIMEOUT; }
    bool waitForExit (DWORD timeoutMs) const
    {
        return WaitForSingleObject (process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    }

    DWORD exitCode() const
    {
        // If the query fails, the 1 remains and cannot be mistaken for a clean exit. Call this
        // after waitForExit has succeeded, since a running process has no final code yet.
        DWORD code = 1;
        GetExitCodeProcess (process.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process{};
};
} // namespace

TEST (Standalone, SettingsFileLiesInTheApplicationDataFolderUnderOrvo)
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    EXPECT_EQ (standaloneSettings::options().getDefaultFile(),
               appData.getChildFile ("Orvo").getChildFile ("Orvo.settings"));
}

TEST (Standalone, StartsWithoutAnAudioDeviceDrawsItsWindowAndKeepsItsStateOnClose)
{
    // The state is saved to disk before the program starts, so the program can load it at startup.
    // The block closes this settings object before the launch.
    const auto settingsFile = standaloneSettings::options().getDefaultFile();
    {
        juce::PropertiesFile seeded (settingsFile, standaloneSettings::options());
        seeded.setValue ("filterState", partialDemonState());
        ASSERT_TRUE (seeded.save());
    }

    Program program (juce::File (ORVO_STANDALONE));
    ASSERT_TRUE (program.started());
    HWND window = nullptr;
    // Polls every 200 ms for up to a minute, and gives up early if the process ends.
    for (int waited = 0; waited < 60000 && window == nullptr && program.isRunning(); waited += 200)
    {
        juce::Thread::sleep (200);
        window = findWindow (program.id());
    }
    ASSERT_NE (window, nullptr) << "no window titled Orvo";

    // The editor is drawn a while after the window appears; it must stay up all that time.
    juce::Image picture;
    for (int waited = 0; waited < 30000 && program.isRunning(); waited += 1000)
    {
        juce::Thread::sleep (1000);
        picture = capture (window);
        // The first two pictures never end the loop; the earliest that can is the third, about
        // three seconds after the window was found. If the colours never suffice, the last picture
        // is kept for the check and the screenshot.
        if (waited >= 2000 && distinctColours (picture) > 64)
            break;
    }
    ASSERT_TRUE (program.isRunning()) << "the program ended by itself";
    EXPECT_GT (distinctColours (picture), 64) << "the window shows no editor";
    // The colour check above does not stop the test, so a picture that failed it is still written
    // out for inspection.
    if (picture.isValid())
    {
        const juce::File screenshot (ORVO_SCREENSHOT_FILE);
        // FileOutputStream would append to a screenshot left by an earlier run.
        screenshot.deleteFile();
        juce::FileOutputStream out (screenshot);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    // What the close button sends.
    PostMessageW (window, WM_CLOSE, 0, 0);
    // Posting returns at once, so the exit is waited for here. Code 0 then tells a normal close
    // from a forced end, for which the destructor uses 1.
    ASSERT_TRUE (program.waitForExit (15000)) << "the program did not close from its window";
    EXPECT_EQ (program.exitCode(), 0u);

    // Opened only after the process has exited, so it reads what the program left on disk.
    juce::PropertiesFile saved (settingsFile, standaloneSettings::options());
    expectTheStatePlantedBeforeTheRun (saved);
}
