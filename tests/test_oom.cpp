// Out of memory at every allocation: the k-th heap allocation made during the call under test
// throws std::bad_alloc, for k = 1, 2, ... until a run ends without reaching k. Every run must
// end with the exception passed to the caller or the call completed, and leave the library
// sound: nothing leaked, the store's mutex and g_guard free, g_smconfig null or a complete
// store, and the cached IPMI node count either learned right or still unlearned.
//
// The replacement of the global operator new (every form) in AllocationCounter.h is armed only
// on the thread that makes the call under test, only around that call, and counts and fails
// only the library's own allocations: those of the binding's implementation, the test kit's
// CIMOM and its captures of syslog, sleep and file checks beneath the call go through, as a
// CIMOM's and the system's are not the library's to handle.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cmpi/CmpiStatus.h>
#include <tarvik/Tarvik.h>
#include <tarvik/TarvikStandIn.h>
#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "AllocationCounter.h"
#include "ConfigContent.h"
#include "SweepChecks.h"

using namespace Kit;
using namespace TestSupport;
using TarvikSmashConfig::SmashConfigImpl;

namespace {

const int kDone = kReached;  // a child whose checks all held

// What one armed call did.
struct Outcome {
    bool reached = false;   // the k-th allocation was made (and failed)
    bool badAlloc = false;  // std::bad_alloc reached the caller
    bool otherException = false;
    std::string other;
};

// Runs call on a fresh thread with the k-th allocation of the call failing.
Outcome armedCall(unsigned long k, const std::function<void()>& call, const std::string& what) {
    Outcome out;
    finishes(
        [&] {
            AllocationCounter::FailingAllocation arm(k);
            try {
                call();
            } catch (std::bad_alloc&) {
                out.badAlloc = true;
            } catch (CmpiStatus& st) {
                out.otherException = true;
                out.other = "CmpiStatus rc=" + std::to_string(st.rc());
            } catch (std::exception& e) {
                out.otherException = true;
                out.other = e.what();
            }
            out.reached = arm.reached();
        },
        what);
    truth(!out.otherException, what + " threw " + out.other);
    truth(!out.badAlloc || out.reached, what + " threw bad_alloc that was not injected");
    return out;
}

// ---- Configuration content and the store's state

struct State {
    std::string smash, interop, stage;
    std::vector<std::string> records;  // "name=namespace/priority"
    std::vector<std::string> rules;    // "class.prop=value"
    bool operator==(const State& o) const {
        return smash == o.smash && interop == o.interop && stage == o.stage &&
               records == o.records && rules == o.rules;
    }
};
void PrintTo(const State& s, std::ostream* os) {
    *os << "smash=" << s.smash << " interop=" << s.interop << " stage=" << s.stage
        << " records=" << ::testing::PrintToString(s.records)
        << " rules=" << ::testing::PrintToString(s.rules);
}

struct Content {
    std::string smash, interop, stage;
    std::vector<std::tuple<std::string, std::string, unsigned short>> records;
    std::vector<std::tuple<std::string, std::string, std::string>> rules;
};

// Every text is longer than a std::string's small buffer, so that each copy the library makes
// of one allocates and is failed in turn.
const Content kA{"root/smash-namespace-a",
                 "root/interop-namespace-a",
                 "root/stage-namespace-a",
                 {{"hal", "root/hardware-abstraction-a", 1}, {"ipmi", "root/ipmi-namespace-a", 2}},
                 {{"Tarvik_FanOfTheChassis", "ElementName", "fan-one-of-the-chassis"},
                  {"Tarvik_Chip", "ElementName", "chip-seven-of-the-board"}}};
const Content kB{"root/smash-namespace-b",
                 "root/interop-namespace-b",
                 "root/stage-namespace-b",
                 {{"aggregate-x-of-content-b", "root/x-namespace-b", 7},
                  {"hal", "root/hardware-abstraction-b", 8},
                  {"ipmi", "root/ipmi-namespace-b", 9}},
                 {{"Tarvik_CardOfTheChassis", "ElementName", "card-two-of-the-chassis"}}};

std::string recordText(const std::string& n, const std::string& ns, unsigned p) {
    return n + "=" + ns + "/" + std::to_string(p);
}
std::string ruleText(const std::string& c, const std::string& p, const std::string& v) {
    return c + "." + p + "=" + v;
}

State stateOf(const Content& c) {
    State s{c.smash, c.interop, c.stage, {}, {}};
    for (const auto& r : c.records) {
        s.records.push_back(recordText(std::get<0>(r), std::get<1>(r), std::get<2>(r)));
    }
    for (const auto& r : c.rules) {
        s.rules.push_back(ruleText(std::get<0>(r), std::get<1>(r), std::get<2>(r)));
    }
    return s;
}

void fill(Cimom& cimom, const Content& c) {
    addConfig(cimom, c.smash, c.interop, c.stage);
    for (const auto& r : c.records) {
        addNamespace(cimom, std::get<0>(r), std::get<1>(r), std::get<2>(r));
    }
    for (const auto& r : c.rules) {
        addIgnore(cimom, std::get<0>(r), std::get<1>(r), std::get<2>(r));
    }
}

State stateOf(const SmashConfigImpl& store) {
    State s{store.getSmashNs(), store.getInteropNs(), store.getSmashStageNs(), {}, {}};
    for (const auto& a : store.getAggregateNamespaces()) {
        s.records.push_back(recordText(a.m_name, a.m_nameSpace, a.m_priority));
    }
    for (const auto& i : store.getIgnoreInstances("")) {
        s.rules.push_back(ruleText(i.m_className, i.m_matchProp, i.m_matchValue));
    }
    return s;
}

// The store holds exactly the content (queried under its mutex, on another thread).
void checkComplete(const SmashConfigImpl& store, const Content& c, const std::string& what) {
    finishes([&] { same(stateOf(store), stateOf(c), what); }, what);
}

bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// After a read that ended in bad_alloc the store holds what that read had stored: each
// namespace empty, read or defaulted, and prefixes of the lists; nothing of an earlier read,
// unless the read failed before it had cleared the store (its first log line allocates).
void checkPartial(const SmashConfigImpl& store, const Content& c, const std::string& what,
                  const Content* previous = nullptr) {
    finishes(
        [&] {
            State s = stateOf(store);
            State full = stateOf(c);
            if (previous && s == stateOf(*previous)) {
                return;  // failed before the read had cleared anything
            }
            auto one = [&](const std::string& v, const std::string& read, const char* dflt,
                           const char* name) {
                truth(v.empty() || v == read || v == dflt,
                      what + ": " + name + " is '" + v + "', neither empty, read nor default");
            };
            one(s.smash, full.smash, "root/cimv2", "smash namespace");
            one(s.interop, full.interop, "root/interop", "interop namespace");
            one(s.stage, full.stage, "root/cimv2", "stage namespace");
            truth(isPrefix(s.records, full.records),
                  what + ": records not a prefix: " + ::testing::PrintToString(s.records));
            truth(isPrefix(s.rules, full.rules),
                  what + ": rules not a prefix: " + ::testing::PrintToString(s.rules));
        },
        what);
}

class OutOfMemory : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_UNLESS_ALLOCATIONS_COUNTED(); }
};

