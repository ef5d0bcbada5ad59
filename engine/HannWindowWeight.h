#pragma once

#include <cmath>

namespace hannWindow
{
// Near a Hann window's ends, where its weight 0.5 + 0.5 cos (offset pi / halfLength) is small, the
// weight is sin^2 (delta / 2) with delta = pi - |theta|, which a short series gives to a relative
// error far below a float step. `theta` is the same double the direct formula takes the cosine
// of, and that cosine is within two units in the last place, so the direct weight lies within
// `bound` of the series': where the whole bound rounds to one float, that float is the direct
// formula's, and it is written to `weight`. Returns false where it does not, or away from the ends.
inline bool weightNearEnds (double offset, double halfLength, float& weight) noexcept
{
    constexpr double pi = 3.141592653589793;
    // The double pi falls short of pi by this much.
    constexpr double piShortfall = 1.2246467991473532e-16;
    constexpr double largestHalfDelta = 0.15;
    const double theta = offset * pi / halfLength;
    const double x = 0.5 * ((pi - std::fabs (theta)) + piShortfall);
    if (!(std::fabs (x) <= largestHalfDelta))
        return false;
    // sin x to x^9: the next term is below 3e-17 of x here.
    const double x2 = x * x;
    const double sine =
        x + x * x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0))));
    const double w = sine * sine;
    const double bound = 1.2e-16 + 1e-14 * w;
    const auto below = (float)(w - bound);
    if (below != (float)(w + bound))
        return false;
    weight = below;
    return true;
}
} // namespace hannWindow
