// IPMI availability: the node count learned once per process from "Tarvik_Chassis", and the
// device-file and simulation-marker checks of ipmiAvailable.
//
// The learned count lives for the whole process and cannot be reset, so every scenario that
// needs an unlearned count runs in a process of its own (a death-test child). The child checks
// with the usual assertions, prints every failure to stderr and exits non-zero when one failed,
// so the parent reports the child's failures.
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <tarvik/Tarvik.h>
#include <tarvik/TarvikStandIn.h>
#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/SmashDevice.h>

#include "FreshProcess.h"

using namespace Kit;
using namespace TestSupport;
using TarvikSmash::ipmiAvailable;
using TarvikSmash::ipmiNodesNum;

namespace {

// The namespace and class that the library's query is expected to name;
// LearnedOnceAndKeptForTheProcess compares the recorded enumeration with both.
const char* const ns = "root/cimv2";
const char* const chassis = "Tarvik_Chassis";
// Expected whether the count was learned as zero or could not be learned at all, so the reason
// does not tell the two apart. The number of enumerations and the log lines do.
const char* const noNodes = "No IPMI nodes were found on this system";

// Also the expected text for a dangling link: the path is there, but the existence check follows
// the link and finds no target.
std::string notFound(int node) {
    return "File /dev/ipmi" + std::to_string(node) + " not found";
}
// One text covers a file that lacks read access, write access or both, because the two are asked
// for in a single check.
std::string noAccess(int node) {
    return "Current user doesn't have access to file /dev/ipmi" + std::to_string(node);
}
// Nodes are numbered from 0, so a count of 2 stands for /dev/ipmi0 and /dev/ipmi1.
std::string device(int node) {
    return "/dev/ipmi" + std::to_string(node);
}

// Adds an instance and does not replace one: after a second call the first instance still decides
// the count, so a test that wants a new value clears the class first. The parameter type matters
// too, since the property must be a uint16 to be accepted.
void addChassis(Cimom& cimom, CMPIUint16 count) {
    cimom.add(ns, chassis).set("IpmiNodeCount", CmpiData(count));
}

// The child must report a failed check, or every scenario below would pass unseen.
TEST(FreshProcess, FailedCheckInTheChildFailsTheTest) {
    // In this style the child runs the test program anew up to the death test instead of going on
    // from a fork, so it does not inherit the parent's memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both must hold: the exit code is 1, and the child's standard error matches the text.
    EXPECT_EXIT(runInChild([] { EXPECT_EQ(1, 2) << "a deliberate failure"; }),
                ::testing::ExitedWithCode(1), "a deliberate failure");
    // The opposite verdict. A scenario without a failed check exits with 0, which shows that the 1
    // above comes from the check and not from the helper itself.
    EXPECT_EXIT(runInChild([] {}), ::testing::ExitedWithCode(0), "");
}

// ---- The node count

TEST(IpmiNodeCount, LearnedOnceAndKeptForTheProcess) {
    struct Case {
        CMPIUint16 count;
    };
    // The ends of the CMPIUint16 range are included. A learned 0 must be kept like any other count
    // and not be taken for "not learned yet", and 65535 must come back as a positive int.
    const Case cases[] = {{0}, {1}, {2}, {65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE("IpmiNodeCount " + std::to_string(c.count));
        // Each row needs a process of its own: the count learned for one row would otherwise be
        // returned for the next.
        expectInFreshProcess([&c] {
            Cimom cimom;
            addChassis(cimom, c.count);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), c.count);
            // enumInstances, hasNext, getNext, getProperty (the binding converts the values
            // itself)
            ASSERT_EQ(cimom.calls().size(), 4u);
            EXPECT_EQ(cimom.calls()[0].op, Op::EnumInstances);
            EXPECT_EQ(cimom.calls()[0].ns, ns);
            EXPECT_EQ(cimom.calls()[0].cls, chassis);
            // A change in the CIMOM is not seen, and the CIMOM is not asked again.
            cimom.clear(ns, chassis);
            // 7 is none of the counts in the table, so a second query would show up as a wrong
            // result and not only in the call record.
            addChassis(cimom, 7);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), c.count);
            // The count belongs to the process, not to the context it was learned with: another
            // context gets it without a query.
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.newContext()), c.count);
            EXPECT_EQ(cimom.count(Op::EnumInstances), 1u);
            EXPECT_TRUE(logLines().empty());
        });
    }
}

