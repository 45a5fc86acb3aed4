// Every CIMOM call of every operation that talks to the CIMOM, made to throw a CmpiStatus in
// turn: for k = 1, 2, ... the k-th broker call of the operation throws, until a run ends
// without reaching k. What each run must end with is derived from the call that failed (its
// operation and class), then the test checks that no lock is left held (a following call
// works) and, under AddressSanitizer, that nothing leaked.
//
// The free functions of the configuration are tested on first use, which needs a fresh
// process for every run (the process-wide store is never reset), and so do ipmiNodesNum and
// ipmiAvailable (the node count is cached for the life of the process): those runs are child
// processes, forked from the test process (SweepChecks.h), that exit with kReached or
// kNotReached when all their checks held.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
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

#include "ConfigContent.h"
#include "SweepChecks.h"

using namespace Kit;
using namespace TestSupport;
using TarvikSmashConfig::SmashConfigImpl;

namespace {

const char* const kChassis = "Tarvik_Chassis";
const char* const kAuthClass = "Holvek_UserAuthorizationService";

const unsigned kChildAlarm = 120;  // seconds until a child that hangs dies with SIGALRM

std::string describe(const Call& c) {
    return std::string(Kit::opName(c.op)) + "(" + c.ns + ":" + c.cls +
           (c.name.empty() ? "" : " " + c.name) + ")";
}

CmpiStatus injected(bool withMessage) {
    return withMessage ? CmpiStatus(CMPI_RC_ERR_FAILED, "injected")
                       : CmpiStatus(CMPI_RC_ERR_FAILED);
}

// The text of the injected status as the library sees it, when it failed call f.
std::string injectedText(bool withMessage, const Call* f = nullptr) {
    if (withMessage) {
        return "injected";
    }
    // The binding's CmpiInstance::getProperty gives a status without a text the property's name.
    if (f && f->op == Op::GetProperty) {
        return f->name;
    }
    // A failed up-call whose status had no text reaches the library with an empty text, as sfcb
    // hands it on; any other the binding throws as it was, which the library logs as the
    // placeholder.
    return f && isUpcall(f->op) ? "" : "(no message)";
}

// ---- Configuration content and the store's state

struct Record {
    std::string name;
    std::string nameSpace;
    unsigned short priority;
    bool operator==(const Record& o) const {
        return name == o.name && nameSpace == o.nameSpace && priority == o.priority;
    }
};
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{" << r.name << "," << r.nameSpace << "," << r.priority << "}";
}

struct Rule {
    std::string className;
    std::string matchProp;
    std::string matchValue;
    bool operator==(const Rule& o) const {
        return className == o.className && matchProp == o.matchProp && matchValue == o.matchValue;
    }
};
void PrintTo(const Rule& r, std::ostream* os) {
    *os << "{" << r.className << "," << r.matchProp << "," << r.matchValue << "}";
}

