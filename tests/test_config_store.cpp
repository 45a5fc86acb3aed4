// The configuration store read against the in-memory CIMOM: what one read yields for each
// answer of the CIMOM, the retries and defaults, every failure point, the queries, the records,
// repeated reads, exceptions that are not a CmpiStatus, and queries during a read.
#include <gtest/gtest.h>

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/SmashConfig.h>

#include "ConfigContent.h"
#include "Eventually.h"
#include "ConfigMessages.h"

using namespace Kit;
using namespace TestSupport;
using TarvikSmashConfig::AggregateNamespace;
using TarvikSmashConfig::IgnoreInstance;
using TarvikSmashConfig::SmashConfigImpl;

namespace {

// ---- Expected log lines

std::vector<Line> logged() {
    // Turns the captured log into lines of priority and text, so that a test can compare the
    // complete log, in order, with one EXPECT_EQ. Extra or missing lines then fail as well.
    std::vector<Line> out;
    for (const auto& l : logLines()) {
        out.emplace_back(l.priority, l.text);
    }
    return out;
}

// ---- CIMOM content

// The usual content (addStandard, in ConfigContent.h) as the store describes it.
const std::vector<std::string> kStandardNamespaces{"hal=root/hal:1", "ipmi=root/ipmi:2",
                                                   "cim=root/cimv2:3"};
// In the order the CIMOM enumerates them. Tests cut prefixes from this list and from the
// namespaces with firstOf, so the order is part of the expectation.
const std::vector<std::string> kStandardRules{"Tarvik_Sensor.DeviceID=7.0", "Tarvik_Fan.Name=fan1"};

// ---- What a store holds, as seen through its queries

struct Snapshot {
    // The tests fill this struct by position. The three settings are all strings, so reordering
    // the fields would still compile and would silently compare the wrong ones.
    std::string smash;
    std::string interop;
    std::string stage;
    std::vector<std::string> namespaces;
    std::vector<std::string> rules;
};

// Asks the store through several separate queries, so the result is one consistent state only
// while no other thread is reading the configuration. The threaded tests join their threads before
// they call it.
Snapshot snapshot(const SmashConfigImpl& store) {
    Snapshot s;
    s.smash = store.getSmashNs();
    s.interop = store.getInteropNs();
    s.stage = store.getSmashStageNs();
    for (const auto& a : store.getAggregateNamespaces()) {
        s.namespaces.push_back(describe(a));
    }
    for (const auto& r : store.getIgnoreInstances("")) {
        s.rules.push_back(describe(r));
    }
    return s;
}

// Compares field by field, so that a failure names the setting or list that differs and the other
// fields are still checked.
void expectSnapshot(const Snapshot& got, const Snapshot& want) {
    EXPECT_EQ(got.smash, want.smash);
    EXPECT_EQ(got.interop, want.interop);
    EXPECT_EQ(got.stage, want.stage);
    EXPECT_EQ(got.namespaces, want.namespaces);
    EXPECT_EQ(got.rules, want.rules);
}

const Snapshot kEmpty{};

Snapshot standardRead() {
    return Snapshot{"root/smash", "root/interop-x", "root/stage", kStandardNamespaces,
                    kStandardRules};
}

// Smash and stage share the default "root/cimv2" while interop has its own. The lists are
// parameters because failed settings do not stop the lists from being read.
Snapshot defaults(std::vector<std::string> namespaces, std::vector<std::string> rules) {
    return Snapshot{"root/cimv2", "root/interop", "root/cimv2", std::move(namespaces),
                    std::move(rules)};
}

// Expresses the rule that records before a failure stay: for n = 1 the standard namespaces give
// {"hal=root/hal:1"}. n must not exceed the size of v, or the end iterator would lie outside the
// vector.
std::vector<std::string> firstOf(const std::vector<std::string>& v, std::size_t n) {
    return std::vector<std::string>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

class ConfigStore : public ::testing::Test {
  protected:
    // Clears captured log lines and pauses before each test. Tests that loop over a table
    // construct one store per case and therefore call resetSystem again inside the loop.
    void SetUp() override { resetSystem(); }
};

// ---- The outcome of one read, by what the CIMOM offers

// How often each class was enumerated.
struct Enumerations {
    // Between 1 and 3 for one read: an empty answer is asked for again, a failure is not.
    std::size_t config;
    // 0 when the read gave up after three empty answers for the settings, otherwise 1.
    std::size_t namespaces;
    // 0 when the read gave up or when the namespace class answered with no instances. A failed
    // namespace read still leads to 1.
    std::size_t rules;
};

struct OutcomeCase {
    const char* name;
    std::function<void(Cimom&)> setup;
    Snapshot expected;
    Enumerations enums;
    // The argument of each pause, in order. Pauses lie between attempts, so three attempts give
    // two entries and a single attempt gives none.
    std::vector<unsigned> sleeps;
    std::vector<Line> log;
};

// nth counts matching calls from 1: GetNext on the namespace class with nth 2 lets the first
// record through and fails at the second.
void failWith(Cimom& cimom, Op op, const char* cls, unsigned nth, const char* text) {
    cimom.fail(Match::on(op, cls), nth, CmpiStatus(CMPI_RC_ERR_FAILED, text));
}

// The settings class has three outcomes. An instance is read and the lists follow. An empty answer
// is retried, and after the third the read gives up and skips the lists. A failure gives the
// defaults at once, without a retry, and the lists are still read.
TEST_F(ConfigStore, OutcomeOfOneReadByWhatTheCimomOffers) {
    const OutcomeCase cases[] = {
        {"config and namespaces present",
         [](Cimom& c) { addStandard(c); },
         standardRead(),
         {1, 1, 1},
         {},
         {kRead, kFetch}},
        {"config present, no namespace instances: ignore rules not read",
         [](Cimom& c) {
             // The rules are present in the CIMOM, so the 0 in the expected enumerations shows
             // that they were skipped and not merely absent.
             addStandardConfig(c);
             addStandardRules(c);
         },
         Snapshot{"root/smash", "root/interop-x", "root/stage", {}, {}},
         {1, 1, 0},
         {},
         {kRead, kFetch, kNoNamespaces}},
        {"config empty in three attempts: defaults, other classes not asked",
         [](Cimom& c) {
             // Namespaces and rules exist here, yet both lists stay empty: giving up on the
             // settings ends the whole read.
             addStandardNamespaces(c);
             addStandardRules(c);
         },
         defaults({}, {}),
         {3, 0, 0},
         {5, 5},
         {kRead, kFetch, kWait, kWait, kGiveUp, kInteropDefault}},
        {"config enumeration fails, namespaces present",
         [](Cimom& c) {
             addStandard(c);
             // Unlike an empty answer, a failed enumeration is not tried again, hence one
             // enumeration and no pause. Both lists arrive complete beside the default settings.
             failWith(c, Op::EnumInstances, kConfig, 1, "cimom down");
         },
         defaults(kStandardNamespaces, kStandardRules),
         {1, 1, 1},
         {},
         {kRead, kFetch, noStaticConfig("cimom down"), kInteropDefault}},
        {"config enumeration fails, no namespace instances",
         [](Cimom& c) {
             addStandardConfig(c);
             addStandardRules(c);
             // Two conditions in one read: the failure gives the defaults, then the empty
             // namespace answer keeps the rules from being read. The log shows both, in that
             // order.
             failWith(c, Op::EnumInstances, kConfig, 1, "cimom down");
         },
         defaults({}, {}),
         {1, 1, 0},
         {},
         {kRead, kFetch, noStaticConfig("cimom down"), kInteropDefault, kNoNamespaces}},
        {"config present, namespace read fails at the second instance",
         [](Cimom& c) {
             addStandard(c);
             // "hal" has been stored by then and stays, while "ipmi" and "cim" are lost. The rules
             // are still read: an interrupted namespace read does not count as having no
             // namespaces.
             failWith(c, Op::GetNext, kNamespaces, 2, "gone");
         },
         Snapshot{"root/smash", "root/interop-x", "root/stage", firstOf(kStandardNamespaces, 1),
                  kStandardRules},
         {1, 1, 1},
         {},
         {kRead, kFetch, kUnprocessed}},
        {"config fails and namespace read fails at the third instance",
         [](Cimom& c) {
             addStandard(c);
             // The enumeration itself succeeds and the first question to it fails. The result is
             // the same as for a failed enumeration, with the text of this status in the warning.
             failWith(c, Op::HasNext, kConfig, 1, "no answer");
             failWith(c, Op::GetNext, kNamespaces, 3, "gone");
         },
         defaults(firstOf(kStandardNamespaces, 2), kStandardRules),
         {1, 1, 1},
         {},
         {kRead, kFetch, noStaticConfig("no answer"), kInteropDefault, kUnprocessed}},
        {"config empty once, then present",
         [](Cimom& c) {
             addStandard(c);
             // The first answer is empty and the second carries the instance: two enumerations
             // with one pause between them, and no trace of the delay in the stored values.
             c.emptyFor(kConfigNs, kConfig, 1);
         },
         standardRead(),
         {2, 1, 1},
         {5},
         {kRead, kFetch, kWait}},
        {"config empty twice, then present",
         [](Cimom& c) {
             addStandard(c);
             // The third attempt is the last one allowed and it succeeds, so neither the give-up
             // message nor the default message appears.
             c.emptyFor(kConfigNs, kConfig, 2);
         },
         standardRead(),
         {3, 1, 1},
         {5, 5},
         {kRead, kFetch, kWait, kWait}},
        {"config empty three times although it would answer a fourth",
         [](Cimom& c) {
             addStandard(c);
             // The content would appear at a fourth attempt, which is not made. This fixes the
             // limit at three attempts.
             c.emptyFor(kConfigNs, kConfig, 3);
         },
         defaults({}, {}),
         {3, 0, 0},
         {5, 5},
         {kRead, kFetch, kWait, kWait, kGiveUp, kInteropDefault}},
        {"config empty once, then its enumeration fails: no further attempt",
         [](Cimom& c) {
             addStandard(c);
             c.emptyFor(kConfigNs, kConfig, 1);
             // The empty first answer counts as a call, so nth 2 hits the retry. The failure ends
             // the retrying and leads down the failure path, where the lists are read, not down
             // the give-up path.
             failWith(c, Op::EnumInstances, kConfig, 2, "late failure");
         },
         defaults(kStandardNamespaces, kStandardRules),
         {2, 1, 1},
         {5},
         {kRead, kFetch, kWait, noStaticConfig("late failure"), kInteropDefault}},
        {"no ignore rules: not an error",
         [](Cimom& c) {
             // The rule class is enumerated and has no instances. That is a normal result, so no
             // message follows, whereas an empty namespace class is logged.
             addStandardConfig(c);
             addStandardNamespaces(c);
         },
         Snapshot{"root/smash", "root/interop-x", "root/stage", kStandardNamespaces, {}},
         {1, 1, 1},
         {},
         {kRead, kFetch}},
        {"nothing at all in the CIMOM",
         [](Cimom&) {},
         defaults({}, {}),
         {3, 0, 0},
         {5, 5},
         {kRead, kFetch, kWait, kWait, kGiveUp, kInteropDefault}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetSystem();
        Cimom cimom;
        tc.setup(cimom);
        // Constructing the store performs exactly one read. The expected counts, pauses and log
        // lines below all belong to it.
        SmashConfigImpl store(cimom.broker(), cimom.context());
        expectSnapshot(snapshot(store), tc.expected);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), tc.enums.config);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), tc.enums.namespaces);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), tc.enums.rules);
        EXPECT_EQ(sleeps(), tc.sleeps);
        EXPECT_EQ(logged(), tc.log);
    }
}

