// The stand-in base library.
#include <tarvik/Mutex.h>
#include <tarvik/Tarvik.h>
#include <tarvik/TarvikStandIn.h>

#include <mutex>

// Sits outside State as a plain global because the header exports it by name; reset() sets it back
// to false together with the rest.
bool TarvikSimulation = false;

namespace {

// Every field but the mutex is read and written with the mutex held, and callers get copies, so no
// reference to this data leaves the lock.
struct State {
    std::mutex mutex;
    std::string className = "Tarvik_ComputerSystem";
    std::string name = "tarvik-host";
    std::string prefix = "Tarvik:";
    TarvikStandIn::Calls calls;
};

// The function-local static is built on the first call, so code that runs during the static
// initialisation of another source file can already use it.
State& state() {
    static State s;
    return s;
}

}  // namespace

namespace Tarvik {

Mutex::Mutex() {
    pthread_mutex_init(&m_mutex, nullptr);
}
Mutex::~Mutex() {
    pthread_mutex_destroy(&m_mutex);
}
void Mutex::lock() {
    pthread_mutex_lock(&m_mutex);
}
void Mutex::unlock() {
    pthread_mutex_unlock(&m_mutex);
}

MutexLock::MutexLock(Mutex& mutex) : m_mutex(mutex) {
    m_mutex.lock();
}
MutexLock::~MutexLock() {
    m_mutex.unlock();
}

std::string getComputerSystemClassName() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.className;
    return s.className;
}

std::string getComputerSystemName(const CmpiContext& ctx, CmpiBroker* broker) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The two overloads count separately, so a test can tell which one overload resolution picked.
    ++s.calls.nameMutableBroker;
    // Keeps the address, not a copy: it can be compared later, but dereferenced only while the
    // caller's context still exists.
    s.calls.lastContext = &ctx;
    s.calls.lastBroker = broker;
    return s.name;
}

std::string getComputerSystemName(const CmpiContext& ctx, const CmpiBroker* broker) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.nameConstBroker;
    s.calls.lastContext = &ctx;
    s.calls.lastBroker = broker;
    return s.name;
}

std::string makeInstanceID(const std::string& id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.makeInstanceID;
    s.calls.lastInstanceIDArgument = id;
    // With the default prefix, "29.1" gives "Tarvik:29.1".
    return s.prefix + id;
}

}  // namespace Tarvik

namespace TarvikStandIn {

void setComputerSystemClassName(const std::string& name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.className = name;
}

void setComputerSystemName(const std::string& name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.name = name;
}

void setInstanceIDPrefix(const std::string& prefix) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.prefix = prefix;
}

Calls calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.className = "Tarvik_ComputerSystem";
    s.name = "tarvik-host";
    s.prefix = "Tarvik:";
    // A fresh Calls brings back zero counts, null pointers and an empty argument text.
    s.calls = TarvikStandIn::Calls();
    TarvikSimulation = false;
}

}  // namespace TarvikStandIn
