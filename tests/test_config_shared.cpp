// The process-wide configuration store behind the free functions: created by the first call of
// any of them, once, under g_guard; later calls only forward; a failed construction leaves no
// store. The store lives until the process ends, so every scenario that needs a process without
// a store runs in a child process of its own (a death-test child re-executing this program).
#include <gtest/gtest.h>

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tarvik/Mutex.h>
#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/SmashConfig.h>

#include "ConfigContent.h"
#include "Eventually.h"
#include "FreshProcess.h"

using namespace Kit;
using namespace TestSupport;
namespace Config = TarvikSmashConfig;

namespace {

// Each free function, called with the broker and context of one CIMOM, its result as text.
struct FreeFunction {
    // Ties an entry to its row in expectedStandard, so the two tables must use the same spelling.
    // The tests also compare it with "readConfig" to leave out the one entry that reads the CIMOM
    // again.
    const char* name;
    // Takes the broker and context at each call, so one table serves several CIMOMs. Functions
    // that return nothing give "" here, which lets a plain string comparison cover them too.
    std::function<std::string(const CmpiBroker&, const CmpiContext&)> call;
};

// Hands out a reference to one table built on first use. Threads in the concurrency test index
// into it while they run, so it must not change after it is built.
const std::vector<FreeFunction>& freeFunctions() {
    static const std::vector<FreeFunction> functions{
        {"singletonInit",
         [](const CmpiBroker& b, const CmpiContext& c) {
             Config::singletonInit(b, c);
             return std::string();
         }},
        {"getSmashNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getSmashNs(b, c); }},
        {"getInteropNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return Config::getInteropNamespace(b, c);
         }},
        {"getSmashStageNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getSmashStageNs(b, c); }},
        {"getHalNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getHalNs(b, c); }},
        {"getIpmiNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getIpmiNs(b, c); }},
        {"getAggregateNamespace(cim)",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return Config::getAggregateNamespace(b, c, "cim");
         }},
        {"getAggregateNamespaces",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return describe(Config::getAggregateNamespaces(b, c));
         }},
        {"getIgnoreInstances(Tarvik_Fan)",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return describe(Config::getIgnoreInstances(b, c, "Tarvik_Fan"));
         }},
        {"getAggregatedNamespaceList",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::vector<std::string> list{"stale"};
             // The list starts with an entry that no record holds. A function that appended to its
             // output would return "stale,root/hal,..." and fail the comparison. The name "nobody"
             // matches no record, yet all three namespaces are expected.
             Config::getAggregatedNamespaceList(b, c, "nobody", list);
             return join(list);
         }},
        {"readConfig",
         [](const CmpiBroker& b, const CmpiContext& c) {
             Config::readConfig(b, c);
             return std::string();
         }},
    };
    return functions;
}

// What each free function returns on the standard content, by name.
std::string expectedStandard(const std::string& name) {
    static const std::vector<std::pair<std::string, std::string>> results{
        {"singletonInit", ""},
        {"getSmashNs", "root/smash"},
        {"getInteropNamespace", "root/interop-x"},
        {"getSmashStageNs", "root/stage"},
        {"getHalNs", "root/hal"},
        {"getIpmiNs", "root/ipmi"},
        {"getAggregateNamespace(cim)", "root/cimv2"},
        {"getAggregateNamespaces", "hal=root/hal:1,ipmi=root/ipmi:2,cim=root/cimv2:3"},
        {"getIgnoreInstances(Tarvik_Fan)", "Tarvik_Fan.Name=fan1"},
        {"getAggregatedNamespaceList", "root/hal,root/ipmi,root/cimv2"},
        {"readConfig", ""},
    };
    for (const auto& r : results) {
        if (r.first == name) {
            return r.second;
        }
    }
    // The failure must be recorded here, because the "" returned below equals the expected text of
    // singletonInit and readConfig and would hide a missing row.
    ADD_FAILURE() << "no expected result for " << name;
    return std::string();
}

// ---- Creation by the first call

