#pragma once

// Counts lock and wait calls (pthread mutexes, read-write locks, condition variables and
// semaphores) made on the calling thread while a scope is open. The framework-based test binary
// interposes those functions, so nothing inside the scope can lock unseen. Linux only: on Windows
// it counts nothing.
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    long count() const;

private:
    long start;
};
