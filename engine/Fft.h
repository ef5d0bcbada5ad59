#pragma once

#include <complex>
#include <vector>

// In-place complex FFT of a power-of-two size. Neither direction scales by 1/N, so a forward
// transform followed by an inverse one multiplies the data by N.
class Fft
{
public:
    // Allocates the tables for `size` points; size must be a power of two, at least 1.
    void prepare (int size);
    int getSize() const { return size; }

    // Transforms getSize() complex values in place; does not allocate.
    void transform (std::complex<float>* data, bool inverse) const;

private:
    int size = 0;
    std::vector<int> bitReverse;
    std::vector<std::complex<float>> twiddles;
};