// An empty enumeration returns 0, as a learned zero does, but stores nothing. Compare
// ZeroNodesIsNotAvailableWithoutAnotherQuery, where an instance that reports 0 ends the asking.
TEST(IpmiNodeCount, NoInstanceGivesZeroAndAsksAgain) {
    expectInFreshProcess([] {
        Cimom cimom;
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
        EXPECT_EQ(cimom.count(Op::EnumInstances, chassis), 2u);
        EXPECT_TRUE(logLines().empty());
        // A preset text shows that the call replaces the caller's reason and does not append to
        // it.
        std::string reason = "old";
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, noNodes);
        EXPECT_TRUE(fileChecks().empty());
        // Once an instance appears, its count is learned.
        addChassis(cimom, 3);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 3);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 3);
        // Two calls to ipmiNodesNum, one query from ipmiAvailable and the call that learned 3 make
        // four; the last call finds the count stored and adds none.
        EXPECT_EQ(cimom.count(Op::EnumInstances, chassis), 4u);
        EXPECT_TRUE(logLines().empty());
    });
}

TEST(IpmiNodeCount, OnlyTheFirstInstanceCounts) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 4);
        addChassis(cimom, 2);
        // Neither the sum 6 nor the last value 2. The single HasNext and GetNext below show that
        // the enumeration is left after its first instance.
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 4);
        EXPECT_EQ(cimom.count(Op::GetNext), 1u);
        EXPECT_EQ(cimom.count(Op::HasNext), 1u);
    });
}

// A CmpiStatus from any step of the query is logged once per call, with its message (or the
// placeholder), counts as no nodes, and leaves the count unlearned.
TEST(IpmiNodeCount, FailedQueryIsLoggedAndAskedAgainNextTime) {
    expectInFreshProcess([] {
        // Before the statuses: on the published binding a status's text is made by the broker.
        Cimom cimom;
        struct Case {
            const char* what;
            Match match;
            CmpiStatus status;
            const char* logged;
        };
        // Each row breaks a later step of the same query. The getNext status carries no message,
        // so the placeholder is expected. The property status carries conversion specifiers, which
        // must reach the log unchanged; that holds only if the message is logged as an argument
        // and not used as the format.
        const Case cases[] = {
            {"enumeration", Match::on(Op::EnumInstances, chassis),
             CmpiStatus(CMPI_RC_ERR_FAILED, "boom"), "boom"},
            {"hasNext", Match::on(Op::HasNext), CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "no next"),
             "no next"},
            {"getNext", Match::on(Op::GetNext), CmpiStatus(CMPI_RC_ERR_FAILED), "(no message)"},
            {"property read", Match::on(Op::GetProperty, chassis, "IpmiNodeCount"),
             CmpiStatus(CMPI_RC_ERR_FAILED, "%s%n%s"), "%s%n%s"},
        };
        // The chassis is there throughout, so a result of 0 in the loop comes from the injected
        // failure and not from an empty enumeration.
        addChassis(cimom, 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The log, the faults and the call record are cleared for each row, so that the counts
            // of three below belong to this row alone and no earlier fault stops the query before
            // the step under test.
            clearLog();
            cimom.clearFaults();
            cimom.clearCalls();
            cimom.fail(c.match, 0, c.status);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            std::string reason = "old";
            EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
            EXPECT_EQ(reason, noNodes);
            // Two direct calls and one through ipmiAvailable, each with a query of its own, since
            // a failure leaves nothing stored. An enumeration that fails is recorded as well.
            EXPECT_EQ(cimom.count(Op::EnumInstances, chassis), 3u);
            const std::vector<LogLine> lines = logLines();
            ASSERT_EQ(lines.size(), 3u);
            for (const LogLine& line : lines) {
                EXPECT_EQ(line.priority, LOG_WARNING);
                EXPECT_EQ(
                    line.text,
                    std::string("Failed to get IPMI node count from Tarvik_Chassis: ") + c.logged);
            }
        }
        // The loop does not reset the file checks, so this covers all its rows: without nodes no
        // device file is looked at.
        EXPECT_TRUE(fileChecks().empty());
        cimom.clearFaults();
        // After all those failures the count is still open, and the first query that succeeds
        // learns it.
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 2);
    });
}