template <class P>
class OutOfMemoryP : public ::testing::TestWithParam<P> {
  protected:
    void SetUp() override { SKIP_UNLESS_ALLOCATIONS_COUNTED(); }
};

// ---- In-process: a store of one's own

TEST_F(OutOfMemory, StoreConstructionFailsCleanlyAtEveryAllocation) {
    unsigned long k = 1;
    for (; k <= 20000; ++k) {
        g_where = "SmashConfigImpl construction, allocation " + std::to_string(k);
        resetSystem();
        Cimom cimom;
        fill(cimom, kA);
        std::optional<SmashConfigImpl> store;
        Outcome o = armedCall(
            k, [&] { store.emplace(cimom.broker(), cimom.context()); }, "the construction");
        if (o.badAlloc) {
            truth(!store.has_value(), "a store exists after its constructor threw");
        } else if (store) {
            checkComplete(*store, kA, "the store constructed");
        }
        // The kit and a new store still work.
        std::optional<SmashConfigImpl> again;
        if (finishes([&] { again.emplace(cimom.broker(), cimom.context()); },
                     "a following construction")) {
            checkComplete(*again, kA, "a following construction");
        }
        store.reset();
        again.reset();
        checkNoLeak();
        if (!o.reached || ::testing::Test::HasFailure()) {
            break;
        }
    }
    std::printf("[ points   ] SmashConfigImpl construction: %lu allocations\n", k - 1);
    EXPECT_GE(k - 1, 1ul) << "no allocation was made to fail";
}

