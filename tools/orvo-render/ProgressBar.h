#pragma once

// A one-line progress bar on standard error, drawn only when that is a terminal and the work
// is long enough to wait for.
class ProgressBar
{
public:
    ProgressBar (bool quiet, double audioSeconds);
    ~ProgressBar();

    void update (double fraction);

private:
    void clear();

    bool shown = false;
    int lastPercent = -1;
};