// A chassis class or namespace that the CIMOM does not have fails the enumeration with sfcb's
// status, whose text the warning shows; the count stays unlearned until a chassis is there.
TEST(IpmiNodeCount, ChassisClassMissingFromTheCimomIsAFailedQuery) {
    const struct {
        const char* what;
        std::function<void(Cimom&)> take;
        const char* logged;
    } cases[] = {
        {"no class", [](Cimom& c) { c.removeClass(ns, chassis); }, "Class not found"},
        {"no namespace", [](Cimom& c) { c.removeNamespace(ns); }, "Invalid namespace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            // The class or namespace has to go before the first query; once a count is learned,
            // its absence would not be noticed.
            c.take(cimom);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            const std::vector<LogLine> lines = logLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].priority, LOG_WARNING);
            EXPECT_EQ(
                lines[0].text,
                std::string("Failed to get IPMI node count from Tarvik_Chassis: ") + c.logged);
            addChassis(cimom, 3);
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 3);
            // The failed query and the one that learned 3.
            EXPECT_EQ(cimom.count(Op::EnumInstances, chassis), 2u);
        });
    }
}

TEST(IpmiNodeCount, PropertyOfTheWrongKindIsAFailedQuery) {
    expectInFreshProcess([] {
        struct Case {
            const char* what;
            std::function<void(Cimom::Instance&)> set;
        };
        // The type is tested, not only the value: the uint32 row holds 2, which would fit a
        // uint16, and is refused all the same.
        const Case cases[] = {
            {"missing", [](Cimom::Instance& i) { i.remove("IpmiNodeCount"); }},
            {"CIM NULL", [](Cimom::Instance& i) { i.setNull("IpmiNodeCount", Kit::Type::Uint16); }},
            {"string", [](Cimom::Instance& i) { i.setUnchecked("IpmiNodeCount", CmpiData("2")); }},
            {"uint32",
             [](Cimom::Instance& i) { i.setUnchecked("IpmiNodeCount", CmpiData(CMPIUint32(2))); }},
        };
        // One process can serve all rows because none of them stores a count. If one did, the rows
        // after it would return that count and log nothing.
        Cimom cimom;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            clearLog();
            // Without this the instance of the first row would stay first in the enumeration and
            // decide every later row.
            cimom.clear(ns, chassis);
            c.set(cimom.add(ns, chassis));
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            // Has to be an ASSERT: the next check reads element 0, which an empty log does not
            // have.
            ASSERT_EQ(logLines().size(), 1u);
            EXPECT_EQ(logLines()[0].text,
                      "Failed to get IPMI node count from Tarvik_Chassis: (no message)");
        }
        cimom.clear(ns, chassis);
        addChassis(cimom, 1);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 1);
    });
}

// ---- Races on the unlearned count (made deterministic with holds)