TEST(ConfigShared, EveryFunctionAsTheFirstCallCreatesTheStore) {
    for (const auto& fn : freeFunctions()) {
        SCOPED_TRACE(fn.name);
        // One process per entry: the store created by one function would still exist for the next,
        // which would then no longer be the first call.
        expectInFreshProcess([&fn] {
            Cimom cimom;
            addStandard(cimom);
            // Checks the precondition: if a store existed already, the call below would only
            // forward and the test would prove nothing about creation.
            EXPECT_EQ(Config::g_smconfig, nullptr);
            EXPECT_EQ(fn.call(cimom.broker(), cimom.context()), expectedStandard(fn.name));
            // ASSERT, not EXPECT, because the next lines dereference the pointer and must not run
            // when it is null.
            ASSERT_NE(Config::g_smconfig, nullptr);
            // The store holds what its one read found.
            EXPECT_EQ(Config::g_smconfig->getSmashNs(), "root/smash");
            EXPECT_EQ(Config::g_smconfig->getAggregateNamespace("ipmi"), "root/ipmi");
            // One read to construct; readConfig reads once more.
            std::size_t reads = std::string(fn.name) == "readConfig" ? 2 : 1;
            // On the standard content a read enumerates each of the three classes once, so the
            // counts agree: 1 each when getHalNs is called first, 2 each for readConfig.
            EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), reads);
            EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), reads);
            EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), reads);
        });
    }
}

TEST(ConfigShared, LaterCallsForwardWithoutReading) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        Config::singletonInit(cimom.broker(), cimom.context());
        // Kept so that the end of the test can tell that the calls went to this same store and did
        // not replace it.
        Config::SmashConfigImpl* store = Config::g_smconfig;
        ASSERT_NE(store, nullptr);
        // Drops the calls made by the construction, so that whatever is recorded from here on
        // comes from the forwarded calls.
        cimom.clearCalls();
        for (const auto& fn : freeFunctions()) {
            // readConfig reads on purpose and would fill the call list that has to stay empty.
            if (std::string(fn.name) == "readConfig") {
                continue;
            }
            EXPECT_EQ(fn.call(cimom.broker(), cimom.context()), expectedStandard(fn.name))
                << fn.name;
        }
        EXPECT_TRUE(cimom.calls().empty()) << cimom.calls().size() << " CIMOM calls";
        EXPECT_EQ(Config::g_smconfig, store);
        // Each function answers what the store answers.
        const CmpiBroker& b = cimom.broker();
        const CmpiContext& c = cimom.context();
        EXPECT_EQ(Config::getInteropNamespace(b, c), store->getInteropNs());
        EXPECT_EQ(Config::getSmashNs(b, c), store->getSmashNs());
        EXPECT_EQ(Config::getSmashStageNs(b, c), store->getSmashStageNs());
        // Names are compared with their case: the store holds "hal", so "HAL" finds nothing and
        // gives "" rather than an error.
        EXPECT_EQ(Config::getAggregateNamespace(b, c, "HAL"), "");
        // An empty class name selects the rules of all classes, so this compares the complete rule
        // lists.
        EXPECT_EQ(describe(Config::getIgnoreInstances(b, c, "")),
                  describe(store->getIgnoreInstances("")));
    });
}

TEST(ConfigShared, ReadConfigRereadsAndBuiltInNamesFollowTheNewContent) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        // As the first call in this process, it constructs the store, which reads once, and then
        // forwards to a second read. That gives the count of 2 below.
        Config::readConfig(cimom.broker(), cimom.context());
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 2u);

        // No record named "hal" or "ipmi": both answer "".
        clearContent(cimom);
        addConfig(cimom, "root/smash2", "root/interop2", "root/stage2");
        // Near misses on purpose: a capital letter here and a trailing blank in the next record.
        // Lookup by exact name finds neither.
        addNamespace(cimom, "Hal", "root/hal-capital", 1);
        addNamespace(cimom, "ipmi ", "root/ipmi-blank", 2);
        Config::readConfig(cimom.broker(), cimom.context());
        // The counts run on across clearContent: 2 from the first call plus 1 for this one. The
        // store exists now, so readConfig no longer constructs.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 3u);
        EXPECT_EQ(Config::getHalNs(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(Config::getIpmiNs(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(Config::getSmashNs(cimom.broker(), cimom.context()), "root/smash2");

        // Two records named "hal": the first one counts.
        clearContent(cimom);
        addConfig(cimom, "root/smash3", "root/interop3", "root/stage3");
        addNamespace(cimom, "hal", "root/hal-1", 1);
        addNamespace(cimom, "ipmi", "root/ipmi-1", 2);
        // Placed after "ipmi" so that the duplicates are not adjacent. The lookup follows
        // enumeration order and stops at root/hal-1.
        addNamespace(cimom, "hal", "root/hal-2", 3);
        Config::readConfig(cimom.broker(), cimom.context());
        EXPECT_EQ(Config::getHalNs(cimom.broker(), cimom.context()), "root/hal-1");
        EXPECT_EQ(Config::getIpmiNs(cimom.broker(), cimom.context()), "root/ipmi-1");
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 4u);
    });
}