TEST_F(ConfigStore, EveryEnumerationUsesTheConfigNamespaceAndWaitsComeBetweenAttempts) {
    Cimom cimom;
    SmashConfigImpl store(cimom.broker(), cimom.context());
    std::vector<std::string> enums;
    // Keeps only the enumerations, each as namespace and class. On an empty CIMOM three identical
    // entries must remain, which also shows that the two list classes were not asked.
    for (const auto& c : cimom.calls()) {
        if (c.op == Op::EnumInstances) {
            enums.push_back(c.ns + ":" + c.cls);
        }
    }
    EXPECT_EQ(enums, std::vector<std::string>(3, "root/config:Tarvik_Config"));
    // Each wait warning is followed by its pause, and the third attempt has none: the pauses
    // are exactly the two that the two warnings announce.
    EXPECT_EQ(sleeps(), (std::vector<unsigned>{5, 5}));
}

// ---- A CmpiStatus at each CIMOM call point of a read

struct FaultCase {
    const char* name;
    Op op;
    const char* cls;
    const char* prop;  // "" for any
    // Counts only calls that match op, class and property. "Name" with nth 2 therefore means the
    // second record, although it is the fourth property read of that class after Name, NameSpace
    // and Priority of the first.
    unsigned nth;
    bool configDefaults;     // the namespaces fell back to the defaults
    std::size_t namespaces;  // aggregate records kept, of the standard three
    std::size_t rules;       // ignore rules kept, of the standard two
};