TEST_F(OutOfMemory, ReadConfigFailsCleanlyAtEveryAllocation) {
    unsigned long k = 1;
    for (; k <= 20000; ++k) {
        g_where = "SmashConfigImpl::readConfig, allocation " + std::to_string(k);
        resetSystem();
        Cimom before;
        fill(before, kB);
        SmashConfigImpl store(before.broker(), before.context());
        Cimom cimom;
        fill(cimom, kA);
        Outcome o = armedCall(
            k, [&] { store.readConfig(cimom.broker(), cimom.context()); }, "readConfig");
        if (o.badAlloc) {
            checkPartial(store, kA, "the store after a failed read", &kB);
        } else {
            checkComplete(store, kA, "the store after the read");
        }
        if (finishes([&] { store.readConfig(cimom.broker(), cimom.context()); },
                     "a following readConfig")) {
            checkComplete(store, kA, "the store after a following read");
        }
        checkNoLeak();
        if (!o.reached || ::testing::Test::HasFailure()) {
            break;
        }
    }
    std::printf("[ points   ] SmashConfigImpl::readConfig: %lu allocations\n", k - 1);
    EXPECT_GE(k - 1, 1ul) << "no allocation was made to fail";
}

TEST_F(OutOfMemory, PrivilegeCheckFailsClosedAtEveryAllocation) {
    struct User {
        const char* name;
        CMPIUint16 level;
    };
    for (User u : {User{"admin", 5}, User{"guest", 2}}) {
        unsigned long k = 1;
        for (; k <= 20000; ++k) {
            g_where = std::string("ValidatePrivilege for ") + u.name + ", allocation " +
                      std::to_string(k);
            resetSystem();
            Cimom cimom;
            cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                           [u](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) {
                               return CmpiData(u.level);
                           });
            cimom.setEntry("CMPIPrincipal", CmpiData(u.name));
            bool granted = false;
            bool refused = false;
            Outcome o = armedCall(
                k,
                [&] {
                    try {
                        Nuvik::ValidatePrivilege(cimom.context(), &cimom.broker(), nullptr,
                                                 nullptr);
                        granted = true;
                    } catch (CmpiStatus& st) {
                        refused = st.rc() == CMPI_RC_ERR_ACCESS_DENIED;
                        if (!refused) {
                            throw;
                        }
                    }
                },
                "ValidatePrivilege");
            if (!o.badAlloc) {
                // Completed: only the administrator is granted, whatever failed inside.
                truth(u.level == 5 ? granted : refused, std::string(granted   ? "granted"
                                                                    : refused ? "refused"
                                                                              : "no answer"));
            }
            // The kit still answers.
            bool grantedAfter = false;
            finishes(
                [&] {
                    try {
                        Nuvik::ValidatePrivilege(cimom.context(), &cimom.broker(), nullptr,
                                                 nullptr);
                        grantedAfter = true;
                    } catch (CmpiStatus&) {
                    }
                },
                "a following ValidatePrivilege");
            same(grantedAfter, u.level == 5, "following check granted");
            checkNoLeak();
            if (!o.reached || ::testing::Test::HasFailure()) {
                break;
            }
        }
        std::printf("[ points   ] ValidatePrivilege (%s): %lu allocations\n", u.name, k - 1);
        // On the published binding the check makes no heap allocation of its own: the
        // principal, the service's path, the arguments and the statuses are the binding's
        // objects (its CmpiImpl.cpp), and the log lines are syslog formats with arguments. The
        // sweep is one run with nothing failed; an allocation added to the check is swept here.
        EXPECT_EQ(k - 1, 0ul) << "the check allocates: every allocation above was failed";
    }
}

