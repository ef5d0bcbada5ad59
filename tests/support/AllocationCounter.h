#pragma once

// Counts heap allocations made on the calling thread while a scope is open: every entry point of
// the C library's allocator (malloc, calloc, realloc, reallocarray, posix_memalign, aligned_alloc,
// memalign, valloc, pvalloc) and so every operator new and every framework buffer built on them.
// A plain build replaces those functions in the test binary (also for the shared objects it loads);
// a sanitizer build, whose runtime owns them, counts through the sanitizer's allocation hook. On
// Windows, where the C runtime's allocator cannot be replaced, it counts every operator new.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;

private:
    long start;
};