// A record counts only when all its properties were read. In the case "namespace third Priority
// read", the name and namespace of the third record have been read, yet just two records stay.
TEST_F(ConfigStore, StatusAtEachCallPointEndsOnlyThatClassesRead) {
    const FaultCase cases[] = {
        // "Tarvik_Config": any failure gives all three defaults; the lists are still read.
        {"config enumeration", Op::EnumInstances, kConfig, "", 1, true, 3, 2},
        {"config hasNext", Op::HasNext, kConfig, "", 1, true, 3, 2},
        {"config getNext", Op::GetNext, kConfig, "", 1, true, 3, 2},
        {"config Namespace read", Op::GetProperty, kConfig, "Namespace", 1, true, 3, 2},
        {"config InteropNamespace read", Op::GetProperty, kConfig, "InteropNamespace", 1, true, 3,
         2},
        {"config StageNamespace read", Op::GetProperty, kConfig, "StageNamespace", 1, true, 3, 2},
        // "Tarvik_NameSpaceConfig": the records before the failing instance stay.
        {"namespace enumeration", Op::EnumInstances, kNamespaces, "", 1, false, 0, 2},
        {"namespace first hasNext", Op::HasNext, kNamespaces, "", 1, false, 0, 2},
        {"namespace first getNext", Op::GetNext, kNamespaces, "", 1, false, 0, 2},
        {"namespace third getNext", Op::GetNext, kNamespaces, "", 3, false, 2, 2},
        {"namespace second Name read", Op::GetProperty, kNamespaces, "Name", 2, false, 1, 2},
        {"namespace first NameSpace read", Op::GetProperty, kNamespaces, "NameSpace", 1, false, 0,
         2},
        {"namespace third Priority read", Op::GetProperty, kNamespaces, "Priority", 3, false, 2, 2},
        // "Tarvik_IgnoreInstanceConfig": the rules before the failing instance stay.
        {"ignore enumeration", Op::EnumInstances, kIgnore, "", 1, false, 3, 0},
        {"ignore first hasNext", Op::HasNext, kIgnore, "", 1, false, 3, 0},
        {"ignore second getNext", Op::GetNext, kIgnore, "", 2, false, 3, 1},
        {"ignore first ClassName read", Op::GetProperty, kIgnore, "ClassName", 1, false, 3, 0},
        {"ignore second MatchProp read", Op::GetProperty, kIgnore, "MatchProp", 2, false, 3, 1},
        {"ignore second MatchValue read", Op::GetProperty, kIgnore, "MatchValue", 2, false, 3, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetSystem();
        Cimom cimom;
        addStandard(cimom);
        // The property of the match is "" in the cases where the operation concerns no property,
        // which makes it match regardless of one.
        cimom.fail(Match::on(tc.op, tc.cls, tc.prop), tc.nth,
                   CmpiStatus(CMPI_RC_ERR_FAILED, "injected"));
        SmashConfigImpl store(cimom.broker(), cimom.context());

        // Both lists are overwritten in the next two lines, so the empty ones passed here do not
        // matter. This line only chooses between default and configured settings.
        Snapshot want = tc.configDefaults ? defaults({}, {}) : standardRead();
        want.namespaces = firstOf(kStandardNamespaces, tc.namespaces);
        want.rules = firstOf(kStandardRules, tc.rules);
        expectSnapshot(snapshot(store), want);

        std::vector<Line> log{kRead, kFetch};
        // A failure in the settings leaves two lines, the warning with the status text and the
        // note about the interop default. A failure in a list leaves one line, without the status
        // text.
        if (tc.configDefaults) {
            log.push_back(noStaticConfig("injected"));
            log.push_back(kInteropDefault);
        } else {
            log.push_back(kUnprocessed);
        }
        EXPECT_EQ(logged(), log);
        // A failure never repeats an enumeration or pauses.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
        // Also 1 in the case where this very enumeration fails, since the failed call is counted.
        // A second attempt would show as 2.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), 1u);
        EXPECT_TRUE(sleeps().empty());
    }
}

TEST_F(ConfigStore, FailuresInAllThreeClassesAreEachLogged) {
    Cimom cimom;
    addStandard(cimom);
    // Three failures in one read, one per class, to show that an earlier one does not keep the
    // later classes from being read.
    cimom.fail(Match::on(Op::GetProperty, kConfig, "StageNamespace"), 1,
               CmpiStatus(CMPI_RC_ERR_FAILED, "stage"));
    cimom.fail(Match::on(Op::GetNext, kNamespaces), 2, CmpiStatus(CMPI_RC_ERR_FAILED, "ns"));
    cimom.fail(Match::on(Op::GetNext, kIgnore), 1, CmpiStatus(CMPI_RC_ERR_FAILED, "ign"));
    SmashConfigImpl store(cimom.broker(), cimom.context());
    // Each class keeps what came before its own failure: defaults for the settings, "hal" for the
    // namespaces, and nothing for the rules, whose first instance already fails.
    expectSnapshot(snapshot(store), defaults(firstOf(kStandardNamespaces, 1), {}));
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch, noStaticConfig("stage"), kInteropDefault,
                                           kUnprocessed, kUnprocessed}));
}

// Content that the binding refuses to convert fails like a CIMOM call; its status carries no
// text, which the warning shows as "(no message)".
struct ContentCase {
    const char* name;
    // Receives the handles that addStandard returned, so a case can change one instance that is
    // already in the CIMOM.
    std::function<void(Standard&)> alter;
    bool configDefaults;
    std::size_t namespaces;
    std::size_t rules;
};

