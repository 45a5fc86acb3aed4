// Each scenario in a fresh process, from one GoogleTest program.
//
// libtarviksmash keeps two things for the life of the process, as a provider in a CIMOM needs
// them: the configuration store (read from the CIMOM on first use) and the IPMI node count
// (once learned). In a test program they outlive the test that made them: the next test sees
// the first one's namespaces and count, whatever its own CIMOM holds. The library has no reset
// for them, on purpose. A scenario that depends on them runs in a process of its own instead:
//
//   #include <tarviksmash-testkit/FreshProcess.h>
//
//   TARVIK_TEST_IN_FRESH_PROCESS(FanProvider, UsesTheConfiguredNamespace) {
//       TarvikTestKit::Cimom cimom;
//       cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/fan"));
//       EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()),
//                 "root/fan");
//   }
//
// or, inside any test (also several times, e.g. once per row of a table):
//
//   TarvikTestKit::expectInFreshProcess([&] { ...the scenario... });
//
// The process is the test program itself, started again by GoogleTest (death tests in the
// "threadsafe" style: fork and exec, not a bare fork, so nothing the parent has done is
// inherited) and told to run only the current test up to this scenario. There the scenario
// runs with the system-call captures cleared; every failed EXPECT/ASSERT of it, on any thread,
// is collected and printed with its file and line, and an exception that escapes it (a
// CmpiStatus with its rc and message, or any other) counts as a failure. The test in the parent
// fails when the scenario had any failure, and shows what the child printed.
//
// Rules: put everything of the scenario into it (the test's code outside it runs again in the
// child before it, so it must not call the library); a value the parent needs from the scenario
// cannot come back other than as a check inside it. Each scenario costs a process start (a few
// milliseconds for a small test program).
#ifndef TARVIKSMASH_TESTKIT_FRESHPROCESS_H
#define TARVIKSMASH_TESTKIT_FRESHPROCESS_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include <cmpi/CmpiStatus.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace TarvikTestKit {

// The child's part: runs scenario in this process and exits, 0 when no check failed and no
// exception escaped, 1 otherwise, after printing each failure to standard error (each message
// cut at 2000 bytes, as a check may compare megabytes). A death-test child reports to no
// listener, hence the collection here.
[[noreturn]] inline void runScenarioAndExit(const std::function<void()>& scenario) {
    ::testing::TestPartResultArray results;
    int escaped = 0;
    {
        // Checks on other threads reach the first, those on this thread the second, also where
        // the test installed a reporter of its own for this thread (EXPECT_NONFATAL_FAILURE).
        ::testing::ScopedFakeTestPartResultReporter allThreads(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        ::testing::ScopedFakeTestPartResultReporter thisThread(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        resetSystem();
        try {
            scenario();
        } catch (CmpiStatus& st) {
            escaped = 1;
            const char* msg = st.msg();
            std::fprintf(stderr, "fresh process: the scenario threw CmpiStatus rc=%d msg=%.2000s\n",
                         static_cast<int>(st.rc()), msg ? msg : "(none)");
        } catch (const std::exception& e) {
            escaped = 1;
            std::fprintf(stderr, "fresh process: the scenario threw %.2000s\n", e.what());
        } catch (...) {
            escaped = 1;
            std::fprintf(stderr, "fresh process: the scenario threw an unknown exception\n");
        }
    }
    int failures = escaped;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.failed()) {
            ++failures;
            std::fprintf(stderr, "%s:%d: %.2000s\n", r.file_name() ? r.file_name() : "?",
                         r.line_number(), r.message());
        }
    }
    std::fprintf(stderr, "fresh process: %d failure(s)\n", failures);
    std::fflush(stderr);
    std::exit(failures == 0 ? 0 : 1);
}

// Runs scenario in a fresh process, as described above: a non-fatal failure of the calling
// test when the scenario failed. Sets GoogleTest's death_test_style to "threadsafe" for the rest
// of the program (the other style forks without exec, and the child would inherit the state).
inline void expectInFreshProcess(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runScenarioAndExit(scenario), ::testing::ExitedWithCode(0), "");
}

}  // namespace TarvikTestKit

// A test whose whole body runs in a fresh process: TARVIK_TEST_IN_FRESH_PROCESS(Suite, Name)
// { body }, used like TEST.
#define TARVIK_TEST_IN_FRESH_PROCESS(suite, name)                                        \
    static void TarvikFreshProcessBody_##suite##_##name();                               \
    TEST(suite, name) {                                                                  \
        ::TarvikTestKit::expectInFreshProcess(&TarvikFreshProcessBody_##suite##_##name); \
    }                                                                                    \
    static void TarvikFreshProcessBody_##suite##_##name()

#endif
