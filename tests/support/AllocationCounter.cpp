/*
 * Counts allocations per thread by routing allocator entry points through noteAllocation(), which
 * adds to a thread-local total only while a counter is open on that thread. An AllocationCounter
 * remembers the total at its construction and reports the difference. The preprocessor picks one
 * of three ways in: sanitizer hooks, replaced operator new on Windows, or replaced C allocator
 * functions elsewhere.
 */
#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVO_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_SANITIZER_OWNS_MALLOC 1
#endif

#if ORVO_SANITIZER_OWNS_MALLOC
#include <sanitizer/allocator_interface.h>
#endif

#ifdef _WIN32
#include <cstdlib>
#include <malloc.h>
#include <new>
#endif

namespace
{
// Plain integers: thread-local storage of this kind needs no allocation on first use.
thread_local long allocations = 0;
// A depth rather than a flag, so that closing an inner counter leaves the outer one counting. A
// counter has to be destroyed on the thread that created it, or the depths of both threads go
// wrong.
thread_local int openCounters = 0;

void noteAllocation()
{
    if (openCounters > 0)
        ++allocations;
}

#if ORVO_SANITIZER_OWNS_MALLOC
void onAllocation (const volatile void*, std::size_t)
{
    noteAllocation();
}
// The hooks are installed as a pair; frees are not counted.
void onFree (const volatile void*) {}

// Initialised for the side effect of installing the hooks.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
#endif
} // namespace

AllocationCounter::AllocationCounter() : start (allocations)
{
    ++openCounters;
}
AllocationCounter::~AllocationCounter()
{
    --openCounters;
}
long AllocationCounter::count() const
{
    // The total is never reset, so nested counters do not disturb each other. If the outer one
    // starts at 10, two allocations follow, the inner one starts at 12 and three more come, the
    // inner reports 3 and the outer 5.
    return allocations - start;
}

#if defined(_WIN32)
// Windows has no way to replace the C runtime's malloc for the whole program: there operator new
// and delete are replaced instead, which counts every C++ allocation (the framework's buffers
// included) but not plain malloc calls.
namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();
    // malloc may return null for zero bytes, but operator new must return a distinct non-null
    // pointer, so one byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    // Rounds the size up to a multiple of the alignment: 20 bytes at alignment 32 give (20 + 31) /
    // 32 * 32 = 32.
    if (void* p = _aligned_malloc ((size + a - 1) / a * a, a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // This form reports failure by null, and an exception leaving a noexcept function would end
    // the program.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    // Memory from _aligned_malloc has to go back through _aligned_free; std::free cannot take it.
    _aligned_free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    _aligned_free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    _aligned_free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    _aligned_free (p);
}
#elif !ORVO_SANITIZER_OWNS_MALLOC
// The C library's own allocator under its internal names; operator new in the C++ library calls
// malloc, so it is counted here too.
extern "C"
{
    // Forwarding to these names avoids recursion: calling malloc from the replacement below would
    // call the replacement again.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void* reallocarray (void* p, std::size_t count, std::size_t size)
    {
        // Dividing avoids the overflow that count * size could hit: a wrapped product would yield
        // a block far too small. The size test also prevents a division by zero.
        if (size != 0 && count > SIZE_MAX / size)
        {
            errno = ENOMEM;
            return nullptr;
        }
        // Counted once, inside realloc; aligned_alloc and posix_memalign likewise leave the
        // counting to memalign.
        return realloc (p, count * size);
    }
    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        return memalign (alignment, size);
    }
    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        // The alignment must be a power of two no smaller than a pointer. For 24, 24 & 23 is 16,
        // so it is refused; for 32, 32 & 31 is 0. Errors are returned as the result, and `out` is
        // left untouched.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
    void* valloc (std::size_t size)
    {
        noteAllocation();
        return __libc_valloc (size);
    }
    void* pvalloc (std::size_t size)
    {
        noteAllocation();
        return __libc_pvalloc (size);
    }
    void free (void* p)
    {
        // Has to be replaced along with malloc so that blocks return to the allocator they came
        // from.
        __libc_free (p);
    }
}
#endif