// Conversion is by exact type: a Priority of 2 held as a 32-bit number is refused although the
// value would fit. A property that was removed fails too, unlike one that is CIM NULL, which is
// read as empty.
TEST_F(ConfigStore, UnconvertibleContentIsHandledLikeAFailedCall) {
    const ContentCase cases[] = {
        {"config StageNamespace missing", [](Standard& s) { s.config->remove("StageNamespace"); },
         true, 3, 2},
        // A value of another type at each conversion the read makes: the binding converts
        // values itself, so there the conversion fails, not a call into the CIMOM.
        {"config Namespace is a number",
         [](Standard& s) { s.config->setUnchecked("Namespace", CmpiData(CMPIUint16(4))); }, true, 3,
         2},
        {"config InteropNamespace is a number",
         [](Standard& s) { s.config->setUnchecked("InteropNamespace", CmpiData(CMPIUint16(4))); },
         true, 3, 2},
        {"config StageNamespace is a number",
         [](Standard& s) { s.config->setUnchecked("StageNamespace", CmpiData(CMPIUint16(4))); },
         true, 3, 2},
        {"first namespace Name is a number",
         [](Standard& s) { s.namespaces[0]->setUnchecked("Name", CmpiData(CMPIUint16(1))); }, false,
         0, 2},
        {"third namespace NameSpace is a number",
         [](Standard& s) { s.namespaces[2]->setUnchecked("NameSpace", CmpiData(CMPIUint16(3))); },
         false, 2, 2},
        {"second namespace Priority is a string",
         [](Standard& s) { s.namespaces[1]->setUnchecked("Priority", CmpiData("2")); }, false, 1,
         2},
        {"second namespace Priority is a 32-bit number",
         [](Standard& s) { s.namespaces[1]->setUnchecked("Priority", CmpiData(CMPIUint32(2))); },
         false, 1, 2},
        {"third namespace Name missing", [](Standard& s) { s.namespaces[2]->remove("Name"); },
         false, 2, 2},
        {"first rule MatchProp is a number",
         [](Standard& s) { s.rules[0]->setUnchecked("MatchProp", CmpiData(CMPIUint16(1))); }, false,
         3, 0},
        {"first rule MatchValue is a number",
         [](Standard& s) { s.rules[0]->setUnchecked("MatchValue", CmpiData(CMPIUint16(1))); },
         false, 3, 0},
        {"second rule ClassName is a number",
         [](Standard& s) { s.rules[1]->setUnchecked("ClassName", CmpiData(CMPIUint16(2))); }, false,
         3, 1},
        {"second rule MatchValue missing", [](Standard& s) { s.rules[1]->remove("MatchValue"); },
         false, 3, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetSystem();
        Cimom cimom;
        Standard standard = addStandard(cimom);
        // The change has to be made before the store is constructed, because the construction
        // reads the content.
        tc.alter(standard);
        SmashConfigImpl store(cimom.broker(), cimom.context());

        Snapshot want = tc.configDefaults ? defaults({}, {}) : standardRead();
        want.namespaces = firstOf(kStandardNamespaces, tc.namespaces);
        want.rules = firstOf(kStandardRules, tc.rules);
        expectSnapshot(snapshot(store), want);
        std::vector<Line> log{kRead, kFetch};
        if (tc.configDefaults) {
            // These statuses come without a text, so the warning shows the placeholder where other
            // tests expect the injected text.
            log.push_back(noStaticConfig("(no message)"));
            log.push_back(kInteropDefault);
        } else {
            log.push_back(kUnprocessed);
        }
        EXPECT_EQ(logged(), log);
    }
}

// The text holds conversion sequences. Passed on as a format, %s would fetch an argument that was
// not given and %n would write through one. The expected line contains the text unchanged.
TEST_F(ConfigStore, StatusTextIsAnArgumentNotAFormat) {
    Cimom cimom;
    addStandard(cimom);
    cimom.fail(Match::on(Op::EnumInstances, kConfig), 1,
               CmpiStatus(CMPI_RC_ERR_FAILED, "100% %s %n broken"));
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch, noStaticConfig("100% %s %n broken"),
                                           kInteropDefault}));
}

TEST_F(ConfigStore, StatusWithoutTextIsLoggedWithThePlaceholder) {
    Cimom cimom;
    addStandard(cimom);
    // Built from a return code alone, so there is no text to print and the placeholder must appear
    // in its place.
    cimom.fail(Match::on(Op::GetNext, kConfig), 1, CmpiStatus(CMPI_RC_ERR_NOT_FOUND));
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(logged(),
              (std::vector<Line>{kRead, kFetch, noStaticConfig("(no message)"), kInteropDefault}));
}

TEST_F(ConfigStore, PropertyTextsAreNeverFormats) {
    Cimom cimom;
    // The settings and the record are stored exactly as given. None of these values is part of a
    // message, so the log is that of an ordinary read.
    addConfig(cimom, "%s%s%s", "%n", "%d");
    addNamespace(cimom, "%s", "%n", 1);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    expectSnapshot(snapshot(store), Snapshot{"%s%s%s", "%n", "%d", {"%s=%n:1"}, {}});
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch}));
}

// ---- The namespace settings

TEST_F(ConfigStore, EmptyInteropNamespaceStaysEmptyAndOnlyTheFirstConfigInstanceIsRead) {
    Cimom cimom;
    // An empty string is a configured value: the defaults apply when the read fails or gives up,
    // not when a value is empty.
    addConfig(cimom, "root/smash", "", "root/stage");
    // Would supply "root/interop-2" if the read went on to fill the empty value from a later
    // instance.
    addConfig(cimom, "root/other", "root/interop-2", "root/other-stage");
    addStandardNamespaces(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(store.getSmashNs(), "root/smash");
    EXPECT_EQ(store.getInteropNs(), "");
    EXPECT_EQ(store.getSmashStageNs(), "root/stage");
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch}));
    // The second instance is never taken from the enumeration, nor are its properties read.
    EXPECT_EQ(cimom.count(Op::GetNext, kConfig), 1u);
    // Three properties of one instance. Reading the second instance as well would give six.
    EXPECT_EQ(cimom.count(Op::GetProperty, kConfig), 3u);
}

TEST_F(ConfigStore, ConfigPropertiesAreReadInOrderBeforeAnyIsStored) {
    Cimom cimom;
    addStandard(cimom);
    // The last of the three reads fails: the two read before it must not have been stored.
    cimom.fail(Match::on(Op::GetProperty, kConfig, "StageNamespace"), 1,
               CmpiStatus(CMPI_RC_ERR_FAILED, "late"));
    SmashConfigImpl store(cimom.broker(), cimom.context());
    // Had the values been stored one by one, "root/smash" could remain next to a default stage
    // namespace. All three settings change together or fall back together.
    EXPECT_EQ(store.getSmashNs(), "root/cimv2");
    EXPECT_EQ(store.getInteropNs(), "root/interop");
    EXPECT_EQ(store.getSmashStageNs(), "root/cimv2");
    std::vector<std::string> reads;
    for (const auto& c : cimom.calls()) {
        if (c.op == Op::GetProperty && c.cls == kConfig) {
            reads.push_back(c.name);
        }
    }
    // The failing read is recorded as well, so "StageNamespace" closes the list although it
    // returned no value.
    EXPECT_EQ(reads, (std::vector<std::string>{"Namespace", "InteropNamespace", "StageNamespace"}));
}

TEST_F(ConfigStore, AllEmptyConfigValuesAreStoredWithoutDefaults) {
    Cimom cimom;
    // An instance with three empty values still counts as found: no retry, no defaults. The log
    // ends with the line about missing namespaces because none were added.
    addConfig(cimom, "", "", "");
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(store.getSmashNs(), "");
    EXPECT_EQ(store.getInteropNs(), "");
    EXPECT_EQ(store.getSmashStageNs(), "");
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch, kNoNamespaces}));
}

// ---- CIM NULL strings are stored as ""

TEST_F(ConfigStore, NullStringPropertiesAreStoredAsEmpty) {
    Cimom cimom;
    addConfig(cimom, "root/smash", "root/interop-x", "root/stage").setNull("InteropNamespace");
    // The describe form is name=namespace:priority, so a null name gives "=root/hal:1". The record
    // is kept and the following records are read.
    addNamespace(cimom, "hal", "root/hal", 1).setNull("Name");
    addNamespace(cimom, "ipmi", "root/ipmi", 2).setNull("NameSpace");
    addIgnore(cimom, "Tarvik_Fan", "Name", "fan1").setNull("MatchValue");
    // With class and property null, the form class.property=value shrinks to ".=fan1". The
    // snapshot finds this rule because it asks with the empty class name, which selects all rules.
    addIgnore(cimom, "Tarvik_Fan", "Name", "fan1").setNull("ClassName").setNull("MatchProp");
    SmashConfigImpl store(cimom.broker(), cimom.context());
    expectSnapshot(snapshot(store), Snapshot{"root/smash",
                                             "",
                                             "root/stage",
                                             {"=root/hal:1", "ipmi=:2"},
                                             {"Tarvik_Fan.Name=", ".=fan1"}});
    // Stored as read: no default and no message for the empty interop namespace.
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch}));
}