// A thread held inside its query while another learns the count: both return the count, and
// the held thread's own store is the same value.
TEST(IpmiNodeCountRace, HeldQueryFinishesAfterAnotherThreadLearned) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 2);
        // Set before the thread starts, so that the thread cannot run past the enumeration unheld.
        auto hold = cimom.hold(Match::on(Op::EnumInstances, chassis));
        // -1 cannot be a count, so a thread that never stored its result would be noticed.
        int held = -1;
        std::thread first([&] { held = ipmiNodesNum(cimom.broker(), cimom.context()); });
        // From here the other thread is known to have found the count unlearned and to be inside
        // its query. Without this wait the call below might learn the count first, and the thread
        // would never query.
        hold->waitArrived();
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 2);
        hold->release();
        first.join();
        EXPECT_EQ(held, 2);
        // Both threads found the count unlearned and asked; the call after this adds no third
        // query.
        EXPECT_EQ(cimom.count(Op::EnumInstances), 2u);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 2);
        EXPECT_EQ(cimom.count(Op::EnumInstances), 2u);
    });
}

// A thread whose own query finds no instance, or fails, returns the count that another thread
// stored meanwhile.
TEST(IpmiNodeCountRace, EmptyOrFailedQueryReturnsTheCountAnotherThreadStored) {
    struct Case {
        const char* what;
        bool fails;
    };
    const Case cases[] = {{"empty enumeration", false}, {"failed hasNext", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            addChassis(cimom, 5);
            // The held thread's query fails, or finds nothing; the other thread's succeeds.
            std::atomic<std::thread::id> heldThread{std::thread::id()};
            // Only the held thread may fail. The callback compares thread ids because the main
            // thread passes through HasNext too and has to learn the count there.
            if (c.fails) {
                cimom.fail(Match::on(Op::HasNext), 0, [&heldThread] {
                    if (std::this_thread::get_id() == heldThread.load()) {
                        throw CmpiStatus(CMPI_RC_ERR_FAILED, "late");
                    }
                });
            } else {
                // Just one enumeration is empty. It is the held thread's, which has passed
                // EnumInstances by the time it arrives at the hold in HasNext; the main thread's
                // enumeration comes second and finds the 5.
                cimom.emptyFor(ns, chassis, 1);
            }
            auto hold = cimom.hold(Match::on(Op::HasNext));
            int held = -1;
            std::thread first([&] {
                // Stored before the query starts, since the fault callback reads it from within
                // that query.
                heldThread.store(std::this_thread::get_id());
                held = ipmiNodesNum(cimom.broker(), cimom.context());
            });
            hold->waitArrived();
            EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 5);
            hold->release();
            first.join();
            // Its own query gave nothing, which alone would mean 0. The held thread must therefore
            // look at the stored count again after its query, and must not overwrite it.
            EXPECT_EQ(held, 5);
            // The failed query is still logged, although the caller gets a valid count.
            EXPECT_EQ(logLines().size(), c.fails ? 1u : 0u);
        });
    }
}

// Many threads on the unlearned count at once: every one gets the count (and no data race).
TEST(IpmiNodeCountRace, ConcurrentCallersAllGetAValidCount) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 2);
        // Both device files must be usable, because half of the threads ask ipmiAvailable, which
        // would otherwise answer false.
        setFile(device(0), FileState::ReadWrite);
        setFile(device(1), FileState::ReadWrite);
        const int threads = 8;
        std::atomic<int> ready{0};
        std::vector<int> counts(threads, -1);
        std::vector<int> answers(threads, -1);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            // The index is captured by value, as the loop goes on changing its own. Each thread
            // writes only its own elements of the two vectors, which are read after the join, so
            // they need no lock.
            pool.emplace_back([&, t] {
                // A start barrier: each thread counts itself in and spins until all 8 are there,
                // so that the first calls overlap as much as possible.
                ready.fetch_add(1);
                while (ready.load() < threads) {
                    std::this_thread::yield();
                }
                std::string reason;
                if (t % 2) {
                    counts[t] = ipmiNodesNum(cimom.broker(), cimom.context());
                    answers[t] = 1;
                } else {
                    answers[t] = ipmiAvailable(reason, cimom.broker(), cimom.context());
                    // ipmiAvailable does not return the count, so an empty reason stands for the
                    // expected 2, and -2 makes the check below fail.
                    counts[t] = reason.empty() ? 2 : -2;
                }
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(counts[t], 2) << "thread " << t;
            EXPECT_EQ(answers[t], 1) << "thread " << t;
        }
        // How many threads query depends on timing: at least the one that learns the count, at
        // most each thread once.
        EXPECT_GE(cimom.count(Op::EnumInstances), 1u);
        EXPECT_LE(cimom.count(Op::EnumInstances), static_cast<std::size_t>(threads));
    });
}

