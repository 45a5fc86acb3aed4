// Checks for the sweeps that make the k-th call or allocation of an operation fail, for k = 1,
// 2, ... : findings reported to gtest in the test process and to stderr in a death-test child
// (whose gtest failures are not shown), a run on a thread of its own that catches a lock left
// held, the leak check, and the loop that runs one death-test child per k.
#ifndef TARVIKSMASH_TESTS_SWEEP_CHECKS_H
#define TARVIKSMASH_TESTS_SWEEP_CHECKS_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <cmpi/CmpiStatus.h>
#include <tarvik/TarvikStandIn.h>
#include <tarviksmash-testkit/SystemCapture.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIKSMASH_TEST_HAVE_LSAN 1
#endif
#endif
#if !defined(TARVIKSMASH_TEST_HAVE_LSAN) && defined(__SANITIZE_ADDRESS__)
#define TARVIKSMASH_TEST_HAVE_LSAN 1
#endif
#ifdef TARVIKSMASH_TEST_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace TestSupport {

// Exit codes of a death-test child whose checks all held.
inline constexpr int kReached = 0;     // the k-th call was made (and failed)
inline constexpr int kNotReached = 3;  // the run ended with fewer than k calls

// ---- Reporting, in the test process and in a death-test child

inline bool g_child = false;
inline bool g_childFailed = false;
inline std::string g_where;  // the run being checked, prefixed to every finding

inline void report(const std::string& finding) {
    if (g_child) {
        std::fprintf(stderr, "%s: %s\n", g_where.c_str(), finding.c_str());
        g_childFailed = true;
    } else {
        ADD_FAILURE() << g_where << ": " << finding;
    }
}

template <class A, class B>
bool same(const A& actual, const B& expected, const std::string& what) {
    if (actual == expected) {
        return true;
    }
    report(what + "\n  actual:   " + ::testing::PrintToString(actual) +
           "\n  expected: " + ::testing::PrintToString(expected));
    return false;
}

inline void truth(bool ok, const std::string& what) {
    if (!ok) {
        report(what);
    }
}

// Runs f on its own thread and reports when it does not end: a lock left held makes the call
// wait for ever. The limit only catches a hang; a sound run takes milliseconds.
inline bool finishes(const std::function<void()>& f, const std::string& what) {
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        report(what + " did not return: a lock was left held");
        return false;
    }
    try {
        done.get();
    } catch (CmpiStatus& st) {
        report(what + " threw CmpiStatus rc=" + std::to_string(st.rc()));
        return false;
    } catch (std::exception& e) {
        report(what + " threw " + e.what());
        return false;
    }
    return true;
}

// Under AddressSanitizer: nothing leaked so far.
inline void checkNoLeak() {
#ifdef TARVIKSMASH_TEST_HAVE_LSAN
    truth(__lsan_do_recoverable_leak_check() == 0, "memory leaked (see the report above)");
#endif
}

// ---- Death-test children

// Starts a run in a death-test child: findings go to stderr, and a run that hangs on a lock
// left held dies with SIGALRM after alarmSeconds.
inline void startChild(const std::string& where, unsigned alarmSeconds) {
    g_child = true;
    g_where = where;
    alarm(alarmSeconds);
    TarvikTestKit::resetSystem();
    TarvikStandIn::reset();
}

// Ends the child: 1 after a failed check, else kReached or kNotReached.
[[noreturn]] inline void childExit(bool reached) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(g_childFailed ? 1 : reached ? kReached : kNotReached);
}

// Runs child(k) for k = 1, 2, ... in death-test children until one ends without reaching k,
// at most limit runs and until three runs failed. Each run's failure names it as
// "<name>, <point> <k>". Returns the number of runs that reached their fault. In a child the
// loop only counts up to its own death test.
inline unsigned sweepInChildren(const std::string& name, const std::string& point,
                                const std::function<void(unsigned)>& child, unsigned limit) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    bool done = false;
    unsigned failures = 0;
    unsigned k = 1;
    for (; !done && k <= limit && failures < 3; ++k) {
        int status = -1;
        EXPECT_EXIT(
            child(k),
            [&status](int st) {
                status = st;
                return WIFEXITED(st) &&
                       (WEXITSTATUS(st) == kReached || WEXITSTATUS(st) == kNotReached);
            },
            "")
            << name << ", " << point << " " << k;
        if (status != -1) {  // only in the parent
            done = WIFEXITED(status) && WEXITSTATUS(status) == kNotReached;
            failures += !(WIFEXITED(status) && WEXITSTATUS(status) == kReached) && !done;
        }
    }
    EXPECT_TRUE(done) << name << ": no run ended without reaching its fault";
    return k - 2;
}

}  // namespace TestSupport

#endif
