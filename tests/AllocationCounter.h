// Counting replacement of every form of the global operator new, for test programs: counts the
// heap allocations of the current thread while a measurement runs on it, and can make the k-th
// of them fail (std::bad_alloc, or null from the nothrow forms). By default only the library's
// own allocations are counted and failed, those whose caller lies in libtarviksmash.so
// (LibraryAllocations.h); those of the binding, the test kit and the test go through uncounted.
// Include it in exactly one source file of a program.
//
// ThreadSanitizer's runtime defines the global operator new itself, so in that build nothing is
// replaced and kAllocationsCounted is false; tests that count skip there.
#ifndef TARVIKSMASH_TESTS_ALLOCATION_COUNTER_H
#define TARVIKSMASH_TESTS_ALLOCATION_COUNTER_H

#include <cstddef>
#include <cstdlib>
#include <new>

#include "LibraryAllocations.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVIKSMASH_TEST_NO_NEW_REPLACEMENT 1
#endif
#endif
#if !defined(TARVIKSMASH_TEST_NO_NEW_REPLACEMENT) && defined(__SANITIZE_THREAD__)
#define TARVIKSMASH_TEST_NO_NEW_REPLACEMENT 1
#endif

namespace AllocationCounter {

#ifdef TARVIKSMASH_TEST_NO_NEW_REPLACEMENT
constexpr bool kAllocationsCounted = false;
#else
constexpr bool kAllocationsCounted = true;
#endif

// Whose allocations a measurement counts.
enum class Whose {
    Library,  // the library's own
    Any,      // every one of the thread
};

inline thread_local bool t_counting = false;
inline thread_local bool t_anyCaller = false;
inline thread_local bool t_walking = false;  // a walk runs on this thread
inline thread_local std::size_t t_allocations = 0;
inline thread_local std::size_t t_failAt = 0;  // the allocation that fails; 0: none

TARVIKSMASH_ALLOCATION_HOOK bool counted() {
    if (!t_counting || t_walking) {
        return false;
    }
    if (t_anyCaller) {
        return true;
    }
    t_walking = true;
    const bool library = callerOfAllocation() == Owner::Library;
    t_walking = false;
    return library;
}

// Counts this allocation; true when it is the one that must fail.
TARVIKSMASH_ALLOCATION_HOOK bool countAndFail() {
    return counted() && ++t_allocations == t_failAt;
}

// Starts a measurement on this thread.
inline void arm(Whose whose, std::size_t failAt) {
    prepare();
    t_allocations = 0;
    t_failAt = failAt;
    t_anyCaller = whose == Whose::Any;
    t_counting = true;
}

// The library's code was found among the loaded objects, so its allocations can be told.
inline bool libraryFound() {
    return prepare().libraryFound();
}

TARVIKSMASH_ALLOCATION_HOOK void* allocate(std::size_t size) {
    if (countAndFail()) {
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

TARVIKSMASH_ALLOCATION_HOOK void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (countAndFail()) {
        return nullptr;
    }
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) {
        a = sizeof(void*);
    }
    void* p = nullptr;
    return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}

TARVIKSMASH_ALLOCATION_HOOK void* orThrow(void* p) {
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// Counts the allocations of the current thread (by default the library's) while it lives.
class AllocationCount {
  public:
    explicit AllocationCount(Whose whose = Whose::Library) { arm(whose, 0); }
    ~AllocationCount() { t_counting = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    std::size_t count() const { return t_allocations; }
};

// Makes the failAt-th heap allocation of the current thread (by default the failAt-th of the
// library's), counted from here, fail while it lives; the others go through.
class FailingAllocation {
  public:
    explicit FailingAllocation(std::size_t failAt, Whose whose = Whose::Library) {
        arm(whose, failAt);
    }
    ~FailingAllocation() { t_counting = false; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // The allocation that was to fail was made.
    bool reached() const { return t_allocations >= t_failAt; }
};

// The heap allocations that fn makes on this thread (by default the library's).
template <class F>
std::size_t allocationsIn(F&& fn, Whose whose = Whose::Library) {
    AllocationCount counter(whose);
    fn();
    return counter.count();
}

}  // namespace AllocationCounter

// Skips the current test where allocations cannot be counted.
#define SKIP_UNLESS_ALLOCATIONS_COUNTED()                                            \
    do {                                                                             \
        if (!::AllocationCounter::kAllocationsCounted) {                             \
            GTEST_SKIP() << "operator new cannot be replaced under ThreadSanitizer"; \
        }                                                                            \
    } while (false)

#ifndef TARVIKSMASH_TEST_NO_NEW_REPLACEMENT
// None of them is inlined: where GCC inlined one side of a pair and not the other, it would
// see malloc() matched with operator delete, or operator new with free(), and warn of a
// mismatched pair (-Wmismatched-new-delete). The forms of new are in the hooks' section, which
// the walk steps over.
TARVIKSMASH_ALLOCATION_HOOK void* operator new(std::size_t size) {
    return AllocationCounter::orThrow(AllocationCounter::allocate(size));
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new[](std::size_t size) {
    return AllocationCounter::orThrow(AllocationCounter::allocate(size));
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocate(size);
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocate(size);
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new(std::size_t size, std::align_val_t align) {
    return AllocationCounter::orThrow(AllocationCounter::allocateAligned(size, align));
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocationCounter::orThrow(AllocationCounter::allocateAligned(size, align));
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new(std::size_t size, std::align_val_t align,
                                               const std::nothrow_t&) noexcept {
    return AllocationCounter::allocateAligned(size, align);
}
TARVIKSMASH_ALLOCATION_HOOK void* operator new[](std::size_t size, std::align_val_t align,
                                                 const std::nothrow_t&) noexcept {
    return AllocationCounter::allocateAligned(size, align);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

#endif