// ---- Device files

struct FileCase {
    const char* what;
    std::vector<FileState> files;  // by node; nodes beyond the list are missing
    bool available;
    // The text of the last failing node, empty when the nodes are available.
    std::string reason;
};

// Runs one row against the count the process already holds or learns from this CIMOM, so the
// caller adds the chassis first and all rows of a test share one count.
void checkFiles(Cimom& cimom, const FileCase& c) {
    SCOPED_TRACE(c.what);
    // Nodes that the row does not list must be missing, so the files of the row before have to go.
    resetFiles();
    for (std::size_t node = 0; node < c.files.size(); ++node) {
        setFile(device(static_cast<int>(node)), c.files[node]);
    }
    std::string reason = "old reason";
    EXPECT_EQ(ipmiAvailable(reason, cimom.broker(), cimom.context()), c.available);
    EXPECT_EQ(reason, c.reason);
}

TEST(IpmiAvailable, TwoNodes) {
    expectInFreshProcess([] {
        using S = FileState;
        // Most rows break one node; the last three break both, to show whose reason is kept. The
        // empty list leaves both files missing and expects node 1's text.
        const FileCase cases[] = {
            {"both usable", {S::ReadWrite, S::ReadWrite}, true, ""},
            {"node 0 missing", {S::Missing, S::ReadWrite}, false, notFound(0)},
            {"node 1 missing", {S::ReadWrite, S::Missing}, false, notFound(1)},
            {"node 0 not writable", {S::ReadOnly, S::ReadWrite}, false, noAccess(0)},
            {"node 1 not readable", {S::ReadWrite, S::WriteOnly}, false, noAccess(1)},
            {"node 1 no access", {S::ReadWrite, S::NoAccess}, false, noAccess(1)},
            {"node 0 dangling link", {S::DanglingLink, S::ReadWrite}, false, notFound(0)},
            // The last failing node's reason replaces the earlier one.
            {"0 missing, 1 not writable", {S::Missing, S::ReadOnly}, false, noAccess(1)},
            {"0 not readable, 1 missing", {S::WriteOnly, S::Missing}, false, notFound(1)},
            {"both missing", {}, false, notFound(1)},
        };
        Cimom cimom;
        addChassis(cimom, 2);
        for (const FileCase& c : cases) {
            checkFiles(cimom, c);
        }
        // The first row learned the count; the others were answered without the CIMOM.
        EXPECT_EQ(cimom.count(Op::EnumInstances), 1u);
        EXPECT_TRUE(logLines().empty());
    });
}

TEST(IpmiAvailable, EveryNodeIsTestedInOrderWithExistenceThenReadWrite) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 3);
        // Three different outcomes: node 0 exists but is read only, node 1 is never set and so is
        // missing, node 2 is usable.
        setFile(device(0), FileState::ReadOnly);
        setFile(device(2), FileState::ReadWrite);
        std::string reason;
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        // Node 1 replaces the reason of node 0, and the usable node 2 after it does not clear it.
        EXPECT_EQ(reason, notFound(1));
        struct Check {
            const char* path;
            int mode;
        };
        // Five checks for three nodes, 2 + 1 + 2: a missing file is not asked for access, and a
        // failure does not stop the loop, so node 2 is still tested after the answer is settled.
        const Check expected[] = {{"/dev/ipmi0", F_OK},
                                  {"/dev/ipmi0", R_OK | W_OK},
                                  {"/dev/ipmi1", F_OK},
                                  {"/dev/ipmi2", F_OK},
                                  {"/dev/ipmi2", R_OK | W_OK}};
        const std::vector<FileCheck> checks = fileChecks();
        ASSERT_EQ(checks.size(), sizeof expected / sizeof expected[0]);
        for (std::size_t i = 0; i < checks.size(); ++i) {
            EXPECT_EQ(checks[i].call, "access") << i;
            EXPECT_EQ(checks[i].path, expected[i].path) << i;
            EXPECT_EQ(checks[i].mode, expected[i].mode) << i;
        }
    });
}

