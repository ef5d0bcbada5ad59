#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// Flushes denormal results and inputs to zero for its lifetime, as the processor does around every
// block: whoever runs the engine outside a host does the same, or its output differs in the last bits
// and tiny tails cost far more time.
class FlushDenormals
{
public:
#if defined(__SSE__) || defined(_M_X64)
    // MXCSR's flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    static constexpr unsigned int mask = 0x8040;

    FlushDenormals() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | mask);
    }
    ~FlushDenormals()
    {
        _mm_setcsr (saved);
    }

private:
    unsigned int saved;
#elif defined(__aarch64__)
    // FPCR's flush-to-zero bit.
    static constexpr unsigned long mask = 1ul << 24;

    FlushDenormals() noexcept
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        const unsigned long flushing = saved | mask;
        asm volatile("msr fpcr, %0" : : "r"(flushing));
    }
    ~FlushDenormals()
    {
        asm volatile("msr fpcr, %0" : : "r"(saved));
    }

private:
    unsigned long saved = 0;
#else
    FlushDenormals() noexcept = default;
#endif

public:
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;
};