TEST_F(ConfigStore, NullConfigValuesAreStoredAsEmpty) {
    Cimom cimom;
    // Interop stays set between the two null values, which shows that each property is judged by
    // itself.
    addStandardConfig(cimom)->setNull("Namespace").setNull("StageNamespace");
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(store.getSmashNs(), "");
    EXPECT_EQ(store.getInteropNs(), "root/interop-x");
    EXPECT_EQ(store.getSmashStageNs(), "");
}

// ---- Instances carry every property of their class

// Only "Namespace" set: the CIMOM answers the other two as CIM NULL, stored as "" with no
// default and no warning.
TEST_F(ConfigStore, ConfigWithOnlyNamespaceSetStoresTheOthersEmpty) {
    Cimom cimom;
    // The properties left unset still exist for the CIMOM and answer NULL. Removing a property
    // would instead make its read fail and bring in the defaults.
    cimom.add(kConfigNs, kConfig).set("Namespace", CmpiData("root/smash"));
    addNamespace(cimom, "hal", "root/hal", 1);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    expectSnapshot(snapshot(store), Snapshot{"root/smash", "", "", {"hal=root/hal:1"}, {}});
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch}));
    EXPECT_TRUE(sleeps().empty());
}

// Instances with nothing set: every string "", every priority 0, every record kept.
TEST_F(ConfigStore, InstancesWithNothingSetAreReadAsEmptyRecords) {
    Cimom cimom;
    cimom.add(kConfigNs, kConfig);
    cimom.add(kConfigNs, kNamespaces);
    // A second record identical to the first: both "=:0" entries are expected, so records are
    // neither merged nor dropped for being empty.
    cimom.add(kConfigNs, kNamespaces);
    cimom.add(kConfigNs, kIgnore);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    expectSnapshot(snapshot(store), Snapshot{"", "", "", {"=:0", "=:0"}, {".="}});
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch}));
}

// A class or namespace missing from the CIMOM fails its enumeration as in sfcb, which the read
// handles like any failed call; a class that is there but empty is another path.
TEST_F(ConfigStore, ClassMissingFromTheCimomFailsItsRead) {
    const struct {
        const char* name;
        std::function<void(Cimom&)> alter;
        Snapshot want;
        std::vector<Line> log;
    } cases[] = {
        {"no Tarvik_Config class",
         [](Cimom& c) { c.removeClass(kConfigNs, kConfig); },
         defaults(kStandardNamespaces, kStandardRules),
         {kRead, kFetch, noStaticConfig("Class not found"), kInteropDefault}},
        {"no Tarvik_NameSpaceConfig class",
         [](Cimom& c) { c.removeClass(kConfigNs, kNamespaces); },
         Snapshot{"root/smash", "root/interop-x", "root/stage", {}, kStandardRules},
         {kRead, kFetch, kUnprocessed}},
        {"Tarvik_NameSpaceConfig without instances",
         [](Cimom& c) { c.clear(kConfigNs, kNamespaces); },
         Snapshot{"root/smash", "root/interop-x", "root/stage", {}, {}},
         {kRead, kFetch, kNoNamespaces}},
        {"no Tarvik_IgnoreInstanceConfig class",
         [](Cimom& c) { c.removeClass(kConfigNs, kIgnore); },
         Snapshot{"root/smash", "root/interop-x", "root/stage", kStandardNamespaces, {}},
         {kRead, kFetch, kUnprocessed}},
        {"no root/config namespace",
         [](Cimom& c) { c.removeNamespace(kConfigNs); },
         defaults({}, {}),
         {kRead, kFetch, noStaticConfig("Invalid namespace"), kInteropDefault, kUnprocessed,
          kUnprocessed}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetSystem();
        Cimom cimom;
        addStandard(cimom);
        tc.alter(cimom);
        SmashConfigImpl store(cimom.broker(), cimom.context());
        // Compare the missing namespace class with the empty one. Missing is a failure, after
        // which the rules are still read; empty skips the rules. With the whole namespace gone,
        // all three enumerations fail and each leaves its own message.
        expectSnapshot(snapshot(store), tc.want);
        EXPECT_EQ(logged(), tc.log);
        // One enumeration even when the class does not exist: a failure ends the attempts, where
        // an existing but empty settings class would be asked three times.
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
        EXPECT_TRUE(sleeps().empty());
    }
}

// ---- The records
// ---- The records

TEST(ConfigRecords, DefaultRecordsAreEmpty) {
    AggregateNamespace a;
    EXPECT_EQ(a.m_name, "");
    EXPECT_EQ(a.m_nameSpace, "");
    // A plain number has no value of its own after default construction, so the record's
    // constructor has to set it to 0.
    EXPECT_EQ(a.m_priority, 0);
    IgnoreInstance r;
    EXPECT_EQ(r.m_className, "");
    EXPECT_EQ(r.m_matchProp, "");
    EXPECT_EQ(r.m_matchValue, "");
}

TEST(ConfigRecords, CopiesCarryEveryFieldAndSelfAssignmentKeepsThem) {
    AggregateNamespace a;
    a.m_name = "hal";
    a.m_nameSpace = "root/hal";
    // The largest 16-bit value; a copy through a signed or narrower type would not print as 65535.
    a.m_priority = 65535;
    AggregateNamespace copy(a);
    EXPECT_EQ(describe(copy), "hal=root/hal:65535");
    AggregateNamespace assigned;
    // Gives the target an old value, so that an assignment that skipped this field would be
    // noticed.
    assigned.m_name = "old";
    assigned = a;
    EXPECT_EQ(describe(assigned), "hal=root/hal:65535");
    AggregateNamespace& self = assigned;
    // Both names refer to the same object, so this is a self-assignment. An operator that cleared
    // the target before copying would lose the strings here.
    assigned = self;
    EXPECT_EQ(describe(assigned), "hal=root/hal:65535");
    a.m_name = "changed";  // copies are independent
    EXPECT_EQ(copy.m_name, "hal");

    IgnoreInstance r;
    r.m_className = "Tarvik_Fan";
    r.m_matchProp = "Name";
    r.m_matchValue = "fan1";
    IgnoreInstance rcopy(r);
    EXPECT_EQ(describe(rcopy), "Tarvik_Fan.Name=fan1");
    IgnoreInstance rassigned;
    rassigned.m_matchValue = "old";
    rassigned = r;
    EXPECT_EQ(describe(rassigned), "Tarvik_Fan.Name=fan1");
    IgnoreInstance& rself = rassigned;
    rassigned = rself;
    EXPECT_EQ(describe(rassigned), "Tarvik_Fan.Name=fan1");
    r.m_matchValue = "changed";
    EXPECT_EQ(rcopy.m_matchValue, "fan1");
}

// Fetches one instance the way the read does. The class must have at least one, since getNext is
// called without asking hasNext. The null property list requests all properties. The calls it
// causes are enumeration calls, which the property checks below filter out.
CmpiInstance firstInstance(Cimom& cimom, const char* cls) {
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath(kConfigNs, cls), nullptr);
    CmpiInstance inst = e.getNext();
    return inst;
}

