#include "support/LockCounter.h"

#ifdef _WIN32
// Windows has no form of this interposition (each module binds its imports itself), so there the
// counter sees nothing; the test that proves it sees the framework's locks is skipped there.
LockCounter::LockCounter() : start (0) {}
LockCounter::~LockCounter() {}
long LockCounter::count() const
{
    return 0;
}
#else
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
thread_local long locks = 0;
thread_local int openCounters = 0;

void noteLock()
{
    if (openCounters > 0)
        ++locks;
}

// The real functions come from the next object in the lookup order (the C library). The
// condition-variable calls are versioned: the unversioned lookup would find the old ABI.
template <typename Function> Function realFunction (const char* name, const char* version)
{
    void* symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
    return reinterpret_cast<Function> (symbol);
}
} // namespace

LockCounter::LockCounter() : start (locks)
{
    ++openCounters;
}
LockCounter::~LockCounter()
{
    --openCounters;
}
long LockCounter::count() const
{
    return locks - start;
}

#define ORVO_FORWARD(name, version, ...)                                                                     \
    using Function = decltype (&::name);                                                                     \
    static const Function real = realFunction<Function> (#name, version);                                    \
    noteLock();                                                                                              \
    return real (__VA_ARGS__)

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        ORVO_FORWARD (pthread_mutex_lock, nullptr, m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        ORVO_FORWARD (pthread_mutex_trylock, nullptr, m);
    }
    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
    {
        ORVO_FORWARD (pthread_mutex_timedlock, nullptr, m, t);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        ORVO_FORWARD (pthread_rwlock_rdlock, nullptr, l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        ORVO_FORWARD (pthread_rwlock_wrlock, nullptr, l);
    }
    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        ORVO_FORWARD (pthread_rwlock_tryrdlock, nullptr, l);
    }
    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        ORVO_FORWARD (pthread_rwlock_trywrlock, nullptr, l);
    }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        ORVO_FORWARD (pthread_cond_wait, "GLIBC_2.3.2", c, m);
    }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        ORVO_FORWARD (pthread_cond_timedwait, "GLIBC_2.3.2", c, m, t);
    }
    int sem_wait (sem_t* s)
    {
        ORVO_FORWARD (sem_wait, nullptr, s);
    }
    int sem_trywait (sem_t* s)
    {
        ORVO_FORWARD (sem_trywait, nullptr, s);
    }
    int sem_timedwait (sem_t* s, const struct timespec* t)
    {
        ORVO_FORWARD (sem_timedwait, nullptr, s, t);
    }
}
#endif
