// Stand-in base library: a process mutex and its scoped lock.
#ifndef TARVIK_MUTEX_H
#define TARVIK_MUTEX_H

#include <pthread.h>

namespace Tarvik {

// A non-recursive process mutex, initialised with default attributes.
class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

  private:
    pthread_mutex_t m_mutex;
};

// Locks the mutex on construction and unlocks it on destruction, on every way out.
class MutexLock {
  public:
    explicit MutexLock(Mutex& mutex);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_mutex;
};

}  // namespace Tarvik

#endif