struct State {
    std::string smash;
    std::string interop;
    std::string stage;
    std::vector<Record> records;
    std::vector<Rule> rules;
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

// What the CIMOM serves. Tarvik_Config enumerates empty for its first configEmptyFor
// enumerations (for ever without an instance).
struct Content {
    const char* label;
    bool hasConfig;
    unsigned configEmptyFor;
    State values;
};

const State kValuesA{"root/smash-a",
                     "root/interop-a",
                     "root/stage-a",
                     {{"hal", "root/hal-a", 1}, {"ipmi", "root/ipmi-a", 2}},
                     {{"Tarvik_Fan", "Name", "fan1"}, {"Tarvik_Chip", "Tag", "chip7"}}};
const State kValuesB{"root/smash-b",
                     "root/interop-b",
                     "root/stage-b",
                     {{"ipmi", "root/ipmi-b", 9}, {"hal", "root/hal-b", 8}, {"x", "root/x-b", 7}},
                     {{"Tarvik_Card", "Tag", "card2"}}};

const Content kMain{"main", true, 0, kValuesA};
const Content kRetry{"retry", true, 1, kValuesA};  // one empty answer, then the instance
const Content kNoConfig{"no-config", false, 0, kValuesA};
const Content kNoRecords{
    "no-records", true, 0, {kValuesA.smash, kValuesA.interop, kValuesA.stage, {}, kValuesA.rules}};
const Content kOther{"other", true, 0, kValuesB};
const Content* const kScenarios[] = {&kMain, &kRetry, &kNoConfig, &kNoRecords};

void fill(Cimom& cimom, const Content& c) {
    if (c.hasConfig) {
        addConfig(cimom, c.values.smash, c.values.interop, c.values.stage);
        cimom.emptyFor(kConfigNs, kConfig, c.configEmptyFor);
    }
    for (const auto& r : c.values.records) {
        addNamespace(cimom, r.name, r.nameSpace, r.priority);
    }
    for (const auto& r : c.values.rules) {
        addIgnore(cimom, r.className, r.matchProp, r.matchValue);
    }
}

std::vector<Record> records(const std::vector<TarvikSmashConfig::AggregateNamespace>& list) {
    std::vector<Record> out;
    for (const auto& a : list) {
        out.push_back(Record{a.m_name, a.m_nameSpace, a.m_priority});
    }
    return out;
}

std::vector<Rule> rules(const std::vector<TarvikSmashConfig::IgnoreInstance>& list) {
    std::vector<Rule> out;
    for (const auto& i : list) {
        out.push_back(Rule{i.m_className, i.m_matchProp, i.m_matchValue});
    }
    return out;
}

std::string firstNamed(const State& s, const std::string& name) {
    for (const auto& r : s.records) {
        if (r.name == name) {
            return r.nameSpace;
        }
    }
    return "";
}

std::vector<Rule> rulesFor(const State& s, const std::string& cls) {
    std::vector<Rule> out;
    for (const auto& r : s.rules) {
        if (r.className == cls) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<std::string> namespacesOf(const State& s) {
    std::vector<std::string> out;
    for (const auto& r : s.records) {
        out.push_back(r.nameSpace);
    }
    return out;
}

// Every query of one store, checked against the state it must hold. Run under finishes():
// each query takes the store's mutex.
void checkStore(const SmashConfigImpl& store, const State& expected) {
    State actual{store.getSmashNs(), store.getInteropNs(), store.getSmashStageNs(),
                 records(store.getAggregateNamespaces()), rules(store.getIgnoreInstances(""))};
    same(actual, expected, "store state");
    for (const char* name : {"hal", "ipmi", "x", "HAL"}) {
        same(store.getAggregateNamespace(name), firstNamed(expected, name),
             std::string("getAggregateNamespace(") + name + ")");
    }
    std::vector<std::string> list{"stale"};
    store.getAggregatedNamespaceList("any", list);
    same(list, namespacesOf(expected), "getAggregatedNamespaceList");
    for (const char* cls : {"Tarvik_Fan", "Tarvik_Chip", "Tarvik_Card", "tarvik_fan"}) {
        same(rules(store.getIgnoreInstances(cls)), rulesFor(expected, cls),
             std::string("getIgnoreInstances(") + cls + ")");
    }
}

// ---- What one configuration read must end with, derived from the call that failed

using Log = std::vector<std::pair<int, std::string>>;

Log logNow() {
    Log out;
    for (const auto& l : logLines()) {
        out.emplace_back(l.priority, l.text);
    }
    return out;
}

struct ReadOutcome {
    State state;
    Log log;
    unsigned sleeps = 0;
};

const State kDefaults{"root/cimv2", "root/interop", "root/cimv2", {}, {}};

// The outcome of one read that made the calls `calls`, the one at index `failed` (or none,
// when failed is calls.size()) throwing. The record and rule prefixes are the instances whose
// three property reads all happened before the failure (the binding converts the values
// itself: no conversion reaches the CIMOM).
ReadOutcome expectRead(const Content& c, const std::vector<Call>& calls, std::size_t failed,
                       bool withMessage) {
    ReadOutcome out;
    const Call* f = failed < calls.size() ? &calls[failed] : nullptr;
    auto before = [&](const char* cls, std::initializer_list<const char*> props) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < failed && i < calls.size(); ++i) {
            if (calls[i].op == Op::GetProperty && calls[i].cls == cls &&
                std::any_of(props.begin(), props.end(),
                            [&](const char* p) { return calls[i].name == p; })) {
                ++n;
            }
        }
        return n;
    };
    auto warn = [&](const std::string& t) { out.log.emplace_back(LOG_WARNING, t); };
    auto interopDefault = [&] {
        out.log.emplace_back(LOG_DEBUG, "m_interopNs not set, using builtin value 'root/interop'");
    };
    out.log.emplace_back(LOG_DEBUG, "SmashConfigImpl: readConfig");
    out.log.emplace_back(LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config");

    // Namespace settings, with up to three attempts.
    const bool configFailed = f && f->cls == kConfig;
    unsigned empties;
    if (configFailed) {
        unsigned attempts = 0;
        for (std::size_t i = 0; i <= failed; ++i) {
            attempts += calls[i].op == Op::EnumInstances && calls[i].cls == kConfig;
        }
        empties = attempts == 0 ? 0 : attempts - 1;
    } else {
        empties = c.hasConfig ? std::min(c.configEmptyFor, 3u) : 3u;
    }
    for (unsigned i = 0; i < std::min(empties, 2u); ++i) {
        warn("interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s");
        ++out.sleeps;
    }
    if (!configFailed && empties >= 3) {
        out.log.emplace_back(LOG_ERR,
                             "interopServerProvider did not report after 3 tries, using default");
        interopDefault();
        out.state = kDefaults;
        return out;
    }
    if (configFailed) {
        warn("Unable to retrieve static configuration data from CIMOM, " +
             injectedText(withMessage, f));
        interopDefault();
        out.state = kDefaults;
    } else {
        out.state.smash = c.values.smash;
        out.state.interop = c.values.interop;
        out.state.stage = c.values.stage;
    }

    // Aggregate namespaces.
    if (f && f->cls == kNamespaces) {
        std::size_t n = before(kNamespaces, {"Name", "NameSpace", "Priority"}) / 3;
        out.state.records.assign(
            c.values.records.begin(),
            c.values.records.begin() + static_cast<long>(std::min(n, c.values.records.size())));
        warn("Unable to process namespace config data from CIMOM");
    } else if (c.values.records.empty()) {
        warn("Found no instances of Tarvik_NameSpaceConfig in CIMOM");
        return out;
    } else {
        out.state.records = c.values.records;
    }

    // Ignore rules.
    if (f && f->cls == kIgnore) {
        std::size_t n = before(kIgnore, {"ClassName", "MatchProp", "MatchValue"}) / 3;
        out.state.rules.assign(
            c.values.rules.begin(),
            c.values.rules.begin() + static_cast<long>(std::min(n, c.values.rules.size())));
        warn("Unable to process namespace config data from CIMOM");
    } else {
        out.state.rules = c.values.rules;
    }
    return out;
}

// Checks on the calls of one read: only the configuration classes, at most three
// enumerations of Tarvik_Config and one of each list class, and nothing of the failing class
// (in this read) after the failure.
void checkReadCalls(const std::vector<Call>& calls, std::size_t failed) {
    std::size_t configEnums = 0, nsEnums = 0, ignoreEnums = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        truth(c.ns == kConfigNs && (c.cls == kConfig || c.cls == kNamespaces || c.cls == kIgnore),
              "call outside the configuration classes: " + describe(c));
        if (c.op == Op::EnumInstances) {
            configEnums += c.cls == kConfig;
            nsEnums += c.cls == kNamespaces;
            ignoreEnums += c.cls == kIgnore;
        }
        if (failed < calls.size() && i > failed) {
            truth(c.cls != calls[failed].cls,
                  "the failed class was read on after the failure: " + describe(c));
        }
    }
    truth(configEnums <= 3, "more than 3 enumerations of Tarvik_Config");
    truth(nsEnums <= 1, "Tarvik_NameSpaceConfig enumerated more than once");
    truth(ignoreEnums <= 1, "Tarvik_IgnoreInstanceConfig enumerated more than once");
}

// Splits the calls of consecutive reads: a read starts with an enumeration of Tarvik_Config
// that does not follow another call of that class.
std::vector<std::size_t> readStarts(const std::vector<Call>& calls) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == Op::EnumInstances && calls[i].cls == kConfig &&
            (i == 0 || calls[i - 1].cls != kConfig)) {
            starts.push_back(i);
        }
    }
    return starts;
}

