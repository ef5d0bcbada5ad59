// orvo-snapshot: paints Orvo's window into a PNG file at a chosen size and theme. No audio
// device is opened; the processor is prepared at 44.1 kHz so the status line reads as it does in
// a host. The window itself is never shown; a menu or the SAVE dialog is opened for real (the
// framework puts it on the desktop, so these need a display) and painted over the window where
// it opened.
#include "controls/Theme.h"
#include "editor/OrvoEditor.h"
#include "processor/FactoryPresets.h"
#include "tools/orvo-snapshot/DemoNotes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#endif

#include <cstdio>
#include <functional>
#include <optional>

namespace
{
// Exit status when parse() refuses the arguments; runFailure is for a popup that cannot open or a
// picture that cannot be written, and success is 0.
constexpr int usageFailure = 2;
constexpr int runFailure = 1;
// Holds for the first prepareToPlay only: with --notes, DemoNotes::sing prepares the processor
// again at the demo phrase's own rate.
constexpr double sampleRate = 44100.0;

// The width range is repeated as plain numbers in parse(), so a change to it has to be made in
// both places.
const char* const usage = "usage: orvo-snapshot --out FILE.png [--width 780..2080] [--theme NAME]\n"
                          "                     [--preset NAME] [--notes] [--help-sheet]\n"
                          "                     [--color-menu | --preset-menu | --save-dialog]\n"
                          "  --width       window width in pixels (default 1040); the height follows the\n"
                          "                window's aspect ratio of 1.625\n"
                          "  --theme       GOLD, ICE, RED, MINT, VIOLET or LIGHT (default GOLD)\n"
                          "  --preset      a built-in preset to apply first, e.g. \"HARD TUNE\"\n"
                          "  --notes       sing the demo phrase through the settings first, so the meter\n"
                          "                shows the notes they give\n"
                          "  --help-sheet  show the help overlay\n"
                          "  --color-menu  open the COLOR menu\n"
                          "  --preset-menu open the preset menu\n"
                          "  --save-dialog open the SAVE PRESET dialog\n"
                          "  The last three open a window of their own and need a display.\n";

enum class Popup
{
    none,
    colourMenu,
    presetMenu,
    saveDialog
};

struct PopupOption
{
    const char* name;
    Popup popup;
};

// findPopup matches arguments against this table. A new popup also needs a case in openPopup, and
// the usage text and the messages that list these options by name need extending.
constexpr PopupOption popupOptions[] = {
    {"--color-menu", Popup::colourMenu},
    {"--preset-menu", Popup::presetMenu},
    {"--save-dialog", Popup::saveDialog},
};

// Each option here has a branch in parse() that reads the following argument. Listing it lets
// parse() refuse a missing value before that branch advances the index.
const char* const valueOptions[] = {"--out", "--width", "--theme", "--preset"};

const char* const needsDisplay =
    "orvo-snapshot: --color-menu, --preset-menu and --save-dialog need a display (try xvfb-run)\n";

// The initial values stand for options that were not given; only `out` has no usable default, and
// parse() insists on it.
struct Options
{
    juce::File out;
    int width = OrvoEditor::designWidth;
    const Theme* theme = &themes[0];
    // Index into factoryPresets, or -1 to leave the processor's settings as they are.
    int program = -1;
    bool notes = false;
    bool helpSheet = false;
    Popup popup = Popup::none;
};

// Always returns an empty result, so that parse() can print the reason and leave in a single
// return statement.
std::optional<Options> refuse (const juce::String& message)
{
    std::fputs (("orvo-snapshot: " + message + "\n").toRawUTF8(), stderr);
    return std::nullopt;
}

// Ignores case. The loop variable must stay a reference, because the returned pointer has to point
// into `themes` and not at a copy that dies with the loop.
const Theme* findTheme (const juce::String& name)
{
    for (const auto& theme : themes)
        if (name.equalsIgnoreCase (theme.name))
            return &theme;
    return nullptr;
}

// The position in factoryPresets doubles as the program number that snapshot() passes to
// applyProgram.
int findProgram (const juce::String& name)
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (name.equalsIgnoreCase (factoryPresets[i].name))
            return (int)i;
    return -1;
}