// ---- Free functions on first use: one child process per function

struct FreeFunction {
    const char* name;
    std::function<std::string(const CmpiBroker&, const CmpiContext&)> call;
    std::string expected;  // for content A
    bool rereads;          // the call itself reads the configuration (again)
};

const std::vector<FreeFunction>& freeFunctions() {
    using namespace TarvikSmashConfig;
    static const std::vector<FreeFunction> fns{
        {"singletonInit",
         [](const CmpiBroker& b, const CmpiContext& c) {
             singletonInit(b, c);
             return std::string();
         },
         "", false},
        {"getSmashNs", [](const CmpiBroker& b, const CmpiContext& c) { return getSmashNs(b, c); },
         kA.smash, false},
        {"getInteropNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) { return getInteropNamespace(b, c); },
         kA.interop, false},
        {"getSmashStageNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return getSmashStageNs(b, c); }, kA.stage,
         false},
        {"getHalNs", [](const CmpiBroker& b, const CmpiContext& c) { return getHalNs(b, c); },
         std::get<1>(kA.records[0]), false},
        {"getIpmiNs", [](const CmpiBroker& b, const CmpiContext& c) { return getIpmiNs(b, c); },
         std::get<1>(kA.records[1]), false},
        {"getAggregateNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return getAggregateNamespace(b, c, "ipmi");
         },
         std::get<1>(kA.records[1]), false},
        {"getAggregateNamespaces",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::string out;
             for (const auto& a : getAggregateNamespaces(b, c)) {
                 out += recordText(a.m_name, a.m_nameSpace, a.m_priority) + ";";
             }
             return out;
         },
         recordText("hal", std::get<1>(kA.records[0]), 1) + ";" +
             recordText("ipmi", std::get<1>(kA.records[1]), 2) + ";",
         false},
        {"getIgnoreInstances",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::string out;
             for (const auto& i : getIgnoreInstances(b, c, "Tarvik_Chip")) {
                 out += ruleText(i.m_className, i.m_matchProp, i.m_matchValue) + ";";
             }
             return out;
         },
         ruleText("Tarvik_Chip", "ElementName", std::get<2>(kA.rules[1])) + ";", false},
        {"getAggregatedNamespaceList",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::vector<std::string> list{"stale"};
             getAggregatedNamespaceList(b, c, "any", list);
             std::string out;
             for (const auto& s : list) {
                 out += s + ";";
             }
             return out;
         },
         std::get<1>(kA.records[0]) + ";" + std::get<1>(kA.records[1]) + ";", false},
        {"readConfig",
         [](const CmpiBroker& b, const CmpiContext& c) {
             readConfig(b, c);
             return std::string();
         },
         "", true},
        {"getComputerSystemObjectPath",
         [](const CmpiBroker& b, const CmpiContext& c) {
             CmpiObjectPath op = TarvikSmash::getComputerSystemObjectPath(b, c);
             CmpiString ns = op.getNameSpace();
             CmpiString name = op.getKey("Name");
             return std::string(ns.charPtr() ? ns.charPtr() : "<null>") + " " +
                    (name.charPtr() ? name.charPtr() : "<null>") + " " +
                    std::to_string(op.getKeyCount());
         },
         kA.smash + " tarvik-host 2", false},
    };
    return fns;
}