// The outcome of the reads recorded in `calls` (in order), with the failure at index
// `failed` (calls.size(): none). Also checks the calls of each read.
ReadOutcome expectReads(const Content& c, const std::vector<Call>& calls, std::size_t failed,
                        bool withMessage, std::size_t expectedReads) {
    std::vector<std::size_t> starts = readStarts(calls);
    if (!same(starts.size(), expectedReads, "number of configuration reads in the call log")) {
        return ReadOutcome();
    }
    ReadOutcome total;
    for (std::size_t r = 0; r < starts.size(); ++r) {
        std::size_t end = r + 1 < starts.size() ? starts[r + 1] : calls.size();
        std::vector<Call> part(calls.begin() + static_cast<long>(starts[r]),
                               calls.begin() + static_cast<long>(end));
        std::size_t localFailed =
            failed >= starts[r] && failed < end ? failed - starts[r] : part.size();
        checkReadCalls(part, localFailed);
        ReadOutcome one = expectRead(c, part, localFailed, withMessage);
        total.state = one.state;
        total.log.insert(total.log.end(), one.log.begin(), one.log.end());
        total.sleeps += one.sleeps;
    }
    return total;
}

void checkSleeps(unsigned expected) {
    same(sleeps(), std::vector<unsigned>(expected, 5u), "sleeps");
}

