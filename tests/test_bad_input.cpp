// Bad input from the CIMOM, and the one outcome each kind has: configuration properties of a
// wrong kind, missing, very long or holding format characters; odd "CMPIPrincipal" entries,
// user names and "CheckPermissions" results; odd "IpmiNodeCount" values. Nothing crashes,
// no outside text becomes a syslog format, and the privilege check grants only on a uint16 5.
//
// Cases that test_config_store.cpp, test_privilege.cpp and test_ipmi.cpp already check (CIM
// NULL strings, a few wrong kinds, missing entries, levels 0/4/5/6/65535) are not repeated here.
// Boolean and array values, which the published binding can carry, are not among the rows yet.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tarvik/Tarvik.h>
#include <tarvik/TarvikStandIn.h>
#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "ConfigContent.h"
#include "ConfigMessages.h"
#include "FreshProcess.h"
#include "PrivilegeMessages.h"

using namespace Kit;
using namespace TestSupport;
using TarvikSmashConfig::SmashConfigImpl;

namespace {

// ---- Texts and values

// 1 MiB of printable ASCII, '%' included, in a pattern that does not repeat every few bytes, so
// a lost, doubled or truncated stretch shows.
std::string longText(unsigned seed) {
    std::string s;
    const std::size_t size = std::size_t(1) << 20;
    s.reserve(size);
    for (std::size_t i = 0; s.size() < size; ++i) {
        s.push_back(static_cast<char>(' ' + (i * 7 + i / 95 + seed) % 95));
    }
    return s;
}

const std::string kFormat = "%s%n%x%%";

// Compares texts without printing a megabyte when they differ.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    auto around = [at](const std::string& s) {
        return s.size() <= 200 ? s : "..." + s.substr(at < 40 ? 0 : at - 40, 80) + "...";
    };
    return ::testing::AssertionFailure()
           << "texts differ at byte " << at << "; actual " << actual.size()
           << " bytes: " << around(actual) << "; expected " << expected.size()
           << " bytes: " << around(expected);
}

void expectLog(const std::vector<Line>& expected) {
    const std::vector<LogLine> got = logLines();
    std::ostringstream seen;
    for (const auto& l : got) {
        seen << "  [" << l.priority << "] " << l.text.substr(0, 160)
             << (l.text.size() > 160 ? "..." : "") << "\n";
    }
    ASSERT_EQ(got.size(), expected.size()) << seen.str();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].priority, expected[i].first) << "line " << i << "\n" << seen.str();
        EXPECT_TRUE(sameText(got[i].text, expected[i].second)) << "line " << i;
    }
}

CmpiData embeddedInstance() {
    CmpiInstance inst(CmpiObjectPath("root/config", "Tarvik_Config"));
    inst.setProperty("Namespace", CmpiData("root/inner"));
    return Kit::instanceData(inst);
}

CmpiData reference() {
    CmpiObjectPath op("root/cimv2", "Tarvik_Chassis");
    op.setKey("Tag", CmpiData("chassis0"));
    return CmpiData(op);
}

// A value of a kind the reader does not expect.
struct Kind {
    const char* label;
    std::function<CmpiData()> value;  // empty: the property or entry is missing
};

// Where a string is read.
const Kind kNotAString[] = {
    {"uint16", [] { return CmpiData(CMPIUint16(7)); }},
    {"uint32", [] { return CmpiData(CMPIUint32(7)); }},
    {"sint32", [] { return CmpiData(CMPISint32(-7)); }},
    {"real64", [] { return CmpiData(CMPIReal64(7.5)); }},
    {"embedded instance", embeddedInstance},
    {"reference", reference},
    {"CIM NULL uint16", [] { return nullOf(Type::Uint16); }},
    {"missing", nullptr},
};

// Where an unsigned 16-bit number is read. The numbers among them, and the NULL that carries
// one, would each give a count to a lenient reader (truncated, sign-converted, rounded or taken
// from the NULL's storage).
const Kind kNotAUint16[] = {
    {"uint32 beyond 16 bits", [] { return CmpiData(CMPIUint32(70000)); }},
    {"uint32 65536", [] { return CmpiData(CMPIUint32(65536)); }},
    {"sint32 in range", [] { return CmpiData(CMPISint32(2)); }},
    {"sint32 negative", [] { return CmpiData(CMPISint32(-1)); }},
    {"real64", [] { return CmpiData(CMPIReal64(2.0)); }},
    {"empty string", [] { return CmpiData(""); }},
    {"embedded instance", embeddedInstance},
    {"reference", reference},
    {"CIM NULL uint16 holding 2", [] { return nullOf(Type::Uint16, 2); }},
    {"CIM NULL string", [] { return nullOf(Type::String); }},
    {"missing", nullptr},
};

