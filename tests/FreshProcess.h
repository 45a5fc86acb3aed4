// Scenarios that need a process of their own (the configuration store and the learned IPMI node
// count live as long as the process): each runs in a gtest death-test child, re-executing the
// test program, whose checks are collected and printed to standard error for the parent to show.
#ifndef TARVIKSMASH_TESTS_FRESH_PROCESS_H
#define TARVIKSMASH_TESTS_FRESH_PROCESS_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <tarvik/TarvikStandIn.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace TestSupport {

// Runs scenario in this (death-test child) process and exits 0 when no check failed, 1
// otherwise, after printing each failure to stderr (each message cut at 2000 bytes, as a case
// may hold megabytes). The checks are collected here because a death-test child reports to no
// listener.
[[noreturn]] inline void runInChild(const std::function<void()>& scenario) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        TarvikTestKit::resetSystem();
        TarvikStandIn::reset();
        scenario();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.failed()) {
            ++failures;
            std::fprintf(stderr, "%s:%d: %.2000s\n", r.file_name() ? r.file_name() : "?",
                         r.line_number(), r.message());
        }
    }
    std::fflush(stderr);
    std::exit(failures == 0 ? 0 : 1);
}

// Runs scenario in a child process of its own, in which no store exists and the node count has
// not been learned yet.
inline void expectInFreshProcess(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runInChild(scenario), ::testing::ExitedWithCode(0), "");
}

}  // namespace TestSupport

#endif