// ---- In-process sweeps over a store of one's own

struct StoreParam {
    const Content* content;
    bool readAgain;  // false: the constructor's read fails; true: a later readConfig
    bool withMessage;
};

std::string storeName(const ::testing::TestParamInfo<StoreParam>& info) {
    std::string n = std::string(info.param.readAgain ? "ReadConfig_" : "Construction_") +
                    info.param.content->label + (info.param.withMessage ? "" : "_NoMessage");
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

class StoreSweep : public ::testing::TestWithParam<StoreParam> {};

TEST_P(StoreSweep, EveryFailingCallEndsAsDescribed) {
    const StoreParam& p = GetParam();
    unsigned k = 1;
    for (; k <= 500; ++k) {
        g_where = storeName(::testing::TestParamInfo<StoreParam>(p, 0)) + ", fault at call " +
                  std::to_string(k);
        resetSystem();
        std::unique_ptr<SmashConfigImpl> store;
        bool reached;
        {
            Cimom cimom;
            std::unique_ptr<Cimom> before;
            if (p.readAgain) {
                // A store that holds another configuration, none of which may survive.
                before = std::make_unique<Cimom>();
                fill(*before, kOther);
                store = std::make_unique<SmashConfigImpl>(before->broker(), before->context());
                resetSystem();
            }
            fill(cimom, *p.content);
            cimom.fail(Match::any(), k, injected(p.withMessage));
            if (p.readAgain) {
                EXPECT_NO_THROW(store->readConfig(cimom.broker(), cimom.context())) << g_where;
            } else {
                EXPECT_NO_THROW(
                    store = std::make_unique<SmashConfigImpl>(cimom.broker(), cimom.context()))
                    << g_where;
            }
            if (!store) {
                break;
            }
            std::vector<Call> calls = cimom.calls();
            reached = calls.size() >= k;
            if (reached) {
                g_where += " " + describe(calls[k - 1]);
            }
            ReadOutcome want = expectReads(*p.content, calls, k - 1, p.withMessage, 1);
            same(logNow(), want.log, "log");
            checkSleeps(want.sleeps);
            // The store answers (its mutex is free), holds what the read left, and reads
            // again cleanly.
            finishes([&] { checkStore(*store, want.state); }, "a query after the read");
            cimom.clearFaults();
            if (finishes([&] { store->readConfig(cimom.broker(), cimom.context()); },
                         "a second readConfig")) {
                ReadOutcome clean = expectRead(*p.content, {}, 0, p.withMessage);
                finishes([&] { checkStore(*store, clean.state); }, "a query after a clean read");
            }
        }
        store.reset();
        checkNoLeak();
        if (!reached || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_LE(k, 500u) << "the sweep did not end";
    std::printf("[ points   ] %s: %u injection points\n",
                storeName(::testing::TestParamInfo<StoreParam>(p, 0)).c_str(), k - 1);
}

std::vector<StoreParam> storeParams() {
    std::vector<StoreParam> out;
    for (bool readAgain : {false, true}) {
        for (bool withMessage : {true, false}) {
            for (const Content* c : kScenarios) {
                out.push_back(StoreParam{c, readAgain, withMessage});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreSweep, ::testing::ValuesIn(storeParams()), storeName);

// ---- The privilege check (no state: in-process)

struct PrivilegeParam {
    const char* user;
    CMPIUint16 level;  // what the service answers for this user
    bool withMessage;
};

std::string privilegeName(const ::testing::TestParamInfo<PrivilegeParam>& info) {
    return std::string(info.param.user) + "_level" + std::to_string(info.param.level) +
           (info.param.withMessage ? "" : "_NoMessage");
}

class PrivilegeSweep : public ::testing::TestWithParam<PrivilegeParam> {};

TEST_P(PrivilegeSweep, EveryFailingCallEndsAsDescribed) {
    const PrivilegeParam& p = GetParam();
    unsigned k = 1;
    for (; k <= 100; ++k) {
        g_where = privilegeName(::testing::TestParamInfo<PrivilegeParam>(p, 0)) +
                  ", fault at call " + std::to_string(k);
        resetSystem();
        bool reached;
        {
            Cimom cimom;
            CMPIUint16 level = p.level;
            cimom.onMethod("root/cimv2", kAuthClass, "CheckPermissions",
                           [level](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) {
                               return CmpiData(level);
                           });
            cimom.setEntry("CMPIPrincipal", CmpiData(p.user));
            cimom.fail(Match::any(), k, injected(p.withMessage));
            bool threw = false;
            CMPIrc rc = CMPI_RC_OK;
            std::string msg = "<none>";
            try {
                Nuvik::ValidatePrivilege(cimom.context(), &cimom.broker(), nullptr, nullptr);
            } catch (CmpiStatus& st) {
                threw = true;
                rc = st.rc();
                msg = st.msg() ? st.msg() : "<null>";
            }
            std::vector<Call> calls = cimom.calls();
            reached = calls.size() >= k;
            const Call* f = reached ? &calls[k - 1] : nullptr;
            if (f) {
                g_where += " " + describe(*f);
            }
            const std::string info = std::string("ValidatePrivilege: failed, user '") + p.user +
                                     "' does not have administrative privilege. userPermission=";
            std::size_t invokes = std::count_if(
                calls.begin(), calls.end(), [](const Call& c) { return c.op == Op::InvokeMethod; });
            if (f && f->cls.empty()) {
                // Reading the calling user: that very status reaches the caller, unlogged, and
                // the service is not asked.
                truth(f->op == Op::GetContextEntry, "unexpected call " + describe(*f));
                truth(threw, "the failure did not reach the caller");
                same(rc, CMPI_RC_ERR_FAILED, "rc");
                same(msg, p.withMessage ? "injected" : "<null>", "message");
                same(logNow(), Log{}, "log");
                same(invokes, 0u, "service calls");
            } else if (f) {
                // Asking the service failed: fail closed with level 3.
                same(f->cls, std::string(kAuthClass), "class of the failing call");
                truth(threw, "a failed service call granted the request");
                same(rc, CMPI_RC_ERR_ACCESS_DENIED, "rc");
                same(msg, std::string("No administrative privilege"), "message");
                same(logNow(),
                     Log{{LOG_ERR,
                          "ValidatePrivilege: failed, permission will be denied due to "
                          "caught exception rc=1 msg='" +
                              injectedText(p.withMessage, f) + "'"},
                         {LOG_INFO, info + "3"}},
                     "log");
            } else if (p.level == 5) {
                truth(!threw, "an administrator was refused");
                same(logNow(), Log{}, "log");
            } else {
                truth(threw, "a user without administrative privilege was granted");
                same(rc, CMPI_RC_ERR_ACCESS_DENIED, "rc");
                same(msg, std::string("No administrative privilege"), "message");
                same(logNow(), Log{{LOG_INFO, info + std::to_string(p.level)}}, "log");
            }
            truth(invokes <= 1, "the service was asked more than once");
        }
        checkNoLeak();
        if (!reached || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_LE(k, 100u) << "the sweep did not end";
    std::printf("[ points   ] ValidatePrivilege %s: %u injection points\n",
                privilegeName(::testing::TestParamInfo<PrivilegeParam>(p, 0)).c_str(), k - 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, PrivilegeSweep,
                         ::testing::Values(PrivilegeParam{"admin", 5, true},
                                           PrivilegeParam{"guest", 2, true},
                                           PrivilegeParam{"admin", 5, false},
                                           PrivilegeParam{"guest", 2, false}),
                         privilegeName);

// ---- Operations with process-wide state: one child process per run

// Runs child(k) for k = 1, 2, ... in child processes until one ends without reaching k.
void sweep(const std::string& name, const std::function<void(unsigned)>& child, unsigned limit) {
    unsigned points = sweepInChildren(name, "fault at call", child, limit);
    std::printf("[ points   ] %s: %u injection points\n", name.c_str(), points);
}

// One free function of the configuration: the call, and what it must return for a state.
struct FreeFunction {
    const char* name;
    std::function<std::string(const CmpiBroker&, const CmpiContext&)> call;
    std::function<std::string(const State&)> expected;
    std::size_t reads;  // configuration reads of the first call
};

std::string show(const std::vector<Record>& r) {
    return ::testing::PrintToString(r);
}
std::string show(const std::vector<Rule>& r) {
    return ::testing::PrintToString(r);
}

std::string showPath(const CmpiObjectPath& op) {
    auto text = [](const CmpiString& s) {
        return std::string(s.charPtr() ? s.charPtr() : "<null>");
    };
    std::string out = text(op.getNameSpace()) + ":" + text(op.getClassName());
    for (unsigned i = 0; i < op.getKeyCount(); ++i) {
        CmpiString name;
        CmpiString value = op.getKey(static_cast<int>(i), &name);
        out += " " + text(name) + "=" + text(value);
    }
    return out;
}

const std::vector<FreeFunction>& freeFunctions() {
    using namespace TarvikSmashConfig;
    static const std::vector<FreeFunction> fns{
        {"singletonInit",
         [](const CmpiBroker& b, const CmpiContext& c) {
             singletonInit(b, c);
             return std::string();
         },
         [](const State&) { return std::string(); }, 1},
        {"getSmashNs", [](const CmpiBroker& b, const CmpiContext& c) { return getSmashNs(b, c); },
         [](const State& s) { return s.smash; }, 1},
        {"getInteropNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) { return getInteropNamespace(b, c); },
         [](const State& s) { return s.interop; }, 1},
        {"getSmashStageNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return getSmashStageNs(b, c); },
         [](const State& s) { return s.stage; }, 1},
        {"getHalNs", [](const CmpiBroker& b, const CmpiContext& c) { return getHalNs(b, c); },
         [](const State& s) { return firstNamed(s, "hal"); }, 1},
        {"getIpmiNs", [](const CmpiBroker& b, const CmpiContext& c) { return getIpmiNs(b, c); },
         [](const State& s) { return firstNamed(s, "ipmi"); }, 1},
        {"getAggregateNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return getAggregateNamespace(b, c, "ipmi");
         },
         [](const State& s) { return firstNamed(s, "ipmi"); }, 1},
        {"getAggregateNamespaces",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return show(records(getAggregateNamespaces(b, c)));
         },
         [](const State& s) { return show(s.records); }, 1},
        {"getIgnoreInstances",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return show(rules(getIgnoreInstances(b, c, "Tarvik_Chip")));
         },
         [](const State& s) { return show(rulesFor(s, "Tarvik_Chip")); }, 1},
        {"getAggregatedNamespaceList",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::vector<std::string> list{"stale"};
             getAggregatedNamespaceList(b, c, "any", list);
             return ::testing::PrintToString(list);
         },
         [](const State& s) { return ::testing::PrintToString(namespacesOf(s)); }, 1},
        {"readConfig",
         [](const CmpiBroker& b, const CmpiContext& c) {
             readConfig(b, c);
             return std::string();
         },
         [](const State&) { return std::string(); }, 2},
        {"getComputerSystemObjectPath",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return showPath(TarvikSmash::getComputerSystemObjectPath(b, c));
         },
         [](const State& s) {
             return s.smash +
                    ":Tarvik_UnitaryComputerSystem CreationClassName=Tarvik_UnitaryComputerSystem "
                    "Name=tarvik-host";
         },
         1},
    };
    return fns;
}

// A fresh process: the first call of fn with the k-th CIMOM call failing.
void freeFunctionChild(const FreeFunction& fn, unsigned k, bool withMessage) {
    startChild(std::string(fn.name) + " on first use, fault at call " + std::to_string(k),
               kChildAlarm);
    truth(TarvikSmashConfig::g_smconfig == nullptr, "a store exists before the first call");
    Cimom cimom;
    fill(cimom, kMain);
    cimom.fail(Match::any(), k, injected(withMessage));
    std::string result;
    bool ok =
        finishes([&] { result = fn.call(cimom.broker(), cimom.context()); }, "the first call");
    std::vector<Call> calls = cimom.calls();
    const bool reached = calls.size() >= k;
    if (reached) {
        g_where += " " + describe(calls[k - 1]);
    }
    ReadOutcome want = expectReads(kMain, calls, k - 1, withMessage, fn.reads);
    if (ok) {
        same(result, fn.expected(want.state), "result");
    }
    same(logNow(), want.log, "log");
    checkSleeps(want.sleeps);
    truth(TarvikSmashConfig::g_smconfig != nullptr, "no store after the first call");

    // g_guard and the store's mutex are free, and the store holds the read's state: every free
    // function answers from it without reading again.
    cimom.clearFaults();
    cimom.clearCalls();
    for (const FreeFunction& other : freeFunctions()) {
        if (other.reads == 1) {
            std::string again;
            if (finishes([&] { again = other.call(cimom.broker(), cimom.context()); },
                         std::string("a following ") + other.name)) {
                same(again, other.expected(want.state), std::string("following ") + other.name);
            }
        }
    }
    same(cimom.calls().size(), 0u, "CIMOM calls of the following calls");
    if (TarvikSmashConfig::g_smconfig) {
        finishes([&] { checkStore(*TarvikSmashConfig::g_smconfig, want.state); },
                 "the store's queries");
    }
    // A re-read restores the full configuration.
    if (finishes([&] { TarvikSmashConfig::readConfig(cimom.broker(), cimom.context()); },
                 "a following readConfig") &&
        TarvikSmashConfig::g_smconfig) {
        finishes([&] { checkStore(*TarvikSmashConfig::g_smconfig, kMain.values); },
                 "the store after a clean re-read");
    }
    childExit(reached);
}

struct FreeParam {
    std::size_t index;
    bool withMessage;
};

std::string freeName(const ::testing::TestParamInfo<FreeParam>& info) {
    return std::string(freeFunctions()[info.param.index].name) +
           (info.param.withMessage ? "" : "_NoMessage");
}

class FreeFunctionSweep : public ::testing::TestWithParam<FreeParam> {};

TEST_P(FreeFunctionSweep, FirstUseEndsAsDescribedForEveryFailingCall) {
    const FreeFunction& fn = freeFunctions()[GetParam().index];
    const bool withMessage = GetParam().withMessage;
    sweep(
        std::string(fn.name) + (withMessage ? "" : " (no message)") + " on first use",
        [&](unsigned k) { freeFunctionChild(fn, k, withMessage); }, 400);
}

std::vector<FreeParam> freeParams() {
    std::vector<FreeParam> out;
    for (std::size_t i = 0; i < freeFunctions().size(); ++i) {
        out.push_back(FreeParam{i, true});
    }
    // The free functions only forward to the store; the status text is logged by the read
    // itself, so one function with two reads covers the message placeholder here.
    for (std::size_t i = 0; i < freeFunctions().size(); ++i) {
        if (std::string(freeFunctions()[i].name) == "readConfig") {
            out.push_back(FreeParam{i, false});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FreeFunctionSweep, ::testing::ValuesIn(freeParams()), freeName);

// ---- The IPMI node count (cached for the life of the process)

void fillChassis(Cimom& cimom) {
    cimom.add("root/cimv2", kChassis).set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
    setFile("/dev/ipmi0", FileState::ReadWrite);
    setFile("/dev/ipmi1", FileState::ReadWrite);
}

// The first ipmiNodesNum or ipmiAvailable of the process with the k-th call failing.
void ipmiChild(bool available, unsigned k, bool withMessage) {
    startChild(std::string(available ? "ipmiAvailable" : "ipmiNodesNum") + ", fault at call " +
                   std::to_string(k),
               kChildAlarm);
    Cimom cimom;
    fillChassis(cimom);
    cimom.fail(Match::any(), k, injected(withMessage));
    int count = -1;
    bool usable = false;
    std::string reason = "stale";
    finishes(
        [&] {
            if (available) {
                usable = TarvikSmash::ipmiAvailable(reason, cimom.broker(), cimom.context());
            } else {
                count = TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context());
            }
        },
        "the first call");
    std::vector<Call> calls = cimom.calls();
    const bool reached = calls.size() >= k;
    for (const Call& c : calls) {
        truth(c.ns == "root/cimv2" && c.cls == kChassis, "unexpected call " + describe(c));
    }
    truth(cimom.count(Op::EnumInstances) == 1, "not one enumeration of Tarvik_Chassis");
    if (reached) {
        g_where += " " + describe(calls[k - 1]);
        // A failed query counts as no nodes, is logged once, and is not cached.
        if (available) {
            truth(!usable, "IPMI usable after a failed node count");
            same(reason, std::string("No IPMI nodes were found on this system"), "reason");
        } else {
            same(count, 0, "node count");
        }
        same(logNow(),
             Log{{LOG_WARNING, "Failed to get IPMI node count from Tarvik_Chassis: " +
                                   injectedText(withMessage, &calls[k - 1])}},
             "log");
    } else {
        if (available) {
            truth(usable, "IPMI not usable");
            same(reason, std::string(), "reason");
        } else {
            same(count, 2, "node count");
        }
        same(logNow(), Log{}, "log");
    }
    // The next call asks again after a failure, and not after a success.
    cimom.clearFaults();
    cimom.clearCalls();
    int again = -1;
    finishes([&] { again = TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()); },
             "a following ipmiNodesNum");
    same(again, 2, "following node count");
    same(cimom.count(Op::EnumInstances, kChassis), reached ? 1u : 0u,
         "enumerations of the following call");
    childExit(reached);
}

struct IpmiParam {
    bool available;
    bool withMessage;
};

std::string ipmiName(const ::testing::TestParamInfo<IpmiParam>& info) {
    return std::string(info.param.available ? "ipmiAvailable" : "ipmiNodesNum") +
           (info.param.withMessage ? "" : "_NoMessage");
}

class IpmiSweep : public ::testing::TestWithParam<IpmiParam> {};

TEST_P(IpmiSweep, FirstCallEndsAsDescribedForEveryFailingCall) {
    const IpmiParam p = GetParam();
    sweep(
        ipmiName(::testing::TestParamInfo<IpmiParam>(p, 0)),
        [&](unsigned k) { ipmiChild(p.available, k, p.withMessage); }, 50);
}

INSTANTIATE_TEST_SUITE_P(Faults, IpmiSweep,
                         ::testing::Values(IpmiParam{false, true}, IpmiParam{true, true},
                                           IpmiParam{false, false}, IpmiParam{true, false}),
                         ipmiName);

}  // namespace
