// The test kit checked where a fault in it would hide one in the library: the interposed
// system calls, the faults, the holds and the CIMOM's values as the binding reads them through
// the host's C broker.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/SystemCapture.h>

using namespace TarvikTestKit;

// Drives the test kit the way library code would and compares what comes back with what was set
// up. The system tests call libc functions such as syslog, sleep, access and stat, then read the
// kit's records of those calls; their fixture clears these records first. The Cimom tests each
// build their own Cimom, fill or alter it, and read it back through the C broker and the C++
// binding, so the conversion of values and statuses is tested too. Faults, holds and method
// handlers have to be installed before the call they are meant to affect. One table of class
// declarations serves as the expected side for the tests of declared classes.
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...);

namespace {

// The captured state is reached through free functions, not an object a test could create afresh.
// Without the reset, lines or path checks left by an earlier test would upset exact counts such as
// the two log lines or five file checks below.
class TestKit : public ::testing::Test {
  protected:
    void SetUp() override { resetSystem(); }
};

TEST_F(TestKit, SyslogIsCapturedFormattedInBothForms) {
    // The facility is or-ed into the priority argument, while the expected record is LOG_WARNING
    // alone, so the capture has to strip the facility bits: 4 | 24 goes in and 4 comes out.
    syslog(LOG_WARNING | LOG_DAEMON, "a %s %d", "b", 7);
    // With _FORTIFY_SOURCE, glibc's headers turn syslog into this function. Calling it by name
    // covers that entry point whatever flags the test is built with. The 1 is the fortify flag and
    // must not be taken for a format argument.
    __syslog_chk(LOG_ERR, 1, "%s", "fortified");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_WARNING);
    EXPECT_EQ(lines[0].text, "a b 7");
    EXPECT_EQ(lines[1].priority, LOG_ERR);
    EXPECT_EQ(lines[1].text, "fortified");
}

TEST_F(TestKit, LongSyslogLineIsKeptWhole) {
    // 5000 characters overflow the usual fixed line buffers of 1024 or 4096 bytes, so a capture
    // that formatted into one would return a shortened text here.
    std::string big(5000, 'x');
    syslog(LOG_INFO, "%s", big.c_str());
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0].text, big);
}

TEST_F(TestKit, SleepIsRecordedAndReturnsAtOnce) {
    // sleep returns the seconds left unslept, so 0 tells the caller that the full time has passed,
    // although only a record of the 5 was made.
    EXPECT_EQ(sleep(5), 0u);
    EXPECT_EQ(sleeps(), std::vector<unsigned>{5});
}

