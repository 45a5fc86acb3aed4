// Counting replacement of every form of the global operator new, for test programs: counts the
// heap allocations of the current thread while a measurement runs on it. Include it in exactly
// one source file of a program.
//
// ThreadSanitizer's runtime defines the global operator new itself, so in that build nothing is
// replaced and kAllocationsCounted is false; tests that count skip there.
#ifndef TARVIKSMASH_TESTS_ALLOCATION_COUNTER_H
#define TARVIKSMASH_TESTS_ALLOCATION_COUNTER_H

#include <cstddef>
#include <cstdlib>
#include <new>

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

inline thread_local bool t_counting = false;
inline thread_local std::size_t t_allocations = 0;

inline void* allocate(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
    }
    return std::malloc(size ? size : 1);
}

inline void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (t_counting) {
        ++t_allocations;
    }
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) {
        a = sizeof(void*);
    }
    void* p = nullptr;
    return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}

inline void* orThrow(void* p) {
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// Counts the allocations of the current thread while it lives.
class AllocationCount {
  public:
    AllocationCount() {
        t_allocations = 0;
        t_counting = true;
    }
    ~AllocationCount() { t_counting = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    std::size_t count() const { return t_allocations; }
};

// The heap allocations that fn makes on this thread.
template <class F>
std::size_t allocationsIn(F&& fn) {
    AllocationCount counter;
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
void* operator new(std::size_t size) {
    return AllocationCounter::orThrow(AllocationCounter::allocate(size));
}
void* operator new[](std::size_t size) {
    return AllocationCounter::orThrow(AllocationCounter::allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return AllocationCounter::orThrow(AllocationCounter::allocateAligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocationCounter::orThrow(AllocationCounter::allocateAligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocationCounter::allocateAligned(size, align);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

#endif