TEST(ConfigRecords, RecordsFromInstancesReadTheirPropertiesInOrder) {
    // This is a plain TEST without the fixture's SetUp, and it ends by requiring an empty log, so
    // it has to clear earlier lines itself.
    resetSystem();
    Cimom cimom;
    addNamespace(cimom, "ipmi", "root/ipmi", 65535);
    addIgnore(cimom, "Tarvik_Sensor", "DeviceID", "7.0");
    AggregateNamespace a(firstInstance(cimom, kNamespaces));
    EXPECT_EQ(describe(a), "ipmi=root/ipmi:65535");
    IgnoreInstance r(firstInstance(cimom, kIgnore));
    EXPECT_EQ(describe(r), "Tarvik_Sensor.DeviceID=7.0");
    std::vector<std::string> reads;
    for (const auto& c : cimom.calls()) {
        if (c.op == Op::GetProperty) {
            reads.push_back(c.name);
        }
    }
    // Six reads: three for the namespace record, then three for the rule. The order within a
    // record decides which properties have been read when one fails.
    EXPECT_EQ(reads, (std::vector<std::string>{"Name", "NameSpace", "Priority", "ClassName",
                                               "MatchProp", "MatchValue"}));
    EXPECT_TRUE(logLines().empty());
}

TEST(ConfigRecords, RecordFromAnInstanceWithAFailingReadThrowsItsStatus) {
    Cimom cimom;
    // No failure is injected for this record: the value is a string where a 16-bit number is
    // required, so the conversion throws the type mismatch checked below.
    addNamespace(cimom, "ipmi", "root/ipmi", 2).setUnchecked("Priority", CmpiData("two"));
    addIgnore(cimom, "Tarvik_Sensor", "DeviceID", "7.0");
    cimom.fail(Match::on(Op::GetProperty, kIgnore, "MatchValue"), 1,
               CmpiStatus(CMPI_RC_ERR_FAILED, "read"));
    // Fetched outside the try block, so that a status thrown while fetching cannot be taken for
    // one thrown by the record's constructor.
    CmpiInstance ns = firstInstance(cimom, kNamespaces);
    try {
        AggregateNamespace a(ns);
        // Reached only when the constructor did not throw. FAIL also leaves the test, so the rule
        // part below does not run after it.
        FAIL() << "a record came into being from " << describe(a);
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_TYPE_MISMATCH);
    }
    CmpiInstance rule = firstInstance(cimom, kIgnore);
    try {
        IgnoreInstance r(rule);
        FAIL() << "a record came into being from " << describe(r);
    } catch (CmpiStatus& st) {
        // Code and text arrive as injected: the record's constructor passes the status on, and
        // turning it into a log line is left to the store.
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_FAILED);
        EXPECT_STREQ(st.msg(), "read");
    }
}

// ---- The queries

TEST_F(ConfigStore, DuplicateNamesFindTheFirstAndListEveryNamespace) {
    Cimom cimom;
    addStandardConfig(cimom);
    addNamespace(cimom, "hal", "root/hal-1", 1);
    addNamespace(cimom, "ipmi", "root/ipmi", 2);
    addNamespace(cimom, "hal", "root/hal-2", 3);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(store.getAggregateNamespace("hal"), "root/hal-1");
    EXPECT_EQ(store.getAggregateNamespace("ipmi"), "root/ipmi");
    std::vector<std::string> list;
    // The list is not searched by name: asking for "hal" returns the namespaces of all records,
    // both "hal" entries and "ipmi" between them.
    store.getAggregatedNamespaceList("hal", list);
    EXPECT_EQ(list, (std::vector<std::string>{"root/hal-1", "root/ipmi", "root/hal-2"}));
}

TEST_F(ConfigStore, AggregateNamesMatchExactly) {
    Cimom cimom;
    addStandardConfig(cimom);
    addStandardNamespaces(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    // Each miss differs in one way: case, a blank before or after, a shorter or a longer name. The
    // empty name is no wildcard here, unlike the empty class name in getIgnoreInstances.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"hal", "root/hal"},   {"HAL", ""},  {"Hal", ""},           {"hal ", ""},
        {" hal", ""},          {"ha", ""},   {"hall", ""},          {"", ""},
        {"cim", "root/cimv2"}, {"IPMI", ""}, {"ipmi", "root/ipmi"},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(store.getAggregateNamespace(tc.name), tc.expected) << "name '" << tc.name << "'";
    }
    // A name with an embedded NUL is not "hal" either.
    EXPECT_EQ(store.getAggregateNamespace(std::string("hal\0x", 5)), "");
}