void apply(Cimom::Instance& inst, const std::string& prop, const Kind& kind) {
    if (kind.value) {
        inst.setUnchecked(prop, kind.value());
    } else {
        inst.remove(prop);
    }
}

// ---- Configuration content and what a store holds

struct Record {
    std::string name;
    std::string nameSpace;
    CMPIUint16 priority;
};

struct Rule {
    std::string className;
    std::string matchProp;
    std::string matchValue;
};

struct Config {
    std::string smash;
    std::string interop;
    std::string stage;
    std::vector<Record> records;
    std::vector<Rule> rules;
};

Config standard() {
    return Config{"root/smash",
                  "root/interop-x",
                  "root/stage",
                  {{"hal", "root/hal", 1}, {"ipmi", "root/ipmi", 2}, {"cim", "root/cimv2", 3}},
                  {{"Tarvik_Sensor", "DeviceID", "7.0"},
                   {"Tarvik_Fan", "Name", "fan1"},
                   {"Tarvik_Psu", "Tag", "psu1"}}};
}

Config defaultsWithLists(const Config& c) {
    return Config{"root/cimv2", "root/interop", "root/cimv2", c.records, c.rules};
}

// The instances added, so a case can spoil one of them.
struct Added {
    Cimom::Instance* config;
    std::vector<Cimom::Instance*> records;
    std::vector<Cimom::Instance*> rules;
};

Added fill(Cimom& cimom, const Config& c) {
    Added a;
    a.config = &addConfig(cimom, c.smash, c.interop, c.stage);
    for (const Record& r : c.records) {
        a.records.push_back(&addNamespace(cimom, r.name, r.nameSpace, r.priority));
    }
    for (const Rule& r : c.rules) {
        a.rules.push_back(&addIgnore(cimom, r.className, r.matchProp, r.matchValue));
    }
    return a;
}

void expectStore(const SmashConfigImpl& store, const Config& want) {
    EXPECT_TRUE(sameText(store.getSmashNs(), want.smash)) << "SMASH namespace";
    EXPECT_TRUE(sameText(store.getInteropNs(), want.interop)) << "interop namespace";
    EXPECT_TRUE(sameText(store.getSmashStageNs(), want.stage)) << "stage namespace";
    const auto records = store.getAggregateNamespaces();
    ASSERT_EQ(records.size(), want.records.size()) << "aggregate records";
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(sameText(records[i].m_name, want.records[i].name)) << "record " << i;
        EXPECT_TRUE(sameText(records[i].m_nameSpace, want.records[i].nameSpace)) << "record " << i;
        EXPECT_EQ(records[i].m_priority, want.records[i].priority) << "record " << i;
    }
    const auto rules = store.getIgnoreInstances("");
    ASSERT_EQ(rules.size(), want.rules.size()) << "ignore rules";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_TRUE(sameText(rules[i].m_className, want.rules[i].className)) << "rule " << i;
        EXPECT_TRUE(sameText(rules[i].m_matchProp, want.rules[i].matchProp)) << "rule " << i;
        EXPECT_TRUE(sameText(rules[i].m_matchValue, want.rules[i].matchValue)) << "rule " << i;
    }
}

// The configured properties, by class, and where each one's value goes.
enum class Field {
    Smash,
    Interop,
    Stage,
    Name,
    NameSpace,
    Priority,
    ClassName,
    MatchProp,
    MatchValue
};

struct Property {
    const char* cls;
    const char* name;
    Field field;
};

const Property kProperties[] = {
    {kConfig, "Namespace", Field::Smash},         {kConfig, "InteropNamespace", Field::Interop},
    {kConfig, "StageNamespace", Field::Stage},    {kNamespaces, "Name", Field::Name},
    {kNamespaces, "NameSpace", Field::NameSpace}, {kNamespaces, "Priority", Field::Priority},
    {kIgnore, "ClassName", Field::ClassName},     {kIgnore, "MatchProp", Field::MatchProp},
    {kIgnore, "MatchValue", Field::MatchValue},
};