TEST(IpmiAvailable, ThreeNodesFailureAtEachPosition) {
    expectInFreshProcess([] {
        using S = FileState;
        const S rw = S::ReadWrite;
        const FileCase cases[] = {
            {"all usable", {rw, rw, rw}, true, ""},
            {"a directory passes the access tests", {rw, S::Directory, rw}, true, ""},
            {"node 0 missing", {S::Missing, rw, rw}, false, notFound(0)},
            {"node 1 missing", {rw, S::Missing, rw}, false, notFound(1)},
            {"node 2 missing", {rw, rw}, false, notFound(2)},
            {"node 0 read only", {S::ReadOnly, rw, rw}, false, noAccess(0)},
            {"node 1 write only", {rw, S::WriteOnly, rw}, false, noAccess(1)},
            {"node 2 no access", {rw, rw, S::NoAccess}, false, noAccess(2)},
            {"node 2 dangling link", {rw, rw, S::DanglingLink}, false, notFound(2)},
            {"0 missing, 2 no access", {S::Missing, rw, S::NoAccess}, false, noAccess(2)},
            {"0 no access, 1 missing, 2 usable", {S::NoAccess, S::Missing, rw}, false, notFound(1)},
            {"node 3 is not a node", {rw, rw, rw, S::Missing}, true, ""},
        };
        Cimom cimom;
        addChassis(cimom, 3);
        for (const FileCase& c : cases) {
            checkFiles(cimom, c);
        }
    });
}

TEST(IpmiAvailable, OneNodeTestsOnlyItsDeviceFile) {
    expectInFreshProcess([] {
        using S = FileState;
        const FileCase cases[] = {
            {"node 0 usable, node 1 missing", {S::ReadWrite, S::Missing}, true, ""},
            {"node 0 usable, node 1 no access", {S::ReadWrite, S::NoAccess}, true, ""},
            {"node 0 missing, node 1 usable", {S::Missing, S::ReadWrite}, false, notFound(0)},
        };
        Cimom cimom;
        addChassis(cimom, 1);
        for (const FileCase& c : cases) {
            checkFiles(cimom, c);
            // The answer alone would not show a needless look at /dev/ipmi1; the recorded paths
            // do.
            for (const FileCheck& check : fileChecks()) {
                EXPECT_EQ(check.path, device(0));
            }
        }
    });
}

TEST(IpmiAvailable, ZeroNodesIsNotAvailableWithoutAnotherQuery) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 0);
        // A usable device file for node 0, so the refusal can only come from the count.
        setFile(device(0), FileState::ReadWrite);
        std::string reason = "old";
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, noNodes);
        reason = "old";
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, noNodes);
        EXPECT_EQ(ipmiNodesNum(cimom.broker(), cimom.context()), 0);
        // Three calls but one enumeration: a reported 0 is a learned count.
        EXPECT_EQ(cimom.count(Op::EnumInstances), 1u);
        EXPECT_TRUE(fileChecks().empty());
    });
}

TEST(IpmiAvailable, LargestNodeCountTestsEveryDeviceFile) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 65535);
        std::string reason;
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        // Nodes count from 0, so the last of 65535 is 65534, and its reason is the one that stays.
        EXPECT_EQ(reason, notFound(65534));
        std::vector<FileCheck> checks = fileChecks();
        // No file exists yet, so each node costs a single existence check.
        ASSERT_EQ(checks.size(), 65535u);
        EXPECT_EQ(checks.front().path, "/dev/ipmi0");
        EXPECT_EQ(checks[10].path, "/dev/ipmi10");
        EXPECT_EQ(checks.back().path, "/dev/ipmi65534");

        for (int node = 0; node < 65535; ++node) {
            setFile(device(node), FileState::ReadWrite);
        }
        setFile(device(40000), FileState::ReadOnly);
        // One bad node in the middle is enough: the 25534 usable nodes after it change neither the
        // answer nor its reason.
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, noAccess(40000));
        setFile(device(40000), FileState::ReadWrite);
        EXPECT_TRUE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, "");
        EXPECT_EQ(cimom.count(Op::EnumInstances), 1u);
    });
}

