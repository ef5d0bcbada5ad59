#pragma once

#include "engine/Fft.h"

#include <complex>
#include <vector>

// Measures the period of one analysis window with the normalised square difference function
// (NSDF), computed through an FFT autocorrelation, and picks its key maxima.
class PitchDetector
{
public:
    static constexpr int maxKeyMaxima = 64;

    // Sizes the FFT and the work buffers for windows of `windowLength` samples and periods
    // of `minLag` to `maxLag` samples; maxLag is cut to windowLength - 2, the longest lag the
    // window can measure.
    void prepare (int windowLength, int minLag, int maxLag);

    // Reads getWindowLength() samples, oldest first. Returns true when the window is voiced;
    // lag (fractional period in samples) and clarity are written only when a key maximum is chosen.
    bool detect (const float* window, float& lag, float& clarity);

    // After detect: the key maximum nearest expectedLag within `semitones` of it, if any.
    bool keyMaximumNear (double expectedLag, double semitones, float& lag, float& clarity) const;

    int getWindowLength() const { return windowLength; }
    int getFftSize() const { return fftSize; }

    // Bytes held by the buffers and tables sized in prepare.
    size_t getBufferBytes() const noexcept
    {
        return fft.getBufferBytes() +
               (spectrum.capacity() + power.capacity()) * sizeof (std::complex<float>) +
               (padded.capacity() + splitCos.capacity() + splitSin.capacity() + nsdf.capacity()) *
                   sizeof (float) +
               denominators.capacity() * sizeof (double);
    }

private:
    // The NSDF's denominators: twice the energy less the squares leaving the window, summed lag by
    // lag. `next` is the first lag whose sum is still to do.
    struct RunningDenominator
    {
        double sum = 0.0;
        int next = 1;
    };

    double loadWindow (const float* window);
    void placeLeavingSquares (const float* window);
    void computeAutocorrelation (RunningDenominator& running);
    void computeNsdf (RunningDenominator& running);
    int findFirstNonPositive() const;
    int collectKeyMaxima (int start, float& highest);
    bool chooseKeyMaximum (int count, float highest, float& lag, float& clarity) const;
    void interpolatePeak (size_t p, float& lag, float& clarity) const noexcept;

    int windowLength = 0;
    int minLag = 2;
    int maxLag = 2;
    int fftSize = 0;
    // The window is real, so its N-point transforms run at N/2 points on the even samples
    // packed with the odd ones; splitCos[k] + i splitSin[k] = exp(-2 pi i k / N), k <= N/4.
    Fft fft;
    std::vector<std::complex<float>> spectrum;
    // The window's samples in order, then zeros up to fftSize: every pair the transform reads.
    std::vector<float> padded;
    // The power spectrum in bit-reversed order, then the autocorrelation.
    std::vector<std::complex<float>> power;
    std::vector<float> splitCos;
    std::vector<float> splitSin;
    std::vector<float> nsdf;
    std::vector<double> denominators;
    int keyMaxima[maxKeyMaxima] = {};
    int keyMaximumCount = 0;
    // The processor has 256-bit vectors for the split step.
    bool wide = false;
};
