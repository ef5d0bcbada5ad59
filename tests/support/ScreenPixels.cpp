/*
 * Copies an area of an X window into a flat vector, row by row from the top left, and judges from
 * such a vector whether a picture is there.
 */
#include "support/ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <functional>

namespace screenPixels
{
std::vector<unsigned long> read (_XDisplay* display, unsigned long window, int x, int y, int width,
                                 int height)
{
    std::vector<unsigned long> pixels;
    XImage* image =
        XGetImage (display, window, x, y, (unsigned int)width, (unsigned int)height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back (XGetPixel (image, column, row));
    XDestroyImage (image);
    return pixels;
}

bool isDrawn (const std::vector<unsigned long>& pixels)
{
    // One unequal pair of neighbours is enough; one flat colour or an empty vector counts as not
    // drawn.
    return std::adjacent_find (pixels.begin(), pixels.end(), std::not_equal_to<>()) != pixels.end();
}
} // namespace screenPixels
