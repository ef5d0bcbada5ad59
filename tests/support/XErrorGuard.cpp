#include "support/XErrorGuard.h"

#ifdef _WIN32
void installXErrorHandler() {}
#else
#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// On a bare Xvfb there is no window manager; Xlib's default handler would end the process on
// the first error a top-level window raises.
void installXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}
#endif