// Sets the text into the field of the standard content, on the second record or rule.
void setField(Config& c, Field f, const std::string& text) {
    switch (f) {
        case Field::Smash:
            c.smash = text;
            break;
        case Field::Interop:
            c.interop = text;
            break;
        case Field::Stage:
            c.stage = text;
            break;
        case Field::Name:
            c.records[1].name = text;
            break;
        case Field::NameSpace:
            c.records[1].nameSpace = text;
            break;
        case Field::ClassName:
            c.rules[1].className = text;
            break;
        case Field::MatchProp:
            c.rules[1].matchProp = text;
            break;
        case Field::MatchValue:
            c.rules[1].matchValue = text;
            break;
        case Field::Priority:
            break;
    }
}

class BadConfigInput : public ::testing::Test {
  protected:
    void SetUp() override { resetSystem(); }
};

// A property of a kind its reader does not take fails like a failed CIMOM call: for
// "Tarvik_Config" the warning (the conversion's status has no text) and all three defaults,
// the lists still read; for the list classes one warning, the records before the spoilt
// instance kept, nothing taken after it, and the other lists read in full.
TEST_F(BadConfigInput, PropertyOfAWrongKindFailsOnlyTheReadOfItsClass) {
    // Checked in test_config_store.cpp.
    const std::set<std::pair<std::string, std::string>> elsewhere{
        {"Namespace", "uint16"},
        {"StageNamespace", "missing"},
        {"Name", "missing"},
        {"MatchProp", "uint16"},
        {"MatchValue", "missing"},
        // No wrong kind for "Priority": stored as 0, checked below.
        {"Priority", "CIM NULL uint16 holding 2"},
    };
    for (const Property& p : kProperties) {
        const bool number = p.field == Field::Priority;
        const Kind* begin = number ? std::begin(kNotAUint16) : std::begin(kNotAString);
        const Kind* end = number ? std::end(kNotAUint16) : std::end(kNotAString);
        for (const Kind* kind = begin; kind != end; ++kind) {
            if (elsewhere.count({p.name, kind->label})) {
                continue;
            }
            SCOPED_TRACE(std::string(p.cls) + "." + p.name + " is " + kind->label);
            resetSystem();
            Cimom cimom;
            const Config content = standard();
            Added added = fill(cimom, content);
            Config want = content;
            std::vector<Line> log{kRead, kFetch};
            if (p.cls == std::string(kConfig)) {
                apply(*added.config, p.name, *kind);
                want = defaultsWithLists(content);
                log.push_back(noStaticConfig("(no message)"));
                log.push_back(kInteropDefault);
            } else if (p.cls == std::string(kNamespaces)) {
                apply(*added.records[1], p.name, *kind);
                want.records.resize(1);
                log.push_back(kUnprocessed);
            } else {
                apply(*added.rules[1], p.name, *kind);
                want.rules.resize(1);
                log.push_back(kUnprocessed);
            }
            SmashConfigImpl store(cimom.broker(), cimom.context());
            expectStore(store, want);
            expectLog(log);
            // One enumeration of each class, no retry, no pause; the failing class's read
            // stopped at the spoilt instance.
            EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
            EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), 1u);
            EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), 1u);
            EXPECT_EQ(cimom.count(Op::GetNext, p.cls), p.cls == std::string(kConfig) ? 1u : 2u);
            EXPECT_TRUE(sleeps().empty());
        }
    }
}

// A CIM NULL "Priority" is stored as 0 whatever its storage holds, the record is kept, nothing
// is logged, and the records after it are read; a CIM NULL of another type still fails.
TEST_F(BadConfigInput, NullPriorityIsStoredAsZeroAndKeepsTheRecord) {
    const struct {
        const char* label;
        std::size_t record;
        CmpiData value;
        bool kept;
    } cases[] = {
        {"first record, NULL uint16 holding 2", 0, nullOf(Type::Uint16, 2), true},
        {"second record, NULL uint16 holding 65535", 1, nullOf(Type::Uint16, 65535), true},
        {"last record, NULL uint16 holding 0", 2, nullOf(Type::Uint16), true},
        {"second record, NULL string", 1, nullOf(Type::String), false},
        {"second record, NULL uint32", 1, nullOf(Type::Uint32, 2), false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.label);
        resetSystem();
        Cimom cimom;
        const Config content = standard();
        Added added = fill(cimom, content);
        added.records[tc.record]->setUnchecked("Priority", tc.value);
        Config want = content;
        std::vector<Line> log{kRead, kFetch};
        if (tc.kept) {
            want.records[tc.record].priority = 0;
        } else {
            want.records.resize(tc.record);
            log.push_back(kUnprocessed);
        }
        SmashConfigImpl store(cimom.broker(), cimom.context());
        expectStore(store, want);
        expectLog(log);
        EXPECT_EQ(cimom.count(Op::GetNext, kNamespaces), want.records.size() + (tc.kept ? 0 : 1));
    }
}