// A record whose "Priority" nobody set keeps its mapping and costs none of the later ones.
TEST(ConfigShared, NullPriorityKeepsEveryAggregateNamespace) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandardConfig(cimom);
        // The property exists with its proper type but holds no value. It is read as 0, hence
        // "hal=root/hal:0" below, and the record after it is read normally.
        addNamespace(cimom, "hal", "root/hal", 1).setNull("Priority", Kit::Type::Uint16);
        addNamespace(cimom, "ipmi", "root/ipmi", 2);
        EXPECT_EQ(Config::getHalNs(cimom.broker(), cimom.context()), "root/hal");
        EXPECT_EQ(Config::getIpmiNs(cimom.broker(), cimom.context()), "root/ipmi");
        const auto records = Config::getAggregateNamespaces(cimom.broker(), cimom.context());
        EXPECT_EQ(describe(records), "hal=root/hal:0,ipmi=root/ipmi:2");
        // A failure while reading would leave a message above debug level. The two debug lines
        // expected below are those of a single undisturbed read.
        for (const LogLine& l : logLines()) {
            EXPECT_EQ(l.priority, LOG_DEBUG) << l.text;
        }
        EXPECT_EQ(logLines().size(), 2u);
    });
}

TEST(ConfigShared, StatusDuringTheFirstReadStillCreatesTheStore) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        cimom.fail(Match::on(Op::EnumInstances, kConfig), 1,
                   CmpiStatus(CMPI_RC_ERR_FAILED, "down"));
        // The status ends only the settings part of the read and does not leave the constructor,
        // so the store exists with the default "root/cimv2" instead of "root/smash".
        EXPECT_EQ(Config::getSmashNs(cimom.broker(), cimom.context()), "root/cimv2");
        EXPECT_NE(Config::g_smconfig, nullptr);
        EXPECT_EQ(Config::getInteropNamespace(cimom.broker(), cimom.context()), "root/interop");
        EXPECT_EQ(Config::getIpmiNs(cimom.broker(), cimom.context()), "root/ipmi");
        // Three queries and still one enumeration: a store that fell back to defaults is not read
        // again by later queries.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
    });
}

TEST(ConfigShared, CallWithAnotherBrokerAfterCreationReadsNothing) {
    expectInFreshProcess([] {
        Cimom first;
        addStandard(first);
        EXPECT_EQ(Config::getSmashNs(first.broker(), first.context()), "root/smash");
        Cimom second;
        // Differs from the first content in every setting, so an answer taken from the wrong CIMOM
        // shows at once.
        addConfig(second, "root/other", "root/other-interop", "root/other-stage");
        addNamespace(second, "hal", "root/other-hal", 1);
        for (const auto& fn : freeFunctions()) {
            if (std::string(fn.name) == "readConfig") {
                continue;
            }
            // Once the store exists, the broker and context passed to a query have no effect: the
            // answers are still those of the first CIMOM.
            EXPECT_EQ(fn.call(second.broker(), second.newContext()), expectedStandard(fn.name))
                << fn.name;
        }
        EXPECT_TRUE(second.calls().empty()) << second.calls().size() << " CIMOM calls";

        // Only readConfig reads again, with its own broker and context.
        first.clearCalls();
        Config::readConfig(second.broker(), second.context());
        EXPECT_TRUE(first.calls().empty());
        EXPECT_EQ(second.count(Op::EnumInstances, kConfig), 1u);
        // The store now holds the second CIMOM's content even when it is asked with the first
        // broker, because there is one store and not one per broker.
        EXPECT_EQ(Config::getSmashNs(first.broker(), first.context()), "root/other");
        EXPECT_EQ(Config::getHalNs(first.broker(), first.context()), "root/other-hal");
        EXPECT_TRUE(first.calls().empty());
    });
}

// ---- Concurrency

