/*
 * Plays the host's side of an LV2 UI on X11: it opens a window, loads the UI's library and
 * instantiates the UI inside that window. The UI gets the host's features plus direct access to
 * the running plug-in instance, and its callbacks record port writes and size requests in this
 * object. Nothing runs in the background, so the UI advances only while idle() is called; clicks
 * and wheel notches call it themselves. Wait for idleUntilShown() before sending input or reading
 * pixels.
 */
#include "Lv2Ui.h"
#include "support/ScreenPixels.h"
#include "support/XErrorGuard.h"

#include <X11/Xlib.h>
#include <lv2/instance-access/instance-access.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

Lv2Ui::Lv2Ui (Lv2Host& host, const std::string& pluginUri)
{
    const auto [uiUri, binary] = host.firstUi();
    display = XOpenDisplay (nullptr);
    // An early return leaves the object partly built; the destructor releases only what was
    // reached.
    if (display == nullptr || binary.empty())
        return;
    installXErrorHandler();
    parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, 0);
    XMapWindow (display, parent);
    // Xlib buffers requests; a UI with its own connection can find the parent only once they are
    // sent.
    XFlush (display);

    library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return;
    const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    // A UI library lists its descriptors by index and ends the list with null.
    for (uint32_t i = 0; entry != nullptr && descriptor == nullptr; ++i)
    {
        const LV2UI_Descriptor* candidate = entry (i);
        if (candidate == nullptr)
            break;
        if (uiUri == candidate->URI)
            descriptor = candidate;
    }
    if (descriptor == nullptr)
        return;

    // The parent's window id travels in the data pointer itself, not behind it.
    std::vector<LV2_Feature> own = {
        {LV2_INSTANCE_ACCESS_URI, host.pluginHandle()},
        {LV2_UI__parent, reinterpret_cast<void*> ((uintptr_t)parent)},
        {LV2_UI__resize, &resize},
    };
    std::vector<const LV2_Feature*> features;
    for (const LV2_Feature* const* shared = host.features(); *shared != nullptr; ++shared)
        features.push_back (*shared);
    // Takes addresses inside own, which must not grow from here on.
    for (const auto& feature : own)
        features.push_back (&feature);
    features.push_back (nullptr);

    // Keeps the closing slash: "/a/b.lv2/ui.so" gives "/a/b.lv2/".
    const std::string bundlePath = binary.substr (0, binary.find_last_of ('/') + 1);
    handle = descriptor->instantiate (descriptor, pluginUri.c_str(), bundlePath.c_str(), writeCallback, this,
                                      &widget, features.data());
}

Lv2Ui::~Lv2Ui()
{
    // The UI's code lives in the library and its window in the parent, so cleanup comes before
    // both go.
    if (handle != nullptr)
        descriptor->cleanup (handle);
    if (library != nullptr)
        dlclose (library);
    if (display != nullptr)
    {
        if (parent != 0)
            XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }
}

void Lv2Ui::idle (int times)
{
    const auto* idleInterface =
        static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    // As a host's UI thread at 100 Hz.
    for (int i = 0; i < times && idleInterface != nullptr; ++i)
    {
        idleInterface->idle (handle);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool Lv2Ui::idleUntilShown()
{
    const auto window = (Window) reinterpret_cast<uintptr_t> (widget);
    // Up to 300 rounds of at least 10 ms, about three seconds. IsViewable also needs each ancestor
    // mapped, which is why the constructor maps the parent.
    for (int i = 0; i < 300; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return true;
        idle (1);
    }
    return false;
}

// Only notes the wish; the parent keeps its size, and 0 tells the UI it succeeded.
int Lv2Ui::resizeCallback (LV2UI_Feature_Handle feature, int width, int height)
{
    auto& ui = *static_cast<Lv2Ui*> (feature);
    ui.requestedWidth = width;
    ui.requestedHeight = height;
    return 0;
}

void Lv2Ui::writeCallback (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                           const void* buffer)
{
    // Protocol 0 means one plain float for a control port; other writes are dropped.
    if (protocol != 0 || size != sizeof (float))
        return;
    float value;
    std::memcpy (&value, buffer, sizeof value);
    static_cast<Lv2Ui*> (controller)->writes.emplace_back (port, value);
}

// Sent to the UI's own window rather than faked at a screen position, so that windows of other
// programs on the same display (tests running alongside) cannot take the click.
void Lv2Ui::click (int x, int y)
{
    pressAndRelease (x, y, Button1);
}

// X reports a wheel notch as a press and release of button 4 (up) or 5 (down).
void Lv2Ui::wheel (int x, int y, bool up)
{
    pressAndRelease (x, y, up ? Button4 : Button5);
}

void Lv2Ui::pressAndRelease (int x, int y, unsigned int button)
{
    const auto window = (Window) reinterpret_cast<uintptr_t> (widget);
    for (const int type : {ButtonPress, ButtonRelease})
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = event.xbutton.x_root = x;
        event.xbutton.y = event.xbutton.y_root = y;
        // X gives the button state from before the event, so button 1 counts as held only in its
        // release.
        event.xbutton.state = type == ButtonRelease && button == Button1 ? Button1Mask : 0;
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (display);
        // Lets the UI handle the press before the release is sent.
        idle (3);
    }
}

std::vector<unsigned long> Lv2Ui::pixels (int x, int y, int width, int height) const
{
    return screenPixels::read (display, (Window) reinterpret_cast<uintptr_t> (widget), x, y, width, height);
}
