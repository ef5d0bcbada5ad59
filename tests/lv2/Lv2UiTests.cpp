// The plug-in's own window as an LV2 host shows it: embedded in a host window through the X11 UI,
// with what the editor changes written to the host's control ports.
#include "Lv2TestSupport.h"
#include "Lv2Ui.h"
#include "engine/ParameterTable.h"
#include "engine/ToneSignals.h"
#include "support/PrivateScreen.h"
#include "support/ScreenPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace lv2Test;

namespace
{
// Centres of controls in the editor's 1040 x 640 design space, at the design size.
constexpr int robotPillX = 607, robotPillY = 139;
constexpr int listenButtonX = 811, listenButtonY = 40;

// The five knobs' centres, left to right; MIX opens at its top, so its wheel turns down.
struct KnobPlace
{
    const char* symbol;
    int x;
    bool wheelUp;
};
constexpr KnobPlace knobs[] = {
    {"pitch", 501, true}, {"formant", 615, true}, {"drive", 729, true},
    {"mix", 843, false},  {"output", 957, true},
};
constexpr int knobY = 245;

bool wrote (const Lv2Ui& ui, uint32_t port, float value)
{
    return std::find (ui.writes.begin(), ui.writes.end(), std::make_pair (port, value)) != ui.writes.end();
}

// Idles as a host does until the UI wrote the value, for at most about two seconds: on a loaded
// machine the window may take a while to handle a click.
bool idleUntilWritten (Lv2Ui& ui, uint32_t port, float value)
{
    for (int i = 0; i < 200 && !wrote (ui, port, value); ++i)
        ui.idle (1);
    return wrote (ui, port, value);
}

// Clicks a control whose click sets `port` to `value` until the write arrives, at most five
// times: on a loaded machine an early click can reach the window before it takes clicks.
bool clickUntilWritten (Lv2Ui& ui, int x, int y, uint32_t port, float value)
{
    for (int attempt = 0; attempt < 5 && !wrote (ui, port, value); ++attempt)
    {
        ui.click (x, y);
        for (int i = 0; i < 100 && !wrote (ui, port, value); ++i)
            ui.idle (1);
    }
    return wrote (ui, port, value);
}

// The value of the UI's last write to `port` other than `unlike`, or NAN when there is none.
float lastWriteOtherThan (const Lv2Ui& ui, uint32_t port, float unlike)
{
    for (auto w = ui.writes.rbegin(); w != ui.writes.rend(); ++w)
        if (w->first == port && w->second != unlike)
            return w->second;
    return NAN;
}

// Turns a knob one wheel notch at a time until the UI writes a new value to its port, at most
// five times, idling as a host does; the value written, or NAN.
float turnUntilWritten (Lv2Ui& ui, const KnobPlace& knob, uint32_t port, float opening)
{
    for (int attempt = 0; attempt < 5 && std::isnan (lastWriteOtherThan (ui, port, opening)); ++attempt)
    {
        ui.wheel (knob.x, knobY, knob.wheelUp);
        for (int i = 0; i < 100 && std::isnan (lastWriteOtherThan (ui, port, opening)); ++i)
            ui.idle (1);
    }
    return lastWriteOtherThan (ui, port, opening);
}

// Clicks a button until its picture changes, at most five times, idling as a host does. It first
// waits for the button to be drawn: before its first paint the window is a plain colour.
bool clickUntilItShows (Lv2Ui& ui, int x, int y)
{
    using screenPixels::isDrawn;
    const auto picture = [&] { return ui.pixels (x - 40, y - 8, 80, 16); };
    for (int i = 0; i < 300 && !isDrawn (picture()); ++i)
        ui.idle (1);
    const auto before = picture();
    if (!isDrawn (before))
        return false;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ui.click (x, y);
        for (int i = 0; i < 100; ++i)
        {
            if (picture() != before)
                return true;
            ui.idle (1);
        }
    }
    return false;
}

class Lv2Window : public testing::Test
{
protected:
    // One screen for the process, for the host window and the plug-in's window alike: the
    // plug-in's framework keeps the display it opened first.
    static void SetUpTestSuite()
    {
        static PrivateScreen screen (1280, 1024);
        if (screen.display != nullptr)
            setenv ("DISPLAY", screen.name.c_str(), 1);
    }

    void SetUp() override
    {
        ASSERT_TRUE (host.isReady());
        ASSERT_EQ (host.firstUi().first, pluginUri + ":UI");
        ASSERT_TRUE (ui.isOpen()) << "an X display is needed (run under xvfb-run)";
        ASSERT_TRUE (ui.idleUntilShown());
        ui.idle (5);
    }

    void run() { host.process ({std::vector<float> (512, 0.1f), std::vector<float> (512, 0.1f)}, 512); }

    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
    Lv2Ui ui{host, pluginUri};
};
} // namespace

TEST_F (Lv2Window, OpensTheEditorInsideTheHostWindowAtItsDesignSize)
{
    EXPECT_EQ (ui.requestedWidth, 1040);
    EXPECT_EQ (ui.requestedHeight, 640);

    const auto output =
        host.process ({std::vector<float> (4096, 0.1f), std::vector<float> (4096, 0.1f)}, 512);
    ui.idle (5);
    EXPECT_FLOAT_EQ (output.left.back(), 0.1f);
}