// The first "Tarvik_Config" instance is the configuration even when it cannot be read: a good
// second instance does not stand in for it.
TEST_F(BadConfigInput, SpoiltFirstConfigInstanceIsNotReplacedByTheSecond) {
    const Kind kinds[] = {
        {"missing", nullptr},
        {"CIM NULL uint16", [] { return nullOf(Type::Uint16); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(std::string("InteropNamespace is ") + kind.label);
        resetSystem();
        Cimom cimom;
        const Config content = standard();
        Added added = fill(cimom, content);
        apply(*added.config, "InteropNamespace", kind);
        addConfig(cimom, "root/second", "root/second-interop", "root/second-stage");
        SmashConfigImpl store(cimom.broker(), cimom.context());
        expectStore(store, defaultsWithLists(content));
        expectLog({kRead, kFetch, noStaticConfig("(no message)"), kInteropDefault});
        EXPECT_EQ(cimom.count(Op::GetNext, kConfig), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), 1u);
    }
}

// Texts are copied byte for byte, whatever their length or content, and looked up exactly;
// none of them reaches the log.
TEST_F(BadConfigInput, LongAndOddTextsAreStoredReturnedAndFoundExactly) {
    const struct {
        const char* label;
        std::string text;
    } texts[] = {
        {"1 MiB", longText(3)},
        {"format characters", kFormat},
        {"blanks, quotes and a backslash", " a 'b' \"c\" \\d "},
        {"only blanks", "   "},
        {"control and high bytes", "\t\r\n\x01\x1b[0m\x7f\x80\xc3\xa4\xff"},
    };
    for (const Property& p : kProperties) {
        if (p.field == Field::Priority) {
            continue;
        }
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(p.cls) + "." + p.name + ": " + t.label);
            resetSystem();
            Cimom cimom;
            Config content = standard();
            setField(content, p.field, t.text);
            fill(cimom, content);
            SmashConfigImpl store(cimom.broker(), cimom.context());
            expectStore(store, content);
            expectLog({kRead, kFetch});
            if (p.field == Field::Name) {
                EXPECT_TRUE(sameText(store.getAggregateNamespace(t.text), "root/ipmi"));
                EXPECT_EQ(store.getAggregateNamespace(t.text.substr(0, t.text.size() - 1)), "");
                EXPECT_EQ(store.getAggregateNamespace(t.text + " "), "");
                EXPECT_EQ(store.getAggregateNamespace("ipmi"), "");
            }
            if (p.field == Field::NameSpace) {
                EXPECT_TRUE(sameText(store.getAggregateNamespace("ipmi"), t.text));
                std::vector<std::string> list;
                store.getAggregatedNamespaceList("ipmi", list);
                ASSERT_EQ(list.size(), 3u);
                EXPECT_TRUE(sameText(list[1], t.text));
            }
            if (p.field == Field::ClassName) {
                const auto rules = store.getIgnoreInstances(t.text);
                ASSERT_EQ(rules.size(), 1u);
                EXPECT_EQ(rules[0].m_matchValue, "fan1");
                EXPECT_TRUE(store.getIgnoreInstances(t.text.substr(1)).empty());
                EXPECT_TRUE(store.getIgnoreInstances("Tarvik_Fan").empty());
            }
        }
    }
}