// Matches the exact spelling, unlike theme and preset names, which ignore case.
std::optional<Popup> findPopup (const juce::String& arg)
{
    for (const auto& option : popupOptions)
        if (arg == option.name)
            return option.popup;
    return std::nullopt;
}

bool takesValue (const juce::String& arg)
{
    for (const auto* name : valueOptions)
        if (arg == name)
            return true;
    return false;
}

// Parses the arguments; on failure prints why and returns nothing.
std::optional<Options> parse (const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // With "--out" as the last of three arguments, i is 2 and 3 < 3 is false, so the
        // takesValue branch reports the missing value.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--notes")
            options.notes = true;
        else if (arg == "--help-sheet")
            options.helpSheet = true;
        else if (const auto popup = findPopup (arg))
        {
            // Repeating the same popup option is accepted; only a second, different one is
            // refused.
            if (options.popup != Popup::none && options.popup != *popup)
                return refuse ("--color-menu, --preset-menu and --save-dialog open one at a time");
            options.popup = *popup;
        }
        else if (takesValue (arg) && !hasValue)
            return refuse (arg + " needs a value");
        else if (arg == "--out")
            options.out = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (arg == "--width")
        {
            const auto text = args[++i];
            options.width = text.getIntValue();
            // getIntValue stops at the first character that is not a digit, so "900px" would pass
            // as 900 without the check on the characters. An empty value reads as 0 and fails the
            // range.
            if (!text.containsOnly ("0123456789") || options.width < 780 || options.width > 2080)
                return refuse ("--width must be a whole number from 780 to 2080, not \"" + text + "\"");
        }
        else if (arg == "--theme")
        {
            options.theme = findTheme (args[++i]);
            // The index has already moved on to the value, so args[i] in the message is the name
            // that was not found.
            if (options.theme == nullptr)
                return refuse ("unknown theme \"" + args[i] + "\"");
        }
        else if (arg == "--preset")
        {
            options.program = findProgram (args[++i]);
            if (options.program < 0)
                return refuse ("unknown built-in preset \"" + args[i] + "\"");
        }
        else
            return refuse ("unknown argument \"" + arg + "\"\n" + usage);
    }
    // Checked after the loop, so the options may come in any order.
    if (options.out == juce::File())
        return refuse (juce::String ("--out is required\n") + usage);
    if (!options.out.hasFileExtension ("png"))
        return refuse ("the output must be a .png file");
    return options;
}

// The framework's top-level window that `show` opened, or nothing.
juce::Component* newDesktopWindow (const std::function<void()>& show)
{
    auto& desktop = juce::Desktop::getInstance();
    // The window is recognised by the count going up: with one window before and two after, the
    // one at index 1 is returned. This works only if `show` opens its window before it returns.
    const int before = desktop.getNumComponents();
    show();
    return desktop.getNumComponents() > before ? desktop.getComponent (desktop.getNumComponents() - 1)
                                               : nullptr;
}

// Menus are found through the desktop, while the editor hands out its dialog itself. The caller
// only borrows the component and must not delete it. Null means that nothing opened.
juce::Component* openPopup (OrvoEditor& editor, Popup popup)
{
    switch (popup)
    {
    case Popup::colourMenu:
        return newDesktopWindow ([&editor] { editor.openColourMenu(); });
    case Popup::presetMenu:
        return newDesktopWindow ([&editor] { editor.openPresetMenu(); });
    case Popup::saveDialog:
        editor.openSaveDialog();
        return editor.getSaveDialog();
    case Popup::none:
        break;
    }
    return nullptr;
}