TEST_F(TestKit, ManagedPathsAreAnsweredFromTheTable) {
    struct stat st;
    // No state has been set for this path since the reset, and it must then read as absent, even
    // on a host that has such a device.
    EXPECT_NE(access("/dev/ipmi0", F_OK), 0);
    setFile("/dev/ipmi0", FileState::ReadOnly);
    EXPECT_EQ(access("/dev/ipmi0", F_OK), 0);
    // access grants a combined mode only if each part is granted, so the missing write permission
    // alone refuses it. errno is checked straight afterwards, before another call can change it.
    EXPECT_NE(access("/dev/ipmi0", R_OK | W_OK), 0);
    EXPECT_EQ(errno, EACCES);
    setFile("/var/log/ipmi", FileState::DanglingLink);
    // stat follows links, so a link without a target fails as a missing file does. Setting the
    // same path again below replaces this state.
    EXPECT_NE(stat("/var/log/ipmi", &st), 0);
    setFile("/var/log/ipmi", FileState::Directory);
    ASSERT_EQ(stat("/var/log/ipmi", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Three access calls and two stat calls. Checks that failed count as well as those that
    // succeeded.
    EXPECT_EQ(fileChecks().size(), 5u);
    // Other paths reach the real system.
    EXPECT_EQ(access("/", F_OK), 0);
}

TEST(Cimom, ConversionsFollowTheBinding) {
    Cimom cimom;
    // The class ns:C has no declaration, so properties of any name and type can be set on it.
    cimom.add("ns", "C").set("S", CmpiData("text")).setNull("N").set("U", CmpiData(CMPIUint16(7)));
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
    ASSERT_TRUE(e.hasNext());
    CmpiInstance inst = e.getNext();
    CmpiString s = inst.getProperty("S");
    EXPECT_STREQ(s.charPtr(), "text");
    CmpiString n = inst.getProperty("N");
    // A NULL string still converts, to a CmpiString whose charPtr() is null, so a reader has to
    // test the pointer before using it as text. That differs from a missing property, whose
    // conversion throws below.
    EXPECT_EQ(n.charPtr(), nullptr);
    EXPECT_TRUE(inst.getProperty("N").isNullValue());
    EXPECT_EQ(static_cast<CMPIUint16>(inst.getProperty("U")), 7);
    EXPECT_TRUE(inst.getProperty("Missing").isNotFound());
    try {
        // Reading the missing property does not throw, it yields not-found data; the conversion to
        // CmpiString is what throws. The cast to void only discards the result.
        static_cast<void>(static_cast<CmpiString>(inst.getProperty("Missing")));
        FAIL() << "a missing property converted";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_TYPE_MISMATCH);
        EXPECT_EQ(st.msg(), nullptr);
    }
    // A property that exists but has another type fails the conversion too: text is not parsed
    // into a number.
    EXPECT_THROW(static_cast<void>(static_cast<CMPIUint16>(inst.getProperty("S"))), CmpiStatus);
    EXPECT_FALSE(e.hasNext());
}

TEST(Cimom, FaultAtTheNthMatchingCall) {
    Cimom cimom;
    cimom.add("ns", "C").set("P", CmpiData("v"));
    // The 2 counts matching calls from here on, starting at 1. The first read of P passes, the
    // second throws, and the third passes again because a fault with a count fires once.
    cimom.fail(Match::on(Op::GetProperty, "C", "P"), 2, CmpiStatus(CMPI_RC_ERR_FAILED, "boom"));
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
    CmpiInstance inst = e.getNext();
    EXPECT_NO_THROW(inst.getProperty("P"));
    try {
        inst.getProperty("P");
        FAIL() << "no fault";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_FAILED);
        EXPECT_STREQ(st.msg(), "boom");
    }
    EXPECT_NO_THROW(inst.getProperty("P"));
    // The read that threw is in the log too: two that passed and one that failed make 3.
    EXPECT_EQ(cimom.count(Op::GetProperty, "C"), 3u);
}

// ---- Declared classes

// The classes the library reads, as their MOFs declare them.
struct DeclaredClass {
    const char* ns;
    const char* cls;
    // The order matters: the test of declarations compares this list by index with what the kit
    // returns, so a property moved here must be moved there as well.
    std::vector<Property> properties;
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its rows. It is written out separately from the kit's declarations, so a change
// made on one side alone makes a test fail.
const std::vector<DeclaredClass>& libraryClasses() {
    static const std::vector<DeclaredClass> classes{
        {"root/config",
         "Tarvik_Config",
         {{"InstanceID", Type::String},
          {"Namespace", Type::String},
          {"InteropNamespace", Type::String},
          {"StageNamespace", Type::String}}},
        {"root/config",
         "Tarvik_NameSpaceConfig",
         {{"InstanceID", Type::String},
          {"Name", Type::String},
          {"NameSpace", Type::String},
          {"Priority", Type::Uint16}}},
        {"root/config",
         "Tarvik_IgnoreInstanceConfig",
         {{"InstanceID", Type::String},
          {"ClassName", Type::String},
          {"MatchProp", Type::String},
          {"MatchValue", Type::String}}},
        {"root/cimv2", "Tarvik_Chassis", {{"Tag", Type::String}, {"IpmiNodeCount", Type::Uint16}}},
        {"root/cimv2", "Holvek_UserAuthorizationService", {{"Name", Type::String}}},
    };
    return classes;
}

// The class must hold at least one instance, since getNext() is called without asking hasNext().
// The helper makes a real enumeration through the broker, so it is logged and can meet faults like
// any other.
CmpiInstance firstOf(Cimom& cimom, const char* ns, const char* cls) {
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath(ns, cls), nullptr);
    CmpiInstance inst = e.getNext();
    return inst;
}

