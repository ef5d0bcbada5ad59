#include "engine/Fft.h"

#include <cmath>
#include <utility>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
}

void Fft::prepare (int newSize)
{
    size = newSize;
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    bitReverse.assign ((size_t)size, 0);
    for (int j = 0; j < size; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                reversed |= 1 << (bits - 1 - b);
        bitReverse[(size_t)j] = reversed;
    }

    twiddles.resize ((size_t)(size / 2));
    for (int j = 0; j < size / 2; ++j)
    {
        const double angle = -twoPi * j / size;
        twiddles[(size_t)j] = {(float)std::cos (angle), (float)std::sin (angle)};
    }
}

void Fft::transform (std::complex<float>* data, bool inverse) const
{
    for (int j = 0; j < size; ++j)
        if (j < bitReverse[(size_t)j])
            std::swap (data[j], data[bitReverse[(size_t)j]]);

    for (int length = 2; length <= size; length <<= 1)
    {
        const int half = length / 2;
        const int stride = size / length;
        for (int k = 0; k < size; k += length)
            for (int j = 0; j < half; ++j)
            {
                const auto w =
                    inverse ? std::conj (twiddles[(size_t)(stride * j)]) : twiddles[(size_t)(stride * j)];
                const auto t = w * data[k + j + half];
                data[k + j + half] = data[k + j] - t;
                data[k + j] = data[k + j] + t;
            }
    }
}