const unsigned kChildAlarm = 240;  // seconds until a child that hangs dies with SIGALRM

// A fresh process. First use: while a failed construction leaves no store, the process is as
// fresh as before, so the next allocation is tried in the same process; a following call whose
// construction fails at once (the kit throwing bad_alloc) shows g_guard free without making a
// store. Once a store exists, the remaining allocations are those of the forwarded operation,
// swept on the existing store.
void freeFunctionChild(const FreeFunction& fn) {
    using TarvikSmashConfig::g_smconfig;
    startChild(std::string(fn.name) + " on first use", kChildAlarm);
    Cimom cimom;
    fill(cimom, kA);
    unsigned long constructionFailures = 0, forwarded = 0;
    bool done = false;
    for (unsigned long k = 1; k <= 20000 && !g_childFailed; ++k) {
        g_where = std::string(fn.name) + " on first use, allocation " + std::to_string(k);
        resetSystem();
        std::string result;
        Outcome o = armedCall(
            k, [&] { result = fn.call(cimom.broker(), cimom.context()); }, "the first call");
        if (!g_smconfig) {
            ++constructionFailures;
            truth(o.badAlloc, "no store, yet the first call returned");
            // g_guard is free: it can be taken, and a following call whose first allocation
            // (the store's own memory, under g_guard) fails throws and leaves no store.
            finishes([] { Tarvik::MutexLock lock(TarvikSmashConfig::g_guard); }, "taking g_guard");
            Outcome again = armedCall(
                1, [&] { fn.call(cimom.broker(), cimom.context()); }, "a following call (g_guard)");
            truth(again.badAlloc, "a following call whose construction failed did not throw");
            truth(g_smconfig == nullptr, "a store exists after a failed construction");
            checkNoLeak();
            continue;
        }
        // The first store: complete, unless the call's own re-read was cut short.
        if (fn.rereads && o.badAlloc) {
            checkPartial(*g_smconfig, kA, "the store after a failed re-read");
        } else {
            checkComplete(*g_smconfig, kA, "the store made by the first call");
        }
        if (!o.badAlloc) {
            same(result, fn.expected, "result of the first call");
        }
        done = !o.reached;
        break;
    }
    for (unsigned long j = 1; !done && j <= 20000 && !g_childFailed; ++j) {
        g_where = std::string(fn.name) + " on an existing store, allocation " + std::to_string(j);
        resetSystem();
        std::string result;
        Outcome o = armedCall(
            j, [&] { result = fn.call(cimom.broker(), cimom.context()); }, "the call");
        forwarded += o.reached;
        if (fn.rereads && o.badAlloc) {
            checkPartial(*g_smconfig, kA, "the store after a failed re-read");
        } else {
            checkComplete(*g_smconfig, kA, "the store after the call");
        }
        if (!o.badAlloc) {
            same(result, fn.expected, "result");
        }
        // g_guard and the store's mutex are free.
        std::string again;
        if (finishes(
                [&] { again = TarvikSmashConfig::getSmashNs(cimom.broker(), cimom.context()); },
                "a following getSmashNs") &&
            !(fn.rereads && o.badAlloc)) {
            same(again, kA.smash, "following getSmashNs");
        }
        finishes([&] { TarvikSmashConfig::readConfig(cimom.broker(), cimom.context()); },
                 "a following readConfig");
        checkComplete(*g_smconfig, kA, "the store after a following read");
        checkNoLeak();
        done = !o.reached;
    }
    truth(done, "the sweep did not end");
    truth(constructionFailures >= 1, "no allocation of the construction was made to fail");
    std::printf("[ points   ] %s on first use: %lu allocations in the construction, %lu after it\n",
                fn.name, constructionFailures, forwarded);
    childExit(true);  // exits kDone when every check held
}