// Every property the class declares and the test did not set answers CIM NULL of its
// declared type; a name the class does not declare answers not found.
TEST(Cimom, UnsetPropertiesOfEachDeclaredClassAnswerNull) {
    Cimom cimom;
    for (const DeclaredClass& c : libraryClasses()) {
        SCOPED_TRACE(std::string(c.ns) + ":" + c.cls);
        // Nothing is set on the new instance, so the properties read below can come only from the
        // declaration.
        cimom.add(c.ns, c.cls);
        CmpiInstance inst = firstOf(cimom, c.ns, c.cls);
        EXPECT_EQ(inst.getPropertyCount(), c.properties.size());
        for (const Property& p : c.properties) {
            SCOPED_TRACE(p.name);
            CmpiData d = inst.getProperty(p.name.c_str());
            EXPECT_TRUE(d.isNullValue());
            EXPECT_FALSE(d.isNotFound());
            EXPECT_EQ(typeOf(d), p.type);
            if (p.type == Type::String) {
                CmpiString text = d;
                EXPECT_EQ(text.charPtr(), nullptr);
            } else {
                // NULL does not lift the type check: a NULL uint16 such as Priority still refuses
                // conversion to a string, where a NULL string gives a null pointer.
                EXPECT_THROW(static_cast<void>(static_cast<CmpiString>(d)), CmpiStatus);
            }
        }
        EXPECT_TRUE(inst.getProperty("NoSuchProperty").isNotFound());
        EXPECT_THROW(static_cast<void>(static_cast<CmpiString>(inst.getProperty("NoSuchProperty"))),
                     CmpiStatus);
    }
}

// What a test sets is answered as set, in the declared order with the NULLs around it; remove
// makes a declared property read as not found; setUnchecked stores any value under any name.
TEST(Cimom, DeclaredInstanceAnswersWhatWasSetAndWhatWasRemoved) {
    Cimom cimom;
    // Priority is set before Name on purpose of the order check below: the answer follows the
    // declaration, not the calls. InstanceID stays as NULL, NameSpace drops out, and the
    // undeclared Extra comes last.
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Priority", CmpiData(CMPIUint16(4)))
        .set("Name", CmpiData("hal"))
        .remove("NameSpace")
        .setUnchecked("Extra", CmpiData(CMPIUint32(9)));
    CmpiInstance inst = firstOf(cimom, "root/config", "Tarvik_NameSpaceConfig");
    std::vector<std::string> names;
    // In the order the broker hands them out (the binding's getProperty by index leaks the name).
    const Value all = Convert::valueOf(instanceData(inst));
    // The pointer is followed in the loop below, so a value that holds no instance has to end the
    // test here.
    ASSERT_TRUE(all.instance);
    for (const auto& p : all.instance->properties) {
        names.push_back(p.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"InstanceID", "Name", "Priority", "Extra"}));
    EXPECT_EQ(static_cast<CMPIUint16>(inst.getProperty("Priority")), 4);
    CmpiString name = inst.getProperty("Name");
    EXPECT_STREQ(name.charPtr(), "hal");
    EXPECT_TRUE(inst.getProperty("InstanceID").isNullValue());
    EXPECT_TRUE(inst.getProperty("NameSpace").isNotFound());
    EXPECT_EQ(typeOf(inst.getProperty("Extra")), Type::Uint32);

    // Set again after removal: answered again.
    cimom.clear("root/config", "Tarvik_NameSpaceConfig");
    // The clear above dropped the earlier instance, so firstOf returns this one. The later set has
    // to undo the remove made on the same instance.
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .remove("NameSpace")
        .set("NameSpace", CmpiData("root/hal"));
    CmpiString ns =
        firstOf(cimom, "root/config", "Tarvik_NameSpaceConfig").getProperty("NameSpace");
    EXPECT_STREQ(ns.charPtr(), "root/hal");
}