// A host that asks for a second window of the same instance gets none, and the first stays.
TEST_F (Lv2Window, ASecondWindowOfTheSameInstanceIsRefused)
{
    {
        Lv2Ui second{host, pluginUri};
        EXPECT_FALSE (second.isOpen());
    }
    ui.writes.clear();
    EXPECT_TRUE (clickUntilWritten (ui, robotPillX, robotPillY, 0, 1.0f));
}

// On opening, the window tells the host every setting, so that a host whose ports still hold
// other values than a restored state comes to agree with the plug-in.
TEST_F (Lv2Window, TellsTheHostEverySettingWhenItOpens)
{
    for (uint32_t port = 0; port < parameterCount; ++port)
        EXPECT_TRUE (wrote (ui, port, host.controls().at (host.portSymbol (port)))) << host.portSymbol (port);
}

TEST_F (Lv2Window, AChoiceClickedInTheEditorReachesTheHostsPort)
{
    ui.writes.clear();
    ASSERT_TRUE (clickUntilWritten (ui, robotPillX, robotPillY, 0, 1.0f))
        << "the ROBOT pill's mode, index 1, to the mode port";
    ui.idle (5);
    EXPECT_EQ (ui.writes.size(), 1u);
    EXPECT_EQ (host.portSymbol (0), "mode");
    EXPECT_FLOAT_EQ (savedSetting (host, "mode"), 1.0f);

    // The host takes the write into its port: the plug-in keeps the value.
    host.setControl ("mode", 1.0f);
    run();
    EXPECT_FLOAT_EQ (savedSetting (host, "mode"), 1.0f);
}

// Every number setting turned in the editor after it opened reaches its port, with the value the
// plug-in then holds; the writes on opening do not count.
TEST_F (Lv2Window, EachKnobTurnedInTheEditorReachesItsHostPort)
{
    for (const auto& knob : knobs)
    {
        SCOPED_TRACE (knob.symbol);
        uint32_t port = 0;
        while (port < parameterCount && host.portSymbol (port) != knob.symbol)
            ++port;
        ASSERT_LT (port, parameterCount);
        const float opening = host.controls().at (knob.symbol);
        ui.writes.clear();
        const float written = turnUntilWritten (ui, knob, port, opening);
        ASSERT_FALSE (std::isnan (written)) << "no new value reached the port";
        EXPECT_EQ (written > opening, knob.wheelUp);
        ui.idle (5);
        EXPECT_FLOAT_EQ (savedSetting (host, knob.symbol), written);
        EXPECT_TRUE (std::all_of (ui.writes.begin(), ui.writes.end(),
                                  [port] (const auto& w) { return w.first == port; }))
            << "a knob writes its own port only";
    }
}

// A change from the host's port reaches the editor, but is not written back as the editor's.
TEST_F (Lv2Window, AHostsPortChangeIsNotSentBack)
{
    ui.writes.clear();
    host.setControl ("pitch", 7.0f);
    run();
    ui.idle (20);
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.front().first;
    EXPECT_FLOAT_EQ (savedSetting (host, "pitch"), 7.0f);
}

// LISTEN's verdict sets key and scale in the plug-in, and the host's ports hear of it.
TEST_F (Lv2Window, KeyAndScaleFromListenReachTheHostsPorts)
{
    // Time per note in the ratio A 3, C 2, E 2, D 1, B 1, F 1, G 1: a phrase in A minor.
    const std::pair<double, double> phrase[] = {{57, 1.5},  {60, 0.55}, {64, 0.55}, {62, 0.55}, {60, 0.55},
                                                {59, 0.55}, {64, 0.55}, {65, 0.55}, {67, 0.55}, {69, 0.3}};
    std::vector<float> melody;
    for (const auto& [note, seconds] : phrase)
    {
        const auto tone = toneSignals::vowel (sampleRate, 440.0 * std::pow (2.0, (note - 69.0) / 12.0), 0.3f,
                                              (int)(seconds * sampleRate));
        melody.insert (melody.end(), tone.begin(), tone.end());
    }
    melody.resize ((size_t)(6.5 * sampleRate), 0.0f);

    // The button shows that it listens before any sound comes, so the six seconds start with the
    // phrase. They end within its first round; more rounds only leave time for a slow window.
    ui.writes.clear();
    ASSERT_TRUE (clickUntilItShows (ui, listenButtonX, listenButtonY)) << "the click on LISTEN shows nothing";
    const size_t blocksPerRound = melody.size() / maxBlockLength;
    for (size_t i = 0; i < 3 * blocksPerRound && !(wrote (ui, 4, 9.0f) && wrote (ui, 5, 1.0f)); ++i)
    {
        const auto start = melody.begin() + (long)((i % blocksPerRound) * maxBlockLength);
        const std::vector<float> block (start, start + (long)maxBlockLength);
        host.process ({block, block}, maxBlockLength);
        if (i % 8 == 0)
            ui.idle (1);
    }
    EXPECT_TRUE (idleUntilWritten (ui, 4, 9.0f)) << "key A";
    EXPECT_TRUE (idleUntilWritten (ui, 5, 1.0f)) << "scale Minor";
    EXPECT_FLOAT_EQ (savedSetting (host, "key"), 9.0f);
    EXPECT_FLOAT_EQ (savedSetting (host, "scale"), 1.0f);
}