// The one configuration message with an outside text shows the status's text as it stands: a
// text with conversions literally, a megabyte in full, an empty text as empty (only a missing
// text is shown as "(no message)").
TEST_F(BadConfigInput, StatusTextAppearsLiterallyInTheWarning) {
    const struct {
        const char* label;
        std::string text;
    } texts[] = {
        {"format characters", kFormat},
        {"1 MiB", longText(5)},
        {"empty", ""},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.label);
        resetSystem();
        Cimom cimom;
        const Config content = standard();
        fill(cimom, content);
        cimom.fail(Match::on(Op::GetProperty, kConfig, "StageNamespace"), 1,
                   CmpiStatus(CMPI_RC_ERR_FAILED, t.text.c_str()));
        SmashConfigImpl store(cimom.broker(), cimom.context());
        expectStore(store, defaultsWithLists(content));
        expectLog({kRead, kFetch, noStaticConfig(t.text), kInteropDefault});
    }
}

// ---- The privilege check

struct Outcome {
    bool returned = false;
    bool threw = false;
    int rc = -1;
    bool hasMsg = false;
    std::string msg;
};

Outcome check(Cimom& cimom) {
    Outcome o;
    try {
        Nuvik::ValidatePrivilege(cimom.context(), &cimom.broker(), nullptr, nullptr);
        o.returned = true;
    } catch (CmpiStatus& st) {
        o.threw = true;
        o.rc = static_cast<int>(st.rc());
        o.hasMsg = st.msg() != nullptr;
        o.msg = o.hasMsg ? st.msg() : "";
    }
    return o;
}

void expectRefused(const Outcome& o, int rc, const char* msg) {
    EXPECT_FALSE(o.returned);
    ASSERT_TRUE(o.threw);
    EXPECT_EQ(o.rc, rc);
    if (msg) {
        EXPECT_TRUE(o.hasMsg);
        EXPECT_EQ(o.msg, msg);
    } else {
        EXPECT_FALSE(o.hasMsg) << o.msg;
    }
}

// The service grants everybody: only the check itself can refuse.
void grantEveryone(Cimom& cimom) {
    cimom.onMethod(
        kAuthNs, kAuthClass, kAuthMethod,
        [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) { return CmpiData(CMPIUint16(5)); });
}

class BadPrivilegeInput : public ::testing::Test {
  protected:
    void SetUp() override { resetSystem(); }
};