// A value against the declaration is a mistake in the test: set throws at once, naming the
// class and property, and stores nothing.
TEST(Cimom, SettingAgainstTheDeclarationThrowsNamingClassAndProperty) {
    // Each row makes one bad setting; its last field is a text the exception has to contain. For a
    // mismatch that is the full namespace:class.property, for an undeclared name just the quoted
    // name, with the class checked separately. Width counts as type: a uint32 of 1 is refused for
    // a uint16 although the value would fit.
    const struct {
        const char* name;
        std::function<void(Cimom::Instance&)> set;
        const char* named;
    } cases[] = {
        {"uint16 for a string", [](Cimom::Instance& i) { i.set("Name", CmpiData(CMPIUint16(1))); },
         "root/config:Tarvik_NameSpaceConfig.Name"},
        {"string for a uint16", [](Cimom::Instance& i) { i.set("Priority", CmpiData("1")); },
         "root/config:Tarvik_NameSpaceConfig.Priority"},
        {"uint32 for a uint16",
         [](Cimom::Instance& i) { i.set("Priority", CmpiData(CMPIUint32(1))); },
         "root/config:Tarvik_NameSpaceConfig.Priority"},
        {"not-found data", [](Cimom::Instance& i) { i.set("Name", CmpiData()); },
         "root/config:Tarvik_NameSpaceConfig.Name"},
        {"NULL string for a uint16",
         [](Cimom::Instance& i) { i.setNull("Priority", Type::String); },
         "root/config:Tarvik_NameSpaceConfig.Priority"},
        {"undeclared name", [](Cimom::Instance& i) { i.set("Namespace", CmpiData("x")); },
         "\"Namespace\""},
        {"undeclared name set NULL", [](Cimom::Instance& i) { i.setNull("Other"); }, "\"Other\""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new Cimom for each row makes the instance under test the first one, which is the one
        // firstOf reads.
        Cimom cimom;
        Cimom::Instance& inst = cimom.add("root/config", "Tarvik_NameSpaceConfig");
        try {
            tc.set(inst);
            ADD_FAILURE() << "set against the declaration was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(tc.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Tarvik_NameSpaceConfig"), std::string::npos)
                << e.what();
        }
        CmpiInstance read = firstOf(cimom, "root/config", "Tarvik_NameSpaceConfig");
        // Still the four declared properties: a refused undeclared name must not be added as a
        // fifth.
        EXPECT_EQ(read.getPropertyCount(), 4u);
        EXPECT_TRUE(read.getProperty("Name").isNullValue());
        EXPECT_TRUE(read.getProperty("Priority").isNullValue());
    }
    // setNull without a type takes the declared one.
    Cimom cimom;
    cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
    // Drops the instance holding 2, so the read below reaches the one on which setNull was called.
    cimom.clear("root/cimv2", "Tarvik_Chassis");
    cimom.add("root/cimv2", "Tarvik_Chassis").setNull("IpmiNodeCount");
    CmpiData count = firstOf(cimom, "root/cimv2", "Tarvik_Chassis").getProperty("IpmiNodeCount");
    EXPECT_TRUE(count.isNullValue());
    EXPECT_EQ(typeOf(count), Type::Uint16);
}

// A class nobody declared holds only what the test set, of any type.
TEST(Cimom, UndeclaredClassHoldsOnlyWhatWasSet) {
    Cimom cimom;
    cimom.add("ns", "C").set("S", CmpiData("x")).set("U", CmpiData(CMPIUint32(7))).setNull("N");
    CmpiInstance inst = firstOf(cimom, "ns", "C");
    EXPECT_EQ(inst.getPropertyCount(), 3u);
    // With no declaration to take a type from, setNull without a type gives a NULL string.
    EXPECT_EQ(typeOf(inst.getProperty("N")), Type::String);
    EXPECT_TRUE(inst.getProperty("Other").isNotFound());
    // Adding an instance creates the class but no declaration for it, which is why later settings
    // stay unchecked.
    EXPECT_TRUE(cimom.declaration("ns", "C").empty());
}

