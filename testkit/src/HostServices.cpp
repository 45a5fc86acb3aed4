// The provider host's operating-system services (CMPIBrokerExtFT), on POSIX threads.
#include "Host.h"

#include <pthread.h>

#include <ctime>

namespace TarvikTestKit {
namespace Hosted {

namespace {

// ---- Operating-system services, on POSIX threads

char* xResolveFileName(const char* name) {
    if (!name) {
        return nullptr;
    }
    // The name "abc" gives "libabc.so", with no directory in front. The result is a plain strdup
    // copy that no arena tracks, so the caller has to free it.
    std::string file = std::string("lib") + name + ".so";
    return strdup(file.c_str());
}
void* xNewThread(void* (*start)(void*), void* parm, int detached) {
    pthread_t t;
    if (pthread_create(&t, nullptr, start, parm) != 0) {
        return nullptr;
    }
    // The handle returned below is the pthread_t value itself cast to a pointer, so join and
    // cancel just cast it back. Once detached, the thread must not be passed to xJoinThread.
    if (detached) {
        pthread_detach(t);
    }
    return reinterpret_cast<void*>(t);
}
int xJoinThread(void* thread, void** retval) {
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}
int xExitThread(void* code) {
    pthread_exit(code);
}
int xCancelThread(void* thread) {
    return pthread_cancel(reinterpret_cast<pthread_t>(thread));
}
int xThreadSleep(CMPIUint32 msec) {
    // 2500 ms becomes 2 s and 500000000 ns; the split keeps tv_nsec under the 1000000000 that
    // nanosleep demands. A signal ends the sleep early with -1.
    struct timespec ts = {static_cast<time_t>(msec / 1000),
                          static_cast<long>(msec % 1000) * 1000000L};
    return nanosleep(&ts, nullptr);
}
int xThreadOnce(int* once, void (*init)(void)) {
    // The caller's int itself serves as the once control, so it must be large enough and must
    // start out as PTHREAD_ONCE_INIT.
    static_assert(sizeof(pthread_once_t) <= sizeof(int), "pthread_once_t in an int");
    return pthread_once(reinterpret_cast<pthread_once_t*>(once), init);
}
int xCreateThreadKey(unsigned long* key, void (*cleanup)(void*)) {
    pthread_key_t k;
    const int rc = pthread_key_create(&k, cleanup);
    // On failure the caller's key keeps its old value.
    if (rc == 0) {
        *key = k;
    }
    return rc;
}
int xDestroyThreadKey(unsigned long key) {
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}
void* xGetThreadSpecific(unsigned long key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}
int xSetThreadSpecific(unsigned long key, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}
void* xNewMutex(int) {
    // The mutex lives on the heap and belongs to the caller until xDestroyMutex, by which time it
    // must be unlocked.
    pthread_mutex_t* m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}
void xDestroyMutex(void* m) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m));
    delete static_cast<pthread_mutex_t*>(m);
}
void xLockMutex(void* m) {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
}
void xUnlockMutex(void* m) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
}
void* xNewCondition(int) {
    pthread_cond_t* c = new pthread_cond_t;
    pthread_cond_init(c, nullptr);
    return c;
}
void xDestroyCondition(void* c) {
    pthread_cond_destroy(static_cast<pthread_cond_t*>(c));
    delete static_cast<pthread_cond_t*>(c);
}
int xCondWait(void* c, void* m) {
    // The caller must hold m, which is released during the wait and held again on return. Wakeups
    // can be spurious, so the condition has to be tested in a loop.
    return pthread_cond_wait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m));
}
int xTimedCondWait(void* c, void* m, struct timespec* wait) {
    // The time is absolute, not a duration, and is measured on the default clock because
    // xNewCondition sets no attributes.
    return pthread_cond_timedwait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m),
                                  wait);
}
int xSignalCondition(void* c) {
    return pthread_cond_signal(static_cast<pthread_cond_t*>(c));
}

}  // namespace

// Entries are matched by position. Neighbours such as xLockMutex and xUnlockMutex share a
// signature, so swapping them would still compile.
CMPIBrokerExtFT brokerExtFT = {
    CMPICurrentVersion, xResolveFileName,   xNewThread,        xJoinThread,      xExitThread,
    xCancelThread,      xThreadSleep,       xThreadOnce,       xCreateThreadKey, xDestroyThreadKey,
    xGetThreadSpecific, xSetThreadSpecific, xNewMutex,         xDestroyMutex,    xLockMutex,
    xUnlockMutex,       xNewCondition,      xDestroyCondition, xCondWait,        xTimedCondWait,
    xSignalCondition};

}  // namespace Hosted
}  // namespace TarvikTestKit