TEST(ConfigShared, ConcurrentFirstCallsCreateOneStoreWithOneRead) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        // The first construction stops inside the CIMOM, near the end of its read.
        auto hold = cimom.hold(Match::on(Op::EnumInstances, kIgnore));
        const auto& functions = freeFunctions();
        // One slot per function. Each thread writes only its own slot and the slots are read after
        // the joins, so no lock is needed.
        std::vector<std::string> results(functions.size());
        std::atomic<std::size_t> started{0};
        std::atomic<std::size_t> done{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (std::string(functions[i].name) == "readConfig") {
                continue;  // it reads once more by design; the count below is for one read
            }
            // The index is captured by value because the loop goes on changing it while the
            // threads run; the rest outlives the threads and is captured by reference.
            threads.emplace_back([&, i] {
                ++started;
                results[i] = functions[i].call(cimom.broker(), cimom.context());
                ++done;
            });
        }
        hold->waitArrived();
        // Ten threads are expected, the eleven functions without readConfig. Waiting for all to
        // start makes the check that none is done meaningful.
        EXPECT_TRUE(eventually([&] { return started == threads.size(); }));
        // The store is published only once its constructor has returned, and no caller gets
        // past the construction in progress.
        EXPECT_EQ(Config::g_smconfig, nullptr);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
        // Must come before the joins: the constructing thread waits in the hold and the others
        // wait for it, so joining first would never return.
        hold->release();
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_NE(Config::g_smconfig, nullptr);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), 1u);
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (std::string(functions[i].name) != "readConfig") {
                EXPECT_EQ(results[i], expectedStandard(functions[i].name)) << functions[i].name;
            }
        }
    });
}

TEST(ConfigShared, ManyThreadsAskingForTheSmashNamespaceAtOnceShareOneRead) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        const int n = 16;
        // A starting gate: threads spin until it opens, so that their first calls fall close
        // together instead of one after the other as the threads are created.
        std::atomic<bool> go{false};
        std::vector<std::string> results(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                while (!go) {
                    std::this_thread::yield();
                }
                results[static_cast<std::size_t>(i)] =
                    Config::getSmashNs(cimom.broker(), cimom.context());
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // If two threads had both found no store and constructed one, this count would be above 1.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
        for (const auto& r : results) {
            EXPECT_EQ(r, "root/smash");
        }
    });
}

TEST(ConfigShared, QueryDuringAForwardedReadWaitsAndSeesTheNewState) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        // Creates the store before the hold is set. Otherwise this thread would stop in its own
        // ignore-rule enumeration with nobody left to release it.
        Config::singletonInit(cimom.broker(), cimom.context());

        clearContent(cimom);
        addConfig(cimom, "root/new-smash", "root/new-interop", "root/new-stage");
        addNamespace(cimom, "hal", "root/new-hal", 4);
        addIgnore(cimom, "Tarvik_Fan", "Name", "fan9");
        auto hold = cimom.hold(Match::on(Op::EnumInstances, kIgnore));
        std::thread reader([&] { Config::readConfig(cimom.broker(), cimom.context()); });
        // From here on the reader is in the last enumeration of its read and keeps the store's
        // lock until the release.
        hold->waitArrived();

        // The forwarded read holds only the store's lock, not g_guard.
        { Tarvik::MutexLock guard(Config::g_guard); }

        std::atomic<int> started{0};
        std::atomic<int> done{0};
        std::string rules;
        std::string hal;
        std::string smash;
        std::thread q1([&] {
            ++started;
            rules = describe(Config::getIgnoreInstances(cimom.broker(), cimom.context(), ""));
            ++done;
        });
        std::thread q2([&] {
            ++started;
            // Two queries in a row in one thread: both have to answer from the new content, the
            // first after waiting and the second after the read is over.
            hal = Config::getHalNs(cimom.broker(), cimom.context());
            smash = Config::getSmashNs(cimom.broker(), cimom.context());
            ++done;
        });
        EXPECT_TRUE(eventually([&] { return started == 2; }));
        EXPECT_EQ(done, 0);
        hold->release();
        reader.join();
        q1.join();
        q2.join();
        EXPECT_EQ(rules, "Tarvik_Fan.Name=fan9");
        EXPECT_EQ(hal, "root/new-hal");
        EXPECT_EQ(smash, "root/new-smash");
        // One read for the construction and one for readConfig; the waiting queries add none.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 2u);
    });
}

TEST(ConfigShared, QueriesAfterCreationDoNotWaitForGGuard) {
    expectInFreshProcess([] {
        Cimom cimom;
        addStandard(cimom);
        Config::singletonInit(cimom.broker(), cimom.context());

        // Another thread holds g_guard; queries on the existing store still go through.
        std::string smash;
        std::atomic<bool> done{false};
        // Locked by the test's own thread for as long as the query runs. A query that needed this
        // lock would leave done false until eventually gives up.
        Config::g_guard.lock();
        std::thread query([&] {
            smash = Config::getSmashNs(cimom.broker(), cimom.context());
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done.load(); }));
        // Unlocked before the join so that a query that did wait for the lock can still finish,
        // and the test reports a failure instead of hanging.
        Config::g_guard.unlock();
        query.join();
        EXPECT_EQ(smash, "root/smash");
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
    });
}

}  // namespace