// A class or namespace the CIMOM does not have fails the enumeration with what sfcb answers a
// provider's up-call; the call is logged like any other. An empty class answers empty.
TEST(Cimom, EnumeratingWhatTheCimomDoesNotHaveFailsAsInSfcb) {
    const struct {
        const char* name;
        // May be empty, in which case the row runs against the Cimom as constructed.
        std::function<void(Cimom&)> alter;
        const char* ns;
        const char* cls;
        CMPIrc rc;  // CMPI_RC_OK: an empty answer
        const char* msg;
    } cases[] = {
        {"undeclared class never added", nullptr, "root/config", "Tarvik_Other",
         CMPI_RC_ERR_INVALID_CLASS, "Class not found"},
        {"unknown namespace", nullptr, "root/other", "Tarvik_Config", CMPI_RC_ERR_INVALID_NAMESPACE,
         "Invalid namespace"},
        {"declared class taken away",
         [](Cimom& c) { c.removeClass("root/config", "Tarvik_Config"); }, "root/config",
         "Tarvik_Config", CMPI_RC_ERR_INVALID_CLASS, "Class not found"},
        {"added class taken away",
         [](Cimom& c) {
             c.add("ns", "C");
             // D keeps the namespace in use after C is removed, so the expected failure concerns
             // the class and not the namespace.
             c.add("ns", "D");
             c.removeClass("ns", "C");
         },
         "ns", "C", CMPI_RC_ERR_INVALID_CLASS, "Class not found"},
        {"namespace taken away, declared class", [](Cimom& c) { c.removeNamespace("root/cimv2"); },
         "root/cimv2", "Tarvik_Chassis", CMPI_RC_ERR_INVALID_NAMESPACE, "Invalid namespace"},
        {"namespace taken away, other class", [](Cimom& c) { c.removeNamespace("root/cimv2"); },
         "root/cimv2", "Holvek_UserAuthorizationService", CMPI_RC_ERR_INVALID_NAMESPACE,
         "Invalid namespace"},
        {"declared class, no instances", nullptr, "root/config", "Tarvik_Config", CMPI_RC_OK, ""},
        {"class emptied by clear",
         [](Cimom& c) {
             c.add("root/config", "Tarvik_Config");
             // clear removes the instances but leaves the class, so the enumeration succeeds with
             // nothing in it, unlike after removeClass.
             c.clear("root/config", "Tarvik_Config");
         },
         "root/config", "Tarvik_Config", CMPI_RC_OK, ""},
        {"class taken away and added again",
         [](Cimom& c) {
             c.removeClass("root/config", "Tarvik_Config");
             c.add("root/config", "Tarvik_Config");
             c.clear("root/config", "Tarvik_Config");
         },
         "root/config", "Tarvik_Config", CMPI_RC_OK, ""},
        {"namespace taken away, its other classes gone too",
         [](Cimom& c) {
             c.removeNamespace("root/config");
             // Adding one class brings the namespace back, but not the other classes that went
             // with it. Tarvik_NameSpaceConfig therefore fails as an unknown class, no longer as
             // part of an invalid namespace.
             c.add("root/config", "Tarvik_Config");
         },
         "root/config", "Tarvik_NameSpaceConfig", CMPI_RC_ERR_INVALID_CLASS, "Class not found"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cimom cimom;
        if (tc.alter) {
            tc.alter(cimom);
        }
        // Empties the log after the setup, so the count of 1 at the end can stem only from the
        // enumeration below.
        cimom.clearCalls();
        try {
            CmpiEnumeration e = cimom.broker().enumInstances(
                cimom.context(), CmpiObjectPath(tc.ns, tc.cls), nullptr);
            // Reached whenever the enumeration returns: a row that expects an error fails here,
            // and a row that expects CMPI_RC_OK goes on to check that the answer is empty.
            EXPECT_EQ(tc.rc, CMPI_RC_OK) << "the enumeration did not fail";
            EXPECT_FALSE(e.hasNext());
        } catch (CmpiStatus& st) {
            EXPECT_EQ(st.rc(), tc.rc);
            ASSERT_NE(st.msg(), nullptr);
            EXPECT_STREQ(st.msg(), tc.msg);
        }
        EXPECT_EQ(cimom.count(Op::EnumInstances, tc.cls), 1u);
    }
}

// A declaration can be replaced, and declaredClasses lists what is declared.
TEST(Cimom, DeclarationsCanBeAddedReplacedAndListed) {
    Cimom cimom;
    std::vector<std::pair<std::string, std::string>> want;
    for (const DeclaredClass& c : libraryClasses()) {
        want.emplace_back(c.ns, c.cls);
        const auto got = cimom.declaration(c.ns, c.cls);
        ASSERT_EQ(got.size(), c.properties.size()) << c.cls;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.properties[i].name) << c.cls;
            EXPECT_EQ(got[i].type, c.properties[i].type) << c.cls;
        }
    }
    // The listing is ordered by namespace and then by class, so root/cimv2 comes before
    // root/config, and Holvek_UserAuthorizationService before Tarvik_Chassis.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(cimom.declaredClasses(), want);

    cimom.add("ns", "C").set("Old", CmpiData("kept"));
    // The instance holding Old was made before this declaration. The new declaration governs later
    // settings and supplies Count as NULL on the existing instance, but does not remove Old from
    // it.
    cimom.declare("ns", "C", {{"Count", Type::Uint16}});
    EXPECT_THROW(cimom.add("ns", "C").set("Count", CmpiData("1")), std::invalid_argument);
    // The new list replaces the former one and is not merged with it: IpmiNodeCount was declared
    // until now and is refused afterwards.
    cimom.declare("root/cimv2", "Tarvik_Chassis", {{"Tag", Type::String}});
    EXPECT_THROW(
        cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(1))),
        std::invalid_argument);
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
    CmpiInstance first = e.getNext();
    CmpiString old = first.getProperty("Old");
    EXPECT_STREQ(old.charPtr(), "kept");  // instances keep their values
    EXPECT_TRUE(first.getProperty("Count").isNullValue());
    // Removing the class also drops a declaration made through declare.
    cimom.removeClass("ns", "C");
    EXPECT_TRUE(cimom.declaration("ns", "C").empty());
}

