/*
 * Shows progress on one line of standard error and redraws it in place with a carriage return.
 * Whether anything is drawn is settled once, in the constructor; after that `update` prints only
 * when the whole percentage changes, and the destructor wipes the line.
 */
#include "tools/orvo-render/ProgressBar.h"

#include <juce_core/juce_core.h>

#include <cstdio>

#if JUCE_WINDOWS
#include <io.h>
#define ORVO_STDERR_IS_TERMINAL (_isatty (_fileno (stderr)) != 0)
#else
#include <unistd.h>
#define ORVO_STDERR_IS_TERMINAL (isatty (STDERR_FILENO) != 0)
#endif

namespace
{
constexpr double shortestSecondsWithBar = 5.0;
constexpr int barWidth = 40;
} // namespace

ProgressBar::ProgressBar (bool quiet, double audioSeconds)
    : shown (!quiet && audioSeconds > shortestSecondsWithBar && ORVO_STDERR_IS_TERMINAL)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::update (double fraction)
{
    const int percent = juce::jlimit (0, 100, (int)(fraction * 100.0));
    if (!shown || percent == lastPercent)
        return;
    lastPercent = percent;

    char bar[barWidth + 1];
    // Rounded down: 33 percent fills 13 of the 40 places.
    const int filled = percent * barWidth / 100;
    for (int i = 0; i < barWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[barWidth] = '\0';
    std::fprintf (stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush (stderr);
}

void ProgressBar::clear()
{
    if (!shown || lastPercent < 0)
        return;
    // The drawn line is 47 characters long: 40 for the bar, two brackets, a space, three digits
    // and the percent sign. 48 blanks cover it.
    std::fprintf (stderr, "\r%*s\r", barWidth + 8, "");
    std::fflush (stderr);
    lastPercent = -1;
}