// ---- Simulation mode (the count is not asked, so these run in the test process itself)

class Simulation : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSystem();
        TarvikStandIn::reset();
        TarvikSimulation = true;
    }
    void TearDown() override { TarvikStandIn::reset(); }
    Cimom m_cimom;
};

TEST_F(Simulation, MarkerDecidesAlone) {
    struct Case {
        const char* what;
        bool present;
        FileState marker;
        bool available;
    };
    const Case cases[] = {
        {"file", true, FileState::ReadWrite, true},
        {"file without access", true, FileState::NoAccess, true},
        {"directory", true, FileState::Directory, true},
        {"dangling link", true, FileState::DanglingLink, false},
        {"missing", false, FileState::Missing, false},
    };
    addChassis(m_cimom, 0);  // the CIMOM reports no nodes, no device file exists
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also leaves the marker missing for the row that does not set it.
        resetFiles();
        if (c.present) {
            setFile("/var/log/ipmi", c.marker);
        }
        std::string reason = "old reason";
        EXPECT_EQ(ipmiAvailable(reason, m_cimom.broker(), m_cimom.context()), c.available);
        // Empty even when the answer is false: in simulation mode a refusal gives no reason,
        // unlike the device-file checks.
        EXPECT_EQ(reason, "");
        const std::vector<FileCheck> checks = fileChecks();
        ASSERT_EQ(checks.size(), 1u);
        // The marker is looked up with stat and not with access, which is why a file without any
        // access rights still counts. stat follows links, so a dangling one does not.
        EXPECT_EQ(checks[0].call, "stat");
        EXPECT_EQ(checks[0].path, "/var/log/ipmi");
    }
    // The chassis that reports 0 nodes was never asked, in any of the rows.
    EXPECT_TRUE(m_cimom.calls().empty());
    EXPECT_TRUE(logLines().empty());
}

// Any non-zero byte in the flag means simulation.
TEST_F(Simulation, AnyNonZeroByteOfTheFlagCounts) {
    setFile("/var/log/ipmi", FileState::Directory);
    const unsigned char two = 2;
    // Puts the byte 2 into the flag as it is, where assigning true would not; a comparison with 1
    // would miss it.
    std::memcpy(&TarvikSimulation, &two, 1);
    std::string reason = "old";
    EXPECT_TRUE(ipmiAvailable(reason, m_cimom.broker(), m_cimom.context()));
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(m_cimom.calls().empty());
}

// The flag is read on every call: off again, the device files are checked (in a fresh process,
// since that asks for the count).
TEST(SimulationSwitch, FlagIsReadOnEveryCall) {
    expectInFreshProcess([] {
        Cimom cimom;
        addChassis(cimom, 1);
        // The marker is present and /dev/ipmi0 is not, so each answer below shows which of the two
        // checks was made.
        setFile("/var/log/ipmi", FileState::ReadWrite);
        TarvikSimulation = true;
        std::string reason;
        EXPECT_TRUE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        // Simulation leaves the count unlearned; the query comes only with the switch to the
        // device files.
        EXPECT_EQ(cimom.count(Op::EnumInstances), 0u);
        TarvikSimulation = false;
        EXPECT_FALSE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        EXPECT_EQ(reason, notFound(0));
        EXPECT_EQ(cimom.count(Op::EnumInstances), 1u);
        TarvikSimulation = true;
        EXPECT_TRUE(ipmiAvailable(reason, cimom.broker(), cimom.context()));
        // The reason left by the failed call before is cleared.
        EXPECT_EQ(reason, "");
    });
}

}  // namespace
