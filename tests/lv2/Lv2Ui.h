#pragma once

#include "Lv2Host.h"

#include <lv2/ui/ui.h>

#include <string>
#include <utility>
#include <vector>

struct _XDisplay; // Xlib's display; its header's macros stay out of the tests

// Opens a plug-in's X11 UI the way an LV2 host embeds it: inside a window of the host's own, with
// instance access, the resize feature and idle calls from the host's thread. What the UI writes
// to the plug-in's control ports is kept.
class Lv2Ui
{
public:
    Lv2Ui (Lv2Host& host, const std::string& pluginUri);
    ~Lv2Ui();
    Lv2Ui (const Lv2Ui&) = delete;
    Lv2Ui& operator= (const Lv2Ui&) = delete;

    bool isOpen() const { return handle != nullptr && widget != nullptr; }
    void idle (int times);
    // Idles until the UI's window is mapped and viewable, for at most about three seconds.
    bool idleUntilShown();

    // A left click at a point of the UI's window, through the X server.
    void click (int x, int y);
    // One notch of the mouse wheel at a point of the UI's window, up or down.
    void wheel (int x, int y, bool up);
    // An area of the UI's window as the X server holds it; empty when it cannot be read.
    std::vector<unsigned long> pixels (int x, int y, int width, int height) const;

    // The size the UI last asked its host for.
    int requestedWidth = 0, requestedHeight = 0;
    // Every float the UI wrote to a port, as (port index, value), in order.
    std::vector<std::pair<uint32_t, float>> writes;

private:
    static int resizeCallback (LV2UI_Feature_Handle feature, int width, int height);
    void pressAndRelease (int x, int y, unsigned int button);
    static void writeCallback (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                               const void* buffer);

    _XDisplay* display = nullptr;
    unsigned long parent = 0; // an X window id
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    LV2UI_Resize resize{this, resizeCallback};
};