class FreeFunctionOom : public OutOfMemoryP<std::size_t> {};

TEST_P(FreeFunctionOom, FirstUseFailsCleanlyAtEveryAllocation) {
    const FreeFunction& fn = freeFunctions()[GetParam()];
    const int status = runInChild([&] { freeFunctionChild(fn); }, fn.name);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kDone)
        << fn.name << ": the child " << statusText(status);
}

INSTANTIATE_TEST_SUITE_P(OutOfMemory, FreeFunctionOom,
                         ::testing::Range<std::size_t>(0, freeFunctions().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(freeFunctions()[info.param].name);
                         });

// ---- The IPMI node count: one child process per run (a learned count stays learned)

void fillChassis(Cimom& cimom) {
    cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
}

void ipmiChild(bool available, unsigned long k) {
    startChild(std::string(available ? "ipmiAvailable" : "ipmiNodesNum") + ", allocation " +
                   std::to_string(k),
               kChildAlarm);
    Cimom cimom;
    fillChassis(cimom);
    // Node 0 missing, node 1 usable: the reason is set before the second node is tested.
    setFile("/dev/ipmi1", FileState::ReadWrite);
    const std::string missing = "File /dev/ipmi0 not found";
    int count = -1;
    bool usable = true;
    std::string reason = "stale";
    Outcome o = armedCall(
        k,
        [&] {
            if (available) {
                usable = TarvikSmash::ipmiAvailable(reason, cimom.broker(), cimom.context());
            } else {
                count = TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context());
            }
        },
        "the first call");
    if (o.badAlloc) {
        if (available) {
            truth(reason.empty() || reason == missing,
                  "reason after bad_alloc is '" + reason + "'");
        }
    } else if (available) {
        truth(!usable, "IPMI usable with node 0 missing");
        same(reason, missing, "reason");
    } else {
        same(count, 2, "node count");
    }
    // The cached count is unchanged by a failure: a query of a CIMOM without Tarvik_Chassis
    // either asks it (unlearned: 0) or answers the learned count without asking.
    Cimom empty;
    int later = -1;
    finishes([&] { later = TarvikSmash::ipmiNodesNum(empty.broker(), empty.context()); },
             "a following ipmiNodesNum");
    const bool asked = empty.count(Op::EnumInstances, "Tarvik_Chassis") == 1;
    if (o.badAlloc) {
        truth((asked && later == 0) || (!asked && later == 2),
              "cached count after bad_alloc: asked=" + std::to_string(asked) +
                  " answer=" + std::to_string(later));
    } else {
        truth(!asked && later == 2, "the count was not learned");
    }
    // The kit still answers.
    finishes([&] { later = TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()); },
             "ipmiNodesNum on the first CIMOM");
    same(later, 2, "node count from the first CIMOM");
    checkNoLeak();
    childExit(o.reached);
}

class IpmiOom : public OutOfMemoryP<bool> {};

TEST_P(IpmiOom, FirstCallFailsCleanlyAtEveryAllocation) {
    const bool available = GetParam();
    const char* name = available ? "ipmiAvailable" : "ipmiNodesNum";
    unsigned points = sweepInChildren(
        name, "allocation", [&](unsigned k) { ipmiChild(available, k); }, 2000);
    std::printf("[ points   ] %s: %u allocations\n", name, points);
    if (available) {
        EXPECT_GE(points, 1u) << "no allocation was made to fail";  // the reason's text
    } else {
        // On the published binding the count makes no heap allocation of its own: the
        // enumeration, the instance and its property are the binding's objects, the count a
        // number. An allocation added to it is swept here.
        EXPECT_EQ(points, 0u) << "ipmiNodesNum allocates: every allocation above was failed";
    }
}

INSTANTIATE_TEST_SUITE_P(OutOfMemory, IpmiOom, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ipmiAvailable" : "ipmiNodesNum");
                         });

}  // namespace