// The window's picture with what opened painted over it, where it lies relative to the window; a
// menu opened at a scaled control is scaled with it. The picture grows, transparent, where the
// popup reaches past the window.
juce::Image withPopup (const juce::Image& window, OrvoEditor& editor, juce::Component& popup)
{
    // The window's picture is taken at scale 1, so only the popup's own scaling beyond the global
    // factor counts: at 1.5 against 1.0, a menu 200 wide is painted 300 pixels wide.
    const float scale = popup.getDesktopScaleFactor() / juce::Desktop::getInstance().getGlobalScaleFactor();
    const auto shot = popup.createComponentSnapshot (popup.getLocalBounds(), true, scale);
    const auto at = popup.getScreenPosition() - editor.getScreenPosition();
    // For a 1040 x 640 window and a 200 x 100 popup at (900, 600), the union is 1100 x 700. A
    // popup at x = -20 moves the area's left edge to -20, so the window is drawn at x = 20 and the
    // popup at 0.
    const auto area = window.getBounds().getUnion (shot.getBounds() + at);

    juce::Image picture (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (picture);
    g.drawImageAt (window, -area.getX(), -area.getY());
    g.drawImageAt (shot, at.x - area.getX(), at.y - area.getY());
    return picture;
}

#if JUCE_LINUX || JUCE_BSD
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
#endif

// On a display without a window manager, a menu's window raises X errors that Xlib's default
// handler would end the program on; the framework only installs its own in applications.
void tolerateXErrors()
{
#if JUCE_LINUX || JUCE_BSD
    XSetErrorHandler (ignoreXError);
#endif
}

// Writes to a temporary file first and replaces the target only once the whole image is written,
// so a failed write leaves an existing picture untouched.
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::TemporaryFile temp (file);
    {
        // The inner block closes the stream before the temporary file takes the target's place.
        juce::FileOutputStream stream (temp.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream (image, stream))
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

// The processor is declared before the editor that refers to it, so it is destroyed after it.
// Settings, size and notes must all be in place before the picture is taken.
int snapshot (const Options& options)
{
    OrvoProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    if (options.program >= 0)
        processor.getPresetState().applyProgram (options.program);

    OrvoEditor editor (processor);
    editor.showTheme (options.theme);
    // Dividing by a double keeps the fraction until rounding; at the aspect ratio of 1.625, a
    // width of 780 gives a height of 480.
    editor.setSize (options.width, juce::roundToInt (options.width * OrvoEditor::designHeight /
                                                     (double)OrvoEditor::designWidth));
    // No message loop is running here, so the timer's work is done by a direct call.
    editor.runTimerTick();
    if (options.notes)
        DemoNotes::sing (processor, editor);
    editor.setHelpVisible (options.helpSheet);

    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    if (options.popup != Popup::none)
    {
        // Checked only when a popup is wanted, so a plain window picture works without a display.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fputs (needsDisplay, stderr);
            return runFailure;
        }
        auto* popup = openPopup (editor, options.popup);
        if (popup == nullptr)
        {
            std::fputs ("orvo-snapshot: the menu or dialog did not open\n", stderr);
            return runFailure;
        }
        image = withPopup (image, editor, *popup);
        // Has to follow withPopup, which paints the popup while it is still open.
        juce::PopupMenu::dismissAllActiveMenus();
    }
    if (!writePng (image, options.out))
    {
        std::fputs (("orvo-snapshot: cannot write " + options.out.getFullPathName() + "\n").toRawUTF8(),
                    stderr);
        return runFailure;
    }
    // Reports the size of the finished picture, which can exceed the requested width when a popup
    // reaches past the window.
    std::printf ("%s: %d x %d, %s\n", options.out.getFileName().toRawUTF8(), image.getWidth(),
                 image.getHeight(), options.theme->name);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Looked for before parsing, so help is printed even next to arguments that parse() would
    // refuse.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::fputs (usage, stdout);
        return 0;
    }
    const auto options = parse (args);
    if (!options)
        return usageFailure;

    tolerateXErrors();
    // Must outlive every component, so it is created before snapshot() builds the editor and
    // released after snapshot() has returned.
    juce::ScopedJuceInitialiser_GUI gui;
    return snapshot (*options);
}