TEST_F(ConfigStore, EmptyStoreAnswersEmpty) {
    Cimom cimom;
    addConfig(cimom, "root/smash", "root/interop-x", "root/stage");
    SmashConfigImpl store(cimom.broker(), cimom.context());
    EXPECT_EQ(store.getAggregateNamespace("hal"), "");
    EXPECT_EQ(store.getAggregateNamespace(""), "");
    EXPECT_TRUE(store.getAggregateNamespaces().empty());
    EXPECT_TRUE(store.getIgnoreInstances("").empty());
    EXPECT_TRUE(store.getIgnoreInstances("Tarvik_Fan").empty());
    // Nothing is stored, so the function has nothing to write, but it must still empty the
    // caller's list.
    std::vector<std::string> list{"stale"};
    store.getAggregatedNamespaceList("hal", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ConfigStore, IgnoreRulesAreFilteredByExactClassName) {
    Cimom cimom;
    addStandardConfig(cimom);
    // Needed although the test is about rules: without a namespace instance the rules are not read
    // and every case would get an empty list.
    addStandardNamespaces(cimom);
    addIgnore(cimom, "Tarvik_Fan", "Name", "fan1");
    addIgnore(cimom, "Tarvik_Sensor", "DeviceID", "7.0");
    addIgnore(cimom, "Tarvik_Fan", "Name", "fan2");
    // Differs from "Tarvik_Fan" in case only. It has to show up under its own spelling and must
    // not join the results for the other one.
    addIgnore(cimom, "tarvik_fan", "Name", "fan3");
    SmashConfigImpl store(cimom.broker(), cimom.context());
    const struct {
        const char* cls;
        std::vector<std::string> expected;
    } cases[] = {
        {"",
         {"Tarvik_Fan.Name=fan1", "Tarvik_Sensor.DeviceID=7.0", "Tarvik_Fan.Name=fan2",
          "tarvik_fan.Name=fan3"}},
        {"Tarvik_Fan", {"Tarvik_Fan.Name=fan1", "Tarvik_Fan.Name=fan2"}},
        {"tarvik_fan", {"tarvik_fan.Name=fan3"}},
        {"TARVIK_FAN", {}},
        {"Tarvik_Fan ", {}},
        {"Tarvik_Sensor", {"Tarvik_Sensor.DeviceID=7.0"}},
        {"Tarvik_Chassis", {}},
    };
    for (const auto& tc : cases) {
        std::vector<std::string> got;
        // The result keeps enumeration order: "Tarvik_Fan" gives fan1 and then fan2, although the
        // sensor rule lies between them. A class without rules gives an empty list, not an error.
        for (const auto& r : store.getIgnoreInstances(tc.cls)) {
            got.push_back(describe(r));
        }
        EXPECT_EQ(got, tc.expected) << "class '" << tc.cls << "'";
    }
}

TEST_F(ConfigStore, NamespaceListIgnoresTheNameAndReplacesTheOutput) {
    Cimom cimom;
    addStandardConfig(cimom);
    addStandardNamespaces(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    const std::vector<std::string> all{"root/hal", "root/ipmi", "root/cimv2"};
    for (const char* name : {"hal", "nobody", ""}) {
        // Four old entries against three results: appending would give seven, and overwriting in
        // place would leave "stale-4" at the end. Just a full replacement gives the expected list.
        std::vector<std::string> list{"stale-1", "stale-2", "stale-3", "stale-4"};
        store.getAggregatedNamespaceList(name, list);
        EXPECT_EQ(list, all) << "name '" << name << "'";
    }
}

TEST_F(ConfigStore, PrioritiesAreKeptUnchangedInEnumerationOrder) {
    Cimom cimom;
    addStandardConfig(cimom);
    // The priorities 5, 1, 3, 65535 and 0 are in no sorted order. Sorting by them, up or down,
    // would change the sequence expected below.
    addNamespace(cimom, "a", "root/a", 5);
    addNamespace(cimom, "b", "root/b", 1);
    addNamespace(cimom, "c", "root/c", 3);
    addNamespace(cimom, "d", "root/d", 65535);
    addNamespace(cimom, "e", "root/e", 0);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    std::vector<std::string> got;
    for (const auto& a : store.getAggregateNamespaces()) {
        got.push_back(describe(a));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a=root/a:5", "b=root/b:1", "c=root/c:3",
                                             "d=root/d:65535", "e=root/e:0"}));
    std::vector<std::string> list;
    store.getAggregatedNamespaceList("", list);
    EXPECT_EQ(list, (std::vector<std::string>{"root/a", "root/b", "root/c", "root/d", "root/e"}));
}

TEST_F(ConfigStore, ThirdOfFiveNamespaceInstancesFailing) {
    Cimom cimom;
    addStandardConfig(cimom);
    for (int i = 1; i <= 5; ++i) {
        addNamespace(cimom, "n" + std::to_string(i), "root/n" + std::to_string(i),
                     static_cast<CMPIUint16>(i));
    }
    addStandardRules(cimom);
    // Hits the third record after its Name has been read. The half-read "n3" is dropped, "n1" and
    // "n2" stay, and the rules are still read.
    cimom.fail(Match::on(Op::GetProperty, kNamespaces, "NameSpace"), 3,
               CmpiStatus(CMPI_RC_ERR_FAILED, "third"));
    SmashConfigImpl store(cimom.broker(), cimom.context());
    expectSnapshot(snapshot(store), Snapshot{"root/smash",
                                             "root/interop-x",
                                             "root/stage",
                                             {"n1=root/n1:1", "n2=root/n2:2"},
                                             kStandardRules});
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch, kUnprocessed}));
    // The fourth and fifth instances are not taken.
    EXPECT_EQ(cimom.count(Op::GetNext, kNamespaces), 3u);
}

