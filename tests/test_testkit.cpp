// The test kit checked where a fault in it would hide one in the library: the interposed
// system calls, the faults, the holds and the conversions of CIMOM values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/SystemCapture.h>

using namespace TarvikTestKit;

// glibc's fortified entry point, declared by hand so that a test can call it directly, whatever
// fortification level the build uses.
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...);

namespace {

// The captured log lines, sleeps and file checks are shared by the whole process. They are reset
// before each test of this fixture, because the tests compare exact counts.
class TestKit : public ::testing::Test {
  protected:
    void SetUp() override { resetSystem(); }
};

TEST_F(TestKit, SyslogIsCapturedFormattedInBothForms) {
    // The facility is combined with the priority here, but the captured priority is expected to be
    // LOG_WARNING alone, so the capture must mask LOG_DAEMON out.
    syslog(LOG_WARNING | LOG_DAEMON, "a %s %d", "b", 7);
    // The 1 is the fortify flag, not a format argument; the expected text "fortified" shows that
    // it is kept out of the output.
    __syslog_chk(LOG_ERR, 1, "%s", "fortified");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_WARNING);
    EXPECT_EQ(lines[0].text, "a b 7");
    EXPECT_EQ(lines[1].priority, LOG_ERR);
    EXPECT_EQ(lines[1].text, "fortified");
}

TEST_F(TestKit, LongSyslogLineIsKeptWhole) {
    // 5000 characters overrun a typical fixed line buffer, so a capture that truncates would fail
    // the comparison.
    std::string big(5000, 'x');
    syslog(LOG_INFO, "%s", big.c_str());
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0].text, big);
}

TEST_F(TestKit, SleepIsRecordedAndReturnsAtOnce) {
    // A result of 0 means that no seconds were left unslept, so code under test sees a full sleep
    // of 5 although no time passes.
    EXPECT_EQ(sleep(5), 0u);
    EXPECT_EQ(sleeps(), std::vector<unsigned>{5});
}