// Faults on the same operation each count every call they match, also those on which another
// fault threw; of the faults due on one call, the first added throws.
TEST(Cimom, OverlappingFaultsFireAtTheirOwnCounts) {
    struct FaultRow {
        Match match;
        // Counts from 1; 0 makes the fault fire on each matching call.
        unsigned nth;
        const char* text;
    };
    const Match prop = Match::on(Op::GetProperty, "C", "P");
    // In the row with the wider match, call 1 throws "a" and Match::any() counts that call too, so
    // its third is call 3, not 4. Where two faults are due on call 2, "b" is lost, not put off to
    // call 3. A fault with count 0 added first hides a counted one behind it; added second, it
    // gives way on call 2 and throws on the others.
    const struct {
        const char* name;
        std::vector<FaultRow> faults;
        // Its length also sets how many reads the loop makes.
        std::vector<std::string> thrown;  // by call: the text thrown, "" for none
    } cases[] = {
        {"2nd and 3rd", {{prop, 2, "a"}, {prop, 3, "b"}}, {"", "a", "b", "", ""}},
        {"3rd added before 2nd", {{prop, 3, "b"}, {prop, 2, "a"}}, {"", "a", "b", "", ""}},
        {"both due on the 2nd", {{prop, 2, "a"}, {prop, 2, "b"}}, {"", "a", "", "", ""}},
        {"wider match counts the narrower one's call",
         {{prop, 1, "a"}, {Match::any(), 3, "b"}},
         {"a", "", "b", "", ""}},
        {"every call, and a counted one behind it",
         {{prop, 0, "a"}, {prop, 2, "b"}},
         {"a", "a", "a", "a", "a"}},
        {"a counted one before every call",
         {{prop, 2, "b"}, {prop, 0, "a"}},
         {"a", "b", "a", "a", "a"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cimom cimom;
        cimom.add("ns", "C").set("P", CmpiData("v"));
        // The enumeration has to come before the faults are added. Match::any() would otherwise
        // count these calls as well, and "b" would be thrown before the third read.
        CmpiEnumeration e =
            cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        CmpiInstance inst = e.getNext();
        for (const auto& f : tc.faults) {
            cimom.fail(f.match, f.nth, CmpiStatus(CMPI_RC_ERR_FAILED, f.text));
        }
        std::vector<std::string> thrown;
        for (std::size_t i = 0; i < tc.thrown.size(); ++i) {
            try {
                inst.getProperty("P");
                thrown.push_back("");
            } catch (CmpiStatus& st) {
                // msg() can be null, and a std::string must not be built from a null pointer.
                thrown.push_back(st.msg() ? st.msg() : "(null)");
            }
        }
        EXPECT_EQ(thrown, tc.thrown);
    }
}

TEST(Cimom, EmptyForTheFirstEnumerations) {
    Cimom cimom;
    cimom.add("ns", "C");
    cimom.emptyFor("ns", "C", 2);
    // Two empty answers use up the count of 2, and the third enumeration shows the instance that
    // was there all along.
    for (int expected : {0, 0, 1}) {
        CmpiEnumeration e =
            cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        EXPECT_EQ(e.hasNext() ? 1 : 0, expected);
    }
}

TEST(Cimom, HoldKeepsTheCallerUntilReleased) {
    Cimom cimom;
    cimom.add("ns", "C");
    // The hold has to be in place before the thread starts, or the call could run through before
    // there is anything to stop it.
    auto hold = cimom.hold(Match::on(Op::EnumInstances, "C"));
    // A plain bool is enough: the thread writes it and this one reads it only after join(), which
    // orders the two accesses.
    bool done = false;
    std::thread t([&] {
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        done = true;
    });
    // Blocks until the other thread's call has reached the hold. The count of 1 checked next
    // therefore shows that a call is logged while it is still being held.
    hold->waitArrived();
    EXPECT_EQ(cimom.count(Op::EnumInstances, "C"), 1u);
    // Must come before join(): the thread cannot end while its call is held, so the reverse order
    // would wait forever.
    hold->release();
    t.join();
    EXPECT_TRUE(done);
}

// invokeMethod through the broker's C table, as the library calls it: the published binding's
// CmpiBroker::invokeMethod is not implemented (it throws CMPI_RC_ERR_NOT_SUPPORTED). A failure
// is thrown as the binding throws it.
CmpiData invoke(Cimom& cimom, const char* method, const char* user) {
    const CMPIBroker* mb = cimom.broker().getEnc();
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIArgs* in = CMNewArgs(mb, &rc);
    // For CMPI_chars the value argument is the character pointer itself, not the address of a
    // variable holding it, as it would be for other types.
    CMAddArg(in, "User", user, CMPI_chars);
    CMPIArgs* out = CMNewArgs(mb, &rc);
    CmpiObjectPath op("ns", "C");
    CMPIData d =
        mb->bft->invokeMethod(mb, cimom.context().getEnc(), op.getEnc(), method, in, out, &rc);
    // The C table reports failure through rc and does not throw, so rc is checked before d is
    // used. The message is optional and stays null if none was given.
    if (rc.rc != CMPI_RC_OK) {
        throw CmpiStatus(rc.rc, rc.msg ? CMGetCharPtr(rc.msg) : nullptr);
    }
    return Convert::dataOf(d);
}

TEST(Cimom, MethodsAndContextEntries) {
    Cimom cimom;
    cimom.add("ns", "C");  // as in sfcb, a method of a class the CIMOM does not have fails
    // The handler's answer depends on the User argument, so the results 5 for root and 1 for guest
    // show that the argument arrives and the return value comes back through the C table.
    cimom.onMethod("ns", "C", "M", [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
        CmpiString user = in.getArg("User");
        return CmpiData(CMPIUint16(std::string(user.charPtr()) == "root" ? 5 : 1));
    });
    EXPECT_EQ(static_cast<CMPIUint16>(invoke(cimom, "M", "root")), 5);
    EXPECT_EQ(static_cast<CMPIUint16>(invoke(cimom, "M", "guest")), 1);
    try {
        invoke(cimom, "Other", "root");
        FAIL();
    } catch (CmpiStatus& st) {
        // sfcb's answer for a method no provider serves.
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_FAILED);
        EXPECT_STREQ(st.msg(), "DefaultProvider does not support invokeMethod operations");
    }
    // This entry exists but is NULL: reading it succeeds and gives a null charPtr(), whereas a
    // missing entry makes the read itself throw, as checked at the end of the test.
    cimom.setEntry("CMPIPrincipal", nullOf(Type::String));
    CmpiString p = cimom.context().getEntry("CMPIPrincipal");
    EXPECT_EQ(p.charPtr(), nullptr);
    CmpiContext& other = cimom.newContext();
    // With a context as first argument the entry goes into that context; without one, as above, it
    // goes into the one cimom.context() returns.
    cimom.setEntry(other, "CMPIPrincipal", CmpiData("alice"));
    CmpiString q = other.getEntry("CMPIPrincipal");
    EXPECT_STREQ(q.charPtr(), "alice");
    // A missing entry fails the read, as sfcb fails it and the binding throws: rc 12, no text.
    try {
        cimom.context().getEntry("Nothing");
        ADD_FAILURE() << "a missing entry was read";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_NO_SUCH_PROPERTY);
        EXPECT_EQ(st.msg(), nullptr);
    }
}

}  // namespace

namespace {

// No C++ exception crosses the C broker: one other than a CmpiStatus reaches the caller as
// CMPI_RC_ERR_FAILED with its what() text.
TEST(Cimom, FaultWithAnyException) {
    Cimom cimom;
    cimom.add("ns", "C");
    // Here the fault is a callable run at the matching call, so it can throw any type, where the
    // other faults are given a CmpiStatus.
    cimom.fail(Match::on(Op::EnumInstances, "C"), 1, [] { throw std::runtime_error("x"); });
    try {
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        ADD_FAILURE() << "the fault did not fire";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_FAILED);
        EXPECT_STREQ(st.msg(), "x");
    }
    // The fault was due on the first call alone, so the same enumeration now succeeds and the
    // broker is still usable after the translated exception.
    EXPECT_NO_THROW(
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr));
}

}  // namespace