// An entry that is not a string cannot be read as a user: the conversion's status reaches the
// caller unchanged, nothing is logged, and the service is not asked.
TEST_F(BadPrivilegeInput, PrincipalOfAWrongKindPassesThroughUnlogged) {
    // uint16 and missing are checked in test_privilege.cpp.
    const Kind kinds[] = {
        {"uint32", [] { return CmpiData(CMPIUint32(5)); }},
        {"sint32", [] { return CmpiData(CMPISint32(5)); }},
        {"real64", [] { return CmpiData(CMPIReal64(5.0)); }},
        {"embedded instance", embeddedInstance},
        {"reference", reference},
        {"CIM NULL uint16", [] { return nullOf(Type::Uint16, 5); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.label);
        resetSystem();
        Cimom cimom;
        grantEveryone(cimom);
        cimom.setEntry("CMPIPrincipal", kind.value());
        expectRefused(check(cimom), CMPI_RC_ERR_TYPE_MISMATCH, nullptr);
        expectLog({});
        EXPECT_EQ(cimom.count(Op::InvokeMethod), 0u);
    }
}

// Any non-empty name is a user: it goes to the service byte for byte, and where it is logged it
// is an argument, shown as it stands. The service's status text likewise.
TEST_F(BadPrivilegeInput, OddUserNamesAreAskedAboutExactlyAndLoggedLiterally) {
    const struct {
        const char* label;
        std::string text;
    } names[] = {
        {"1 MiB", longText(7)},
        {"format characters", kFormat},
        {"inner blank", "alice smith"},
        {"leading and trailing blanks", " alice "},
        {"only blanks", "   "},
        {"single quote", "o'brien"},
        {"double quotes", "\"root\""},
        {"quoted injection", "' OR ''='"},
        {"tab", "tab\there"},
        {"newline", "two\nlines"},
        {"high bytes", "\x80\xc3\xa4\xff"},
    };
    const std::string longStatus = longText(11);
    struct Answer {
        const char* label;
        std::function<CmpiData()> answer;  // throws the status when it is to fail
        bool granted;
        std::function<std::vector<Line>(const std::string& user)> log;
    };
    const Answer answers[] = {
        {"level 5", [] { return CmpiData(CMPIUint16(5)); }, true,
         [](const std::string&) { return std::vector<Line>{}; }},
        {"level 4", [] { return CmpiData(CMPIUint16(4)); }, false,
         [](const std::string& u) {
             return std::vector<Line>{{LOG_INFO, notAdminLog(u, 4)}};
         }},
        {"failure with format characters",
         []() -> CmpiData { throw CmpiStatus(CMPI_RC_ERR_FAILED, kFormat.c_str()); }, false,
         [](const std::string& u) {
             return std::vector<Line>{{LOG_ERR, caughtLog(1, kFormat)},
                                      {LOG_INFO, notAdminLog(u, 3)}};
         }},
        {"failure with a 1 MiB text",
         [&longStatus]() -> CmpiData { throw CmpiStatus(CMPI_RC_ERR_FAILED, longStatus.c_str()); },
         false,
         [&longStatus](const std::string& u) {
             return std::vector<Line>{{LOG_ERR, caughtLog(1, longStatus)},
                                      {LOG_INFO, notAdminLog(u, 3)}};
         }},
        {"failure with an empty text",
         []() -> CmpiData { throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, ""); }, false,
         [](const std::string& u) {
             return std::vector<Line>{{LOG_ERR, caughtLog(6, "")}, {LOG_INFO, notAdminLog(u, 3)}};
         }},
    };
    for (const auto& name : names) {
        const std::string& user = name.text;
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(name.label) + ", " + a.label);
            resetSystem();
            Cimom cimom;
            cimom.setEntry("CMPIPrincipal", CmpiData(user.c_str()));
            std::vector<std::string> asked;
            unsigned argCount = 0;
            cimom.onMethod(kAuthNs, kAuthClass, kAuthMethod,
                           [&](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                               argCount = in.getArgCount();
                               CmpiString u = in.getArg("User");
                               asked.push_back(u.charPtr() ? u.charPtr() : "(null)");
                               return a.answer();
                           });
            const Outcome o = check(cimom);
            if (a.granted) {
                EXPECT_TRUE(o.returned);
                EXPECT_FALSE(o.threw) << o.rc << " " << o.msg;
            } else {
                expectRefused(o, CMPI_RC_ERR_ACCESS_DENIED, kNotAdmin);
            }
            expectLog(a.log(user));
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(sameText(asked[0], user));
            EXPECT_EQ(argCount, 1u);
            EXPECT_EQ(cimom.count(Op::GetContextEntry), 1u);
        }
    }
}

// Only an unsigned 16-bit 5 grants. A result of another type, including one that truncation,
// sign conversion or rounding would make 5, and a CIM NULL whatever it carries, is a failed
// call: the error line with the type-mismatch code and no text, the info line with level 3, and
// the refusal.
TEST_F(BadPrivilegeInput, AnyResultButAUint16FiveRefuses) {
    // A string "5", not-found data and a plain NULL uint16 are checked in test_privilege.cpp.
    const Kind results[] = {
        {"uint32 5", [] { return CmpiData(CMPIUint32(5)); }},
        {"uint32 65541, 5 when truncated", [] { return CmpiData(CMPIUint32(65541)); }},
        {"sint32 5", [] { return CmpiData(CMPISint32(5)); }},
        {"sint32 -65531, 5 when truncated", [] { return CmpiData(CMPISint32(-65531)); }},
        {"sint32 -1", [] { return CmpiData(CMPISint32(-1)); }},
        {"real64 5.0", [] { return CmpiData(CMPIReal64(5.0)); }},
        {"real64 4.9", [] { return CmpiData(CMPIReal64(4.9)); }},
        {"embedded instance", embeddedInstance},
        {"reference", reference},
        {"CIM NULL uint16 holding 5", [] { return nullOf(Type::Uint16, 5); }},
        {"CIM NULL string", [] { return nullOf(Type::String); }},
    };
    for (const Kind& r : results) {
        SCOPED_TRACE(r.label);
        resetSystem();
        Cimom cimom;
        cimom.setEntry("CMPIPrincipal", CmpiData("alice"));
        const CmpiData result = r.value();
        cimom.onMethod(
            kAuthNs, kAuthClass, kAuthMethod,
            [result](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) { return result; });
        expectRefused(check(cimom), CMPI_RC_ERR_ACCESS_DENIED, kNotAdmin);
        expectLog({{LOG_ERR, caughtLog(CMPI_RC_ERR_TYPE_MISMATCH, "(no message)")},
                   {LOG_INFO, notAdminLog("alice", 3)}});
        EXPECT_EQ(cimom.count(Op::InvokeMethod), 1u);
    }
}