TEST_F(TestKit, ManagedPathsAreAnsweredFromTheTable) {
    struct stat st;
    // A managed path that has not been set counts as missing.
    EXPECT_NE(access("/dev/ipmi0", F_OK), 0);
    setFile("/dev/ipmi0", FileState::ReadOnly);
    EXPECT_EQ(access("/dev/ipmi0", F_OK), 0);
    // ReadOnly satisfies the existence check but not R_OK | W_OK, since write permission is part
    // of the request; errno must then say EACCES, not that the file is missing.
    EXPECT_NE(access("/dev/ipmi0", R_OK | W_OK), 0);
    EXPECT_EQ(errno, EACCES);
    // stat follows links, so a link whose target is missing fails just like a missing file.
    setFile("/var/log/ipmi", FileState::DanglingLink);
    EXPECT_NE(stat("/var/log/ipmi", &st), 0);
    setFile("/var/log/ipmi", FileState::Directory);
    ASSERT_EQ(stat("/var/log/ipmi", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Three access calls and two stat calls were made on managed paths so far; the setFile calls
    // in between do not count as checks.
    EXPECT_EQ(fileChecks().size(), 5u);
    // Other paths reach the real system.
    EXPECT_EQ(access("/", F_OK), 0);
}

TEST(Cimom, ConversionsFollowTheBinding) {
    Cimom cimom;
    // One property for each case below: a string, a null that still has an entry, and a 16-bit
    // number. "Missing" is left out on purpose of the lookups further down.
    cimom.add("ns", "C").set("S", CmpiData("text")).setNull("N").set("U", CmpiData(CMPIUint16(7)));
    CmpiEnumeration e =
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
    ASSERT_TRUE(e.hasNext());
    CmpiInstance inst = e.getNext();
    CmpiString s = inst.getProperty("S");
    EXPECT_STREQ(s.charPtr(), "text");
    // A null property converts without an exception and gives a string whose charPtr is null,
    // unlike a missing one, which throws on conversion.
    CmpiString n = inst.getProperty("N");
    EXPECT_EQ(n.charPtr(), nullptr);
    EXPECT_TRUE(inst.getProperty("N").isNullValue());
    EXPECT_EQ(static_cast<CMPIUint16>(inst.getProperty("U")), 7);
    // Looking up an absent property does not throw by itself; the error comes when the result is
    // converted.
    EXPECT_TRUE(inst.getProperty("Missing").isNotFound());
    try {
        CmpiString m = inst.getProperty("Missing");
        FAIL() << "a missing property converted";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_TYPE_MISMATCH);
        EXPECT_EQ(st.msg(), nullptr);
    }
    // The inner cast runs the conversion, which must refuse a string as a number; the outer cast
    // to void discards the unused value.
    EXPECT_THROW(static_cast<void>(static_cast<CMPIUint16>(inst.getProperty("S"))), CmpiStatus);
    EXPECT_FALSE(e.hasNext());
}

TEST(Cimom, FaultAtTheNthMatchingCall) {
    Cimom cimom;
    cimom.add("ns", "C").set("P", CmpiData("v"));
    // The count starts at 1, so with 2 the first read passes, the second throws and the third
    // passes again: the fault fires once.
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
    // The call that threw is counted too, which makes 3 and not 2.
    EXPECT_EQ(cimom.count(Op::GetProperty, "C"), 3u);
}

// Faults on the same operation each count every call they match, also those on which another
// fault threw; of the faults due on one call, the first added throws.
TEST(Cimom, OverlappingFaultsFireAtTheirOwnCounts) {
    struct FaultSpec {
        Match match;
        // Counted from 1; 0 stands for every matching call, as the rows with a 0 show.
        unsigned nth;
        const char* text;
    };
    const Match prop = Match::on(Op::GetProperty, "C", "P");
    // In the row "both due on the 2nd", the second call throws "a" while the count of "b" also
    // reaches 2. That uses up the turn of "b", so calls three to five pass.
    const struct {
        const char* name;
        std::vector<FaultSpec> faults;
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
        CmpiEnumeration e =
            cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        CmpiInstance inst = e.getNext();
        // The faults are added after the enumeration, so Match::any() starts counting at the first
        // getProperty. Its 3 then falls on the third read, as the table expects.
        for (const auto& f : tc.faults) {
            cimom.fail(f.match, f.nth, CmpiStatus(CMPI_RC_ERR_FAILED, f.text));
        }
        std::vector<std::string> thrown;
        for (std::size_t i = 0; i < tc.thrown.size(); ++i) {
            try {
                inst.getProperty("P");
                // An empty entry keeps the positions aligned with the call numbers.
                thrown.push_back("");
            } catch (CmpiStatus& st) {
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
    // The first two enumerations come back empty and the third finds the instance that was there
    // from the start.
    for (int expected : {0, 0, 1}) {
        CmpiEnumeration e =
            cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        EXPECT_EQ(e.hasNext() ? 1 : 0, expected);
    }
}

TEST(Cimom, HoldKeepsTheCallerUntilReleased) {
    Cimom cimom;
    // The hold is placed before the thread starts, so the call cannot slip past it.
    auto hold = cimom.hold(Match::on(Op::EnumInstances, "C"));
    bool done = false;
    std::thread t([&] {
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr);
        done = true;
    });
    // Returns once the thread has reached the held call; the count is already 1 although that call
    // has not finished.
    hold->waitArrived();
    EXPECT_EQ(cimom.count(Op::EnumInstances, "C"), 1u);
    hold->release();
    t.join();
    // done is a plain bool, so it is read after join, which orders the thread's write before this
    // read.
    EXPECT_TRUE(done);
}

TEST(Cimom, MethodsAndContextEntries) {
    Cimom cimom;
    // The handler answers 5 for "root" and 1 otherwise, so a result of 5 proves that the argument
    // reached it.
    cimom.onMethod("ns", "C", "M", [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
        CmpiString user = in.getArg("User");
        return CmpiData(CMPIUint16(std::string(user.charPtr()) == "root" ? 5 : 1));
    });
    CmpiArgs in, out;
    in.setArg("User", CmpiData("root"));
    CmpiData r =
        cimom.broker().invokeMethod(cimom.context(), CmpiObjectPath("ns", "C"), "M", in, out);
    EXPECT_EQ(static_cast<CMPIUint16>(r), 5);
    try {
        // A method without a handler is reported as not supported, with no message text.
        cimom.broker().invokeMethod(cimom.context(), CmpiObjectPath("ns", "C"), "Other", in, out);
        FAIL();
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_NOT_SUPPORTED);
        EXPECT_EQ(st.msg(), nullptr);
    }
    // An entry that is null but typed as a string converts to a null string instead of throwing.
    cimom.setEntry("CMPIPrincipal", CmpiStandIn::Access::null(CmpiStandIn::Type::String));
    CmpiString p = cimom.context().getEntry("CMPIPrincipal");
    EXPECT_EQ(p.charPtr(), nullptr);
    // Entries belong to one context: "alice" is set on the new context by naming it, while the
    // call without a context sets the default one.
    CmpiContext& other = cimom.newContext();
    cimom.setEntry(other, "CMPIPrincipal", CmpiData("alice"));
    CmpiString q = other.getEntry("CMPIPrincipal");
    EXPECT_STREQ(q.charPtr(), "alice");
    EXPECT_TRUE(cimom.context().getEntry("Nothing").isNotFound());
}

}  // namespace

namespace {

TEST(Cimom, FaultWithAnyException) {
    Cimom cimom;
    // A callable can throw any type, so paths that do not expect a CmpiStatus can be reached as
    // well; with 1 it strikes the first call and the next one passes.
    cimom.fail(Match::on(Op::EnumInstances, "C"), 1, [] { throw std::runtime_error("x"); });
    EXPECT_THROW(cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr),
                 std::runtime_error);
    EXPECT_NO_THROW(
        cimom.broker().enumInstances(cimom.context(), CmpiObjectPath("ns", "C"), nullptr));
}

}  // namespace
