#pragma once

#include <vector>

struct _XDisplay; // Xlib's display; its header's macros stay out of the tests that include this

// What a test reads of a window's picture on the X server.
namespace screenPixels
{
// An area of a window as the server holds it; empty when it cannot be read.
std::vector<unsigned long> read (_XDisplay* display, unsigned long window, int x, int y, int width,
                                 int height);

// Drawn, as opposed to the plain window the framework shows before its first paint.
bool isDrawn (const std::vector<unsigned long>& pixels);
} // namespace screenPixels
