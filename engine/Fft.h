#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// In-place complex FFT of a power-of-two size: decimation in time, run as radix-4 passes (with
// one radix-2 pass first when log2(N) is odd). Neither direction scales by 1/N, so a forward
// transform followed by an inverse one multiplies the data by N.
class Fft
{
public:
    // Allocates the tables for `size` points, rounded up to a power of two (at least 1).
    void prepare (int size);
    int getSize() const { return size; }

    // Bytes held by the tables sized in prepare.
    size_t getBufferBytes() const noexcept
    {
        return (swapPairs.capacity() + bitReverse.capacity()) * sizeof (int) +
               (passTwiddles.capacity() + wideTwiddles.capacity()) * sizeof (float);
    }

    // Transforms getSize() complex values in place; does not allocate.
    void transform (std::complex<float>* data, bool inverse) const;

    // The same transform for data whose element j already stands at bitReversed (j): a caller
    // that fills or computes its input element by element stores it there and saves the
    // permutation pass.
    void transformReordered (std::complex<float>* data, bool inverse) const;
    int bitReversed (int j) const noexcept { return bitReverse[(size_t)j]; }
    const int* bitReversedTable() const noexcept { return bitReverse.data(); }

private:
    template <bool inverse> void run (float* data) const;
    void permute (std::complex<float>* data) const;
    static void addPassTwiddles (std::vector<float>& table, int quarter, int lanes);

    int size = 0;
    std::vector<int> swapPairs;
    std::vector<int> bitReverse;
    bool leadingRadix2 = false;
    // For every radix-4 pass with a quarter length of 2 or more, for each pair of butterflies:
    // w, w^2 and w^3 as (re, re) and (-im, im) lanes, ready for two interleaved complex values.
    std::vector<float> passTwiddles;
    // The same from the first pass with a quarter length of 4, four butterflies to a row, for
    // processors with 256-bit vectors.
    std::vector<float> wideTwiddles;
    bool wide = false;
};