// ---- The IPMI node count (learned once per process: every scenario runs in a fresh one)

const char* const kChassisNs = "root/cimv2";
const char* const kChassis = "Tarvik_Chassis";
const char* const kNoNodes = "No IPMI nodes were found on this system";

std::string nodeCountWarning(const std::string& text) {
    return "Failed to get IPMI node count from Tarvik_Chassis: " + text;
}

TEST(BadNodeCountChild, FailedCheckInTheChildFailsTheTest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runInChild([] { EXPECT_EQ(1, 2) << "a deliberate failure"; }),
                ::testing::ExitedWithCode(1), "a deliberate failure");
}

// A count of another kind is a failed query, whatever number a lenient reader would make of it:
// one warning (the conversion's status has no text) per call, 0 nodes, the count not learned,
// so the next call asks again and a good count is learned once it is there. Both device files
// exist, so a count wrongly taken as 2 would make IPMI available.
TEST(BadNodeCount, CountOfAWrongKindIsAFailedQueryAndStaysUnlearned) {
    // uint16 CIM NULL, string "2", uint32 2 and missing are checked in test_ipmi.cpp.
    const std::set<std::string> elsewhere{"missing"};
    for (const Kind& kind : kNotAUint16) {
        if (elsewhere.count(kind.label)) {
            continue;
        }
        SCOPED_TRACE(std::string("IpmiNodeCount is ") + kind.label);
        expectInFreshProcess([&kind] {
            Cimom cimom;
            apply(cimom.add(kChassisNs, kChassis), "IpmiNodeCount", kind);
            setFile("/dev/ipmi0", FileState::ReadWrite);
            setFile("/dev/ipmi1", FileState::ReadWrite);
            EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            std::string reason = "old";
            EXPECT_FALSE(TarvikSmash::ipmiAvailable(reason, cimom.broker(), cimom.context()));
            EXPECT_EQ(reason, kNoNodes);
            EXPECT_TRUE(fileChecks().empty());
            EXPECT_EQ(cimom.count(Op::EnumInstances, kChassis), 3u);
            const Line warning{LOG_WARNING, nodeCountWarning("(no message)")};
            expectLog({warning, warning, warning});

            cimom.clear(kChassisNs, kChassis);
            cimom.add(kChassisNs, kChassis).set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
            EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 2);
            EXPECT_TRUE(TarvikSmash::ipmiAvailable(reason, cimom.broker(), cimom.context()));
            EXPECT_EQ(reason, "");
            EXPECT_EQ(cimom.count(Op::EnumInstances, kChassis), 4u);
        });
    }
}

// Only the first instance counts, also when its count is unreadable and a second one's is good.
TEST(BadNodeCount, SpoiltFirstChassisIsNotReplacedByTheSecond) {
    expectInFreshProcess([] {
        Cimom cimom;
        cimom.add(kChassisNs, kChassis).setUnchecked("IpmiNodeCount", CmpiData(CMPISint32(2)));
        cimom.add(kChassisNs, kChassis).set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
        EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 0);
        EXPECT_EQ(cimom.count(Op::GetNext, kChassis), 1u);
        expectLog({{LOG_WARNING, nodeCountWarning("(no message)")}});
    });
}

// The warning's outside text is an argument, shown in full and as it stands.
TEST(BadNodeCount, StatusTextAppearsLiterallyInTheWarning) {
    expectInFreshProcess([] {
        const std::string texts[] = {kFormat, longText(13), ""};
        Cimom cimom;
        cimom.add(kChassisNs, kChassis).set("IpmiNodeCount", CmpiData(CMPIUint16(1)));
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes");
            clearLog();
            cimom.clearFaults();
            cimom.fail(Match::on(Op::GetProperty, kChassis, "IpmiNodeCount"), 0,
                       CmpiStatus(CMPI_RC_ERR_FAILED, text.c_str()));
            EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 0);
            expectLog({{LOG_WARNING, nodeCountWarning(text)}});
        }
        cimom.clearFaults();
        EXPECT_EQ(TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context()), 1);
    });
}

}  // namespace