TEST_F(ConfigStore, ResultsAreCopies) {
    Cimom cimom;
    addStandard(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    auto namespaces = store.getAggregateNamespaces();
    // Changes what the query returned. If the store had handed out its own records, the final
    // snapshot would show "changed" or an empty list.
    namespaces[0].m_name = "changed";
    namespaces.clear();
    auto rules = store.getIgnoreInstances("");
    rules[0].m_className = "changed";
    std::string smash = store.getSmashNs();
    smash += "/changed";
    expectSnapshot(snapshot(store), standardRead());
}

// ---- Reading again

struct RereadCase {
    const char* name;
    // Applied between the construction and the second read, so the store has to move from the
    // standard state to the expected one.
    std::function<void(Cimom&)> change;
    Snapshot expected;
};

TEST_F(ConfigStore, SecondReadHoldsOnlyWhatItFound) {
    const RereadCase cases[] = {
        {"more and different records",
         [](Cimom& c) {
             c.clear(kConfigNs, kNamespaces);
             c.clear(kConfigNs, kIgnore);
             // The settings are not cleared first, so this becomes the second instance, and the
             // expected settings remain those of the first.
             addConfig(c, "root/smash2", "root/interop2", "root/stage2");  // second: unused
             addNamespace(c, "x", "root/x", 9);
             addNamespace(c, "y", "root/y", 8);
             addNamespace(c, "z", "root/z", 7);
             addNamespace(c, "w", "root/w", 6);
             addIgnore(c, "Tarvik_Psu", "Name", "psu1");
         },
         Snapshot{"root/smash",
                  "root/interop-x",
                  "root/stage",
                  {"x=root/x:9", "y=root/y:8", "z=root/z:7", "w=root/w:6"},
                  {"Tarvik_Psu.Name=psu1"}}},
        {"new settings, fewer records",
         [](Cimom& c) {
             c.clear(kConfigNs, kConfig);
             c.clear(kConfigNs, kNamespaces);
             c.clear(kConfigNs, kIgnore);
             // The empty interop value must replace the "root/interop-x" of the first read.
             // Keeping the old value because the new one is empty would fail here.
             addConfig(c, "root/smash2", "", "root/stage2");
             addNamespace(c, "ipmi", "root/ipmi2", 4);
         },
         Snapshot{"root/smash2", "", "root/stage2", {"ipmi=root/ipmi2:4"}, {}}},
        {"no namespace instances any more: rules dropped too",
         [](Cimom& c) { c.clear(kConfigNs, kNamespaces); },
         Snapshot{"root/smash", "root/interop-x", "root/stage", {}, {}}},
        {"nothing any more: defaults, empty lists",
         [](Cimom& c) {
             // The second read runs into three empty answers and gives up. The old settings are
             // not kept: they turn into the defaults, and the old records are gone.
             c.clear(kConfigNs, kConfig);
             c.clear(kConfigNs, kNamespaces);
             c.clear(kConfigNs, kIgnore);
         },
         defaults({}, {})},
        {"config fails now: defaults replace the old settings",
         [](Cimom& c) {
             // nth counts from the moment the failure is set up. The enumeration made by the
             // construction does not count, so 1 means the first one of the second read.
             c.fail(Match::on(Op::EnumInstances, kConfig), 1, CmpiStatus(CMPI_RC_ERR_FAILED, "x"));
         },
         defaults(kStandardNamespaces, kStandardRules)},
        {"namespace read fails now at the second record",
         [](Cimom& c) {
             // The lists are built anew: just the "hal" of this read remains, and the "ipmi" and
             // "cim" records of the first read do not fill the gap.
             c.fail(Match::on(Op::GetNext, kNamespaces), 2, CmpiStatus(CMPI_RC_ERR_FAILED, "x"));
         },
         Snapshot{"root/smash", "root/interop-x", "root/stage", firstOf(kStandardNamespaces, 1),
                  kStandardRules}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetSystem();
        Cimom cimom;
        addStandard(cimom);
        SmashConfigImpl store(cimom.broker(), cimom.context());
        // Confirms the starting state; without it a store that had been empty all along could pass
        // the cases that expect empty lists.
        expectSnapshot(snapshot(store), standardRead());
        tc.change(cimom);
        store.readConfig(cimom.broker(), cimom.context());
        expectSnapshot(snapshot(store), tc.expected);
    }
}

TEST_F(ConfigStore, ReadConfigUsesTheBrokerAndContextItIsGiven) {
    Cimom first;
    addStandard(first);
    SmashConfigImpl store(first.broker(), first.context());
    Cimom second;
    addConfig(second, "root/s2", "root/i2", "root/st2");
    addNamespace(second, "hal", "root/hal2", 7);
    // The construction was recorded on the first CIMOM. Clearing it makes the check for no further
    // calls there possible.
    first.clearCalls();
    store.readConfig(second.broker(), second.context());
    EXPECT_TRUE(first.calls().empty());
    // Counted without a class: one enumeration each for settings, namespaces and rules. The rules
    // are asked for although this CIMOM has none.
    EXPECT_EQ(second.count(Op::EnumInstances), 3u);
    expectSnapshot(snapshot(store),
                   Snapshot{"root/s2", "root/i2", "root/st2", {"hal=root/hal2:7"}, {}});
}

// ---- Queries and reads while a read is held inside the CIMOM

TEST_F(ConfigStore, EveryQueryDuringAReadWaitsAndSeesTheCompleteNewState) {
    Cimom cimom;
    addStandard(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());

    cimom.clear(kConfigNs, kConfig);
    cimom.clear(kConfigNs, kNamespaces);
    cimom.clear(kConfigNs, kIgnore);
    addConfig(cimom, "root/new-smash", "root/new-interop", "root/new-stage");
    // Besides serving the namespace queries, this record is needed for the rule below to be read
    // at all.
    addNamespace(cimom, "hal", "root/new-hal", 9);
    addIgnore(cimom, "Tarvik_Psu", "Name", "psu1");

    // Each query with what it answers after the new read. During the read the store has been
    // cleared, so an answer taken without the lock would differ from both the old and the new
    // state.
    const struct {
        const char* name;
        std::function<std::string()> query;
        std::string expected;
    } queries[] = {
        {"getSmashNs", [&] { return store.getSmashNs(); }, "root/new-smash"},
        {"getInteropNs", [&] { return store.getInteropNs(); }, "root/new-interop"},
        {"getSmashStageNs", [&] { return store.getSmashStageNs(); }, "root/new-stage"},
        {"getAggregateNamespace", [&] { return store.getAggregateNamespace("hal"); },
         "root/new-hal"},
        {"getAggregateNamespaces", [&] { return describe(store.getAggregateNamespaces().at(0)); },
         "hal=root/new-hal:9"},
        {"getIgnoreInstances", [&] { return describe(store.getIgnoreInstances("").at(0)); },
         "Tarvik_Psu.Name=psu1"},
        {"getAggregatedNamespaceList",
         [&] {
             std::vector<std::string> list;
             store.getAggregatedNamespaceList("hal", list);
             // Indexing an empty vector is undefined, so an empty answer becomes a text that
             // cannot equal the expected namespace.
             return list.empty() ? std::string("(none)") : list[0];
         },
         "root/new-hal"},
    };
    // Taken from the array, so a new query gets its own thread and slot without further changes.
    // At present it is 7.
    const std::size_t n = sizeof queries / sizeof queries[0];

    // The read stops inside the CIMOM right after it has cleared the store.
    auto hold = cimom.hold(Match::on(Op::EnumInstances, kConfig));
    std::thread reader([&] { store.readConfig(cimom.broker(), cimom.context()); });
    hold->waitArrived();

    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::string> seen(n);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ++started;
            try {
                // The two queries that use at(0) throw when the list is empty, which is what an
                // answer taken during the read would give. An exception leaving a thread would end
                // the program, so it is stored as text and fails the comparison.
                seen[i] = queries[i].query();
            } catch (const std::exception& e) {
                seen[i] = std::string("threw ") + e.what();
            }
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return started == n; }));
    EXPECT_EQ(done, 0u) << "a query finished while the read held the store";
    // The reader waits in the hold and the queries wait for the reader, so joining before this
    // release would never return.
    hold->release();
    reader.join();
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(seen[i], queries[i].expected) << queries[i].name;
    }
}

TEST_F(ConfigStore, SecondReadLogsItsStartThenWaitsForTheFirst) {
    Cimom cimom;
    addStandard(cimom);
    SmashConfigImpl store(cimom.broker(), cimom.context());
    // Removes the lines of the construction here and its calls in the next line, so that the
    // counts below belong to the two reads alone.
    clearLog();
    cimom.clearCalls();

    // Stops the first read at its last enumeration. By then it has logged both of its lines, which
    // makes the order of the complete log below predictable.
    auto hold = cimom.hold(Match::on(Op::EnumInstances, kIgnore));
    std::thread first([&] { store.readConfig(cimom.broker(), cimom.context()); });
    hold->waitArrived();
    std::thread second([&] { store.readConfig(cimom.broker(), cimom.context()); });
    // The second read logs its start before it takes the lock ...
    EXPECT_TRUE(eventually([] {
        int starts = 0;
        for (const auto& l : logLines()) {
            // The comparison adds 1 for a matching line and 0 otherwise. The sum reaches 2 once
            // both reads have logged their start.
            starts += l.text == "SmashConfigImpl: readConfig";
        }
        return starts == 2;
    }));
    // ... and does not reach the CIMOM while the first read holds the store.
    EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
    hold->release();
    first.join();
    second.join();
    EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 2u);
    EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), 2u);
    // The second start line was written while the first read was held, and the fetch line follows
    // only after the second read has the lock. The reads therefore appear one after the other, not
    // mixed.
    EXPECT_EQ(logged(), (std::vector<Line>{kRead, kFetch, kRead, kFetch}));
    expectSnapshot(snapshot(store), standardRead());
}

}  // namespace
