#pragma once

// The few loops that have a variant for 256-bit vectors (AVX) compile it under
// ORVO_WIDE_VECTORS, in functions of their own marked for that instruction set, and choose it once,
// in prepare, when the processor runs it. Each variant does lane for lane the same operations as
// the narrow one, so both give the same results.
// Linux only: GCC for 64-bit Windows spills 256-bit registers to a stack aligned for 128 bits.

#include <atomic>

// On by default. Off, the next prepare chooses the narrow variants whatever the processor offers,
// so that tests compare both on one machine.
inline std::atomic<bool>& wideVectorsAllowed() noexcept
{
    static std::atomic<bool> allowed{true};
    return allowed;
}

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define ORVO_WIDE_VECTORS 1
#define ORVO_WIDE_FUNCTION __attribute__ ((target ("avx")))
// For loops whose products are exact, so that a fused multiply-add rounds as the addition does.
#define ORVO_FUSED_FUNCTION __attribute__ ((target ("avx2,fma")))

inline bool hasWideVectors() noexcept
{
    return wideVectorsAllowed().load() && __builtin_cpu_supports ("avx");
}

inline bool hasFusedWideVectors() noexcept
{
    return wideVectorsAllowed().load() && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
inline bool hasWideVectors() noexcept
{
    return false;
}

inline bool hasFusedWideVectors() noexcept
{
    return false;
}
#endif
