// Checks for the sweeps that make the k-th call or allocation of an operation fail, for k = 1,
// 2, ... : findings reported to gtest in the test process and to stderr in a child process
// (whose gtest failures are not shown), a run on a thread of its own that catches a lock left
// held, the leak check, and the loop that runs one child process per k.
//
// A child is forked from the test process without exec: it starts from the process as it is,
// where the library's process-wide state (the configuration store, the IPMI node count) is still
// untouched, as no test of these programs makes a first call in the test process itself, and
// the children check it. Forking needs a process of one thread (ThreadSanitizer, for one, lets
// no child of a process of several start a thread), so every run on a thread of its own is
// joined before its result is looked at, and the fork checks the count.
#ifndef TARVIKSMASH_TESTS_SWEEP_CHECKS_H
#define TARVIKSMASH_TESTS_SWEEP_CHECKS_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Exit codes of a child whose checks all held.
inline constexpr int kReached = 0;     // the k-th call was made (and failed)
inline constexpr int kNotReached = 3;  // the run ended with fewer than k calls

// ---- Reporting, in the test process and in a child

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
// wait for ever. The limit only catches a hang; a sound run takes milliseconds. A thread that
// ended is joined, so that the process is of one thread again; one that hangs is left.
inline bool finishes(const std::function<void()>& f, const std::string& what) {
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    std::thread runner([task] { (*task)(); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        runner.detach();
        report(what + " did not return: a lock was left held");
        return false;
    }
    runner.join();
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

// ---- Child processes

// Starts a run in a child: findings go to stderr, and a run that hangs on a lock left held
// dies with SIGALRM after alarmSeconds.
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

// The threads of this process.
inline unsigned threadCount() {
    unsigned n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

// The threads of the process before any test ran: the main thread.
inline const unsigned kThreadsAtStart = threadCount();

// ThreadSanitizer starts a thread of its own with the process's first thread and keeps it; at a
// fork it stops it, and it stops any child of a process of several user threads that starts
// one.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVIKSMASH_TEST_HAVE_TSAN 1
#endif
#endif
#if !defined(TARVIKSMASH_TEST_HAVE_TSAN) && defined(__SANITIZE_THREAD__)
#define TARVIKSMASH_TEST_HAVE_TSAN 1
#endif
#ifdef TARVIKSMASH_TEST_HAVE_TSAN
inline constexpr unsigned kRuntimeThreads = 1;
#else
inline constexpr unsigned kRuntimeThreads = 0;
#endif

inline std::string statusText(int status) {
    if (WIFEXITED(status)) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

// Runs child, which ends with childExit, in a process forked from this one; its wait status,
// or -1 when no child could be started (reported).
inline int runInChild(const std::function<void()>& child, const std::string& what) {
    const unsigned threads = threadCount();
    if (threads > kThreadsAtStart + kRuntimeThreads) {
        ADD_FAILURE() << what << ": " << threads << " threads, " << kThreadsAtStart
                      << " at the start: a child cannot be forked";
        return -1;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << what << ": fork failed, errno " << errno;
        return -1;
    }
    if (pid == 0) {
        child();
        std::fprintf(stderr, "%s: the child returned instead of exiting\n", what.c_str());
        std::fflush(stderr);
        std::_Exit(2);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << what << ": waitpid failed, errno " << errno;
            return -1;
        }
    }
    return status;
}

// Runs child(k) for k = 1, 2, ... in child processes until one ends without reaching k, at most
// limit runs and until three runs failed. Each run's failure names it as "<name>, <point> <k>".
// Returns the number of runs that reached their fault.
inline unsigned sweepInChildren(const std::string& name, const std::string& point,
                                const std::function<void(unsigned)>& child, unsigned limit) {
    bool done = false;
    unsigned failures = 0;
    unsigned k = 1;
    for (; !done && k <= limit && failures < 3; ++k) {
        const std::string what = name + ", " + point + " " + std::to_string(k);
        const int status = runInChild([&] { child(k); }, what);
        const bool exited = status != -1 && WIFEXITED(status);
        const bool held =
            exited && (WEXITSTATUS(status) == kReached || WEXITSTATUS(status) == kNotReached);
        EXPECT_TRUE(held) << what << ": the child " << statusText(status);
        done = exited && WEXITSTATUS(status) == kNotReached;
        failures += !held;
    }
    EXPECT_TRUE(done) << name << ": no run ended without reaching its fault";
    return k - 2;
}

}  // namespace TestSupport

#endif
