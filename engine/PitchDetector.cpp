#include "engine/PitchDetector.h"

#include <cmath>

namespace
{
// Below this mean square (RMS 0.001, about -60 dBFS) a window counts as silence.
constexpr double silenceMeanSquare = 1e-6;
constexpr double smallestDenominator = 1e-9;
// A key maximum within 90 % of the highest one wins, which prefers the fundamental to its
// sub-octaves; below a clarity of 0.6 the window is too aperiodic to call voiced.
constexpr double keyMaximumShare = 0.9;
constexpr double voicedClarity = 0.6;
constexpr double flatParabola = 1e-12;

int smallestPowerOfTwoAtLeast (int value)
{
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}
} // namespace

void PitchDetector::prepare (int newWindowLength, int newMinLag, int newMaxLag)
{
    windowLength = newWindowLength;
    minLag = newMinLag;
    maxLag = newMaxLag;
    fft.prepare (smallestPowerOfTwoAtLeast (windowLength + maxLag + 2));
    spectrum.assign ((size_t)fft.getSize(), {});
    nsdf.assign ((size_t)(maxLag + 2), 0.0f);
}

bool PitchDetector::detect (const float* window, float& lag, float& clarity)
{
    const double energy = loadWindow (window);
    if (energy / windowLength < silenceMeanSquare)
        return false;

    computeAutocorrelation();
    computeNsdf (window, energy);

    const int firstNonPositive = findFirstNonPositive();
    if (firstNonPositive < 0)
        return false;

    float highest = 0.0f;
    const int count = collectKeyMaxima (firstNonPositive, highest);
    if (count == 0)
        return false;
    return chooseKeyMaximum (count, highest, lag, clarity);
}

double PitchDetector::loadWindow (const float* window)
{
    double energy = 0.0;
    for (int i = 0; i < windowLength; ++i)
    {
        spectrum[(size_t)i] = {window[i], 0.0f};
        energy += (double)window[i] * (double)window[i];
    }
    for (size_t i = (size_t)windowLength; i < spectrum.size(); ++i)
        spectrum[i] = {};
    return energy;
}

// Leaves r(tau) * N in the real part of spectrum[tau].
void PitchDetector::computeAutocorrelation()
{
    fft.transform (spectrum.data(), false);
    for (auto& bin : spectrum)
        bin = {bin.real() * bin.real() + bin.imag() * bin.imag(), 0.0f};
    fft.transform (spectrum.data(), true);
}

void PitchDetector::computeNsdf (const float* window, double energy)
{
    const float inverseSize = 1.0f / (float)fft.getSize();
    nsdf[0] = 1.0f;
    double m = 2.0 * energy;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        const double tail = window[windowLength - tau];
        const double head = window[tau - 1];
        m = m - tail * tail - head * head;
        const float r = spectrum[(size_t)tau].real() * inverseSize;
        nsdf[(size_t)tau] = m > smallestDenominator ? (float)(2.0 * r / m) : 0.0f;
    }
}

int PitchDetector::findFirstNonPositive() const
{
    for (int tau = 1; tau <= maxLag; ++tau)
        if (nsdf[(size_t)tau] <= 0.0f)
            return tau;
    return -1;
}

int PitchDetector::collectKeyMaxima (int start, float& highest)
{
    int count = 0;
    int tau = start;
    while (tau <= maxLag)
    {
        while (tau <= maxLag && nsdf[(size_t)tau] <= 0.0f)
            ++tau;
        if (tau > maxLag)
            break;

        int best = tau;
        while (tau <= maxLag && nsdf[(size_t)tau] > 0.0f)
        {
            if (nsdf[(size_t)tau] > nsdf[(size_t)best])
                best = tau;
            ++tau;
        }

        const float value = nsdf[(size_t)best];
        const bool isPeak = nsdf[(size_t)best - 1] <= value && value >= nsdf[(size_t)best + 1];
        if (best >= minLag && isPeak && count < maxKeyMaxima)
        {
            keyMaxima[count++] = best;
            if (value > highest)
                highest = value;
        }
    }
    return count;
}

bool PitchDetector::chooseKeyMaximum (int count, float highest, float& lag, float& clarity) const
{
    for (int i = 0; i < count; ++i)
    {
        const auto p = (size_t)keyMaxima[i];
        const float b = nsdf[p];
        if ((double)b < keyMaximumShare * (double)highest)
            continue;

        const float a = nsdf[p - 1];
        const float c = nsdf[p + 1];
        const float den = a - 2.0f * b + c;
        const float delta = std::fabs ((double)den) > flatParabola ? 0.5f * (a - c) / den : 0.0f;
        lag = (float)p + delta;
        clarity = b - 0.25f * (a - c) * delta;
        return (double)clarity > voicedClarity;
    }
    return false;
}
