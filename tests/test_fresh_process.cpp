// The test kit's fresh-process helper: a scenario's failed checks, from any thread, and the
// exceptions that escape it fail the test that runs it, with their text; and each scenario
// starts without the configuration store and the node count that the library keeps for the
// process, whatever ran before it in the test program or in the same test.
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmpi/CmpiStatus.h>
#include "Kit.h"
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashDevice.h>

namespace {

using Kit::Cimom;
using TarvikTestKit::expectInFreshProcess;
using TarvikTestKit::runScenarioAndExit;

// A CIMOM whose configuration names the SMASH namespace smash and whose chassis reports nodes.
void configure(Cimom& cimom, const char* smash, CMPIUint16 nodes) {
    cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData(smash));
    cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(nodes));
}

std::string smashNamespace(Cimom& cimom) {
    return TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context());
}

int nodes(Cimom& cimom) {
    return TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context());
}

// What the child reports: its exit code and a text its standard error must hold.
TEST(FreshProcess, TheChildReportsEveryFailureAndExitsWithItsVerdict) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        void (*scenario)();
        int exitCode;
        const char* printed;  // a regular expression
    } cases[] = {
        {"passing", [] { EXPECT_EQ(1, 1); }, 0, "fresh process: 0 failure"},
        {"failed check", [] { EXPECT_EQ(1, 2) << "a deliberate failure"; }, 1,
         "a deliberate failure"},
        {"two failed checks, both shown",
         [] {
             EXPECT_TRUE(false) << "first of two";
             EXPECT_TRUE(false) << "second of two";
         },
         1, "first of two.*second of two.*2 failure"},
        {"failed check on another thread",
         [] { std::thread([] { EXPECT_EQ(3, 4) << "from a thread"; }).join(); }, 1,
         "from a thread"},
        {"fatal assertion", [] { ASSERT_TRUE(false) << "stops here"; }, 1, "stops here"},
        {"escaping CmpiStatus",
         [] {
             // The binding makes a status's text with the broker: a CIMOM must be up.
             static Cimom cimom;
             throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "No administrative privilege");
         },
         1, "CmpiStatus rc=2 msg=No administrative privilege"},
        {"escaping CmpiStatus without a text", [] { throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH); },
         1, "CmpiStatus rc=13 msg=\\(none\\)"},
        {"escaping std::exception", [] { throw std::runtime_error("out of cheese"); }, 1,
         "threw out of cheese"},
        {"escaping anything", [] { throw 42; }, 1, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(runScenarioAndExit(c.scenario), ::testing::ExitedWithCode(c.exitCode),
                    c.printed);
    }
}

void failingScenario() {
    EXPECT_STREQ("root/expected", "root/actual") << "a deliberate failure";
}

void runFailingScenario() {
    expectInFreshProcess(failingScenario);
}

// The failure reaches the calling test, with what the child printed.
TEST(FreshProcess, AFailedScenarioFailsTheTestWithTheChildsReport) {
    EXPECT_NONFATAL_FAILURE(runFailingScenario(), "a deliberate failure");
}

// Runs in this process, before the scenarios below (tests run in the order written): the
// program learns a configuration and a node count, as a provider's first request does.
TEST(FreshProcess, InProcessTheLibraryKeepsWhatItLearnedFirst) {
    Cimom first;
    configure(first, "root/learned-first", 4);
    EXPECT_EQ(smashNamespace(first), "root/learned-first");
    EXPECT_EQ(nodes(first), 4);
    Cimom second;
    configure(second, "root/second", 2);
    EXPECT_EQ(smashNamespace(second), "root/learned-first");
    EXPECT_EQ(nodes(second), 4);
}

// Neither what the test above left in the program nor an earlier scenario of the same test
// reaches a scenario.
TEST(FreshProcess, EachScenarioStartsWithoutStoreOrNodeCount) {
    const struct {
        const char* smash;
        CMPIUint16 nodes;
    } rows[] = {{"root/row-one", 1}, {"root/row-two", 2}, {"root/row-three", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.smash);
        expectInFreshProcess([&row] {
            Cimom cimom;
            configure(cimom, row.smash, row.nodes);
            EXPECT_EQ(smashNamespace(cimom), row.smash);
            EXPECT_EQ(nodes(cimom), row.nodes);
            EXPECT_EQ(cimom.count(Kit::Op::EnumInstances, "Tarvik_Config"), 1u);
        });
    }
}

TARVIK_TEST_IN_FRESH_PROCESS(FreshProcess, AWholeTestInAFreshProcess) {
    Cimom cimom;
    configure(cimom, "root/whole-test", 3);
    EXPECT_EQ(smashNamespace(cimom), "root/whole-test");
    EXPECT_EQ(nodes(cimom), 3);
}

}  // namespace
