// Waiting, in a test program, for something another thread does.
#ifndef TARVIKSMASH_TESTS_EVENTUALLY_H
#define TARVIKSMASH_TESTS_EVENTUALLY_H

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// True once condition holds. The limit only ends a test that would otherwise hang on a broken
// implementation; a working one never comes near it.
inline bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace TestSupport

#endif
