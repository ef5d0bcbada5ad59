#pragma once

// Counts lock and wait calls (pthread mutexes, read-write locks, condition variables and
// semaphores) made on the calling thread while a scope is open. The framework-based test binary
// interposes those functions; a ThreadSanitizer build leaves them to the sanitizer, which must see
// every lock, and reports the counter as unavailable.
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    long count() const;

    static bool isAvailable();

private:
    long start;
};
