#pragma once

// Counts heap allocations made on the calling thread while a scope is open. The test binary
// replaces the global allocation functions, so nothing inside the scope can allocate unseen.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;

private:
    long start;
};
