// The administrative-privilege check against the in-memory CIMOM: every way the check can end,
// what it asks the authorization service, what it logs, and concurrent callers.
#include <gtest/gtest.h>

#include <syslog.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tarviksmash/PrivilegeValidation.h>

#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>

#include "PrivilegeMessages.h"

using namespace Kit;
using namespace TestSupport;

namespace {

// Data of any type and state, as a CIMOM hands it out (the binding makes only some of them).
struct RawData : CmpiData {
    explicit RawData(CMPIData& d) : CmpiData(d) {}
};
CmpiData dataOf(CMPIType type, CMPIValueState state, CMPIUint16 value) {
    CMPIData d;
    d.type = type;
    d.state = state;
    d.value.uint64 = 0;
    d.value.uint16 = value;
    return RawData(d);
}

// A service that answers the given data.
void answer(Cimom& cimom, const CmpiData& level) {
    // The handler holds its own copy of the data, so it stays valid after this function returns
    // and gives the same answer to every call, whatever the path and arguments.
    cimom.onMethod(kAuthNs, kAuthClass, kAuthMethod,
                   [level](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) { return level; });
}

// A service that throws the given status.
void refuseWith(Cimom& cimom, const CmpiStatus& status) {
    // The return type is spelled out because the body only throws: a deduced type would be void,
    // which does not fit a handler that returns CmpiData.
    cimom.onMethod(
        kAuthNs, kAuthClass, kAuthMethod,
        [status](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) -> CmpiData { throw status; });
}

// How one call of the check ended.
struct Outcome {
    bool returned = false;
    bool threwStatus = false;
    // -1 stays when no CmpiStatus was caught.
    int rc = -1;
    // Tells a status without a message from one with an empty message, since msg is "" in both
    // cases.
    bool hasMsg = false;
    std::string msg;
};

// Turns both expected endings into data the tests can compare. Only CmpiStatus is caught, so any
// other exception leaves through this function. The broker is a pointer so that a caller can pass
// null, while the context is the one of cimom.
Outcome run(Cimom& cimom, CmpiBroker* broker, const char* unused1, const char* unused2) {
    Outcome o;
    try {
        Nuvik::ValidatePrivilege(cimom.context(), broker, unused1, unused2);
        o.returned = true;
    } catch (CmpiStatus& st) {
        o.threwStatus = true;
        o.rc = static_cast<int>(st.rc());
        o.hasMsg = st.msg() != nullptr;
        // Assigning a null pointer to std::string is undefined, so a missing message becomes "".
        o.msg = st.msg() ? st.msg() : "";
    }
    return o;
}

std::string describe(const std::vector<LogLine>& lines) {
    std::ostringstream s;
    for (const auto& l : lines) {
        s << "  [" << l.priority << "] " << l.text << "\n";
    }
    return s.str();
}

// Expected lines are compared by index, so their order in the table is the order in which the
// check must log them.
struct ExpectedLine {
    int priority;
    std::string text;
};

// The rows of failureTable fill this struct by position. A field that is added or moved here
// shifts the values of every row.
struct Case {
    const char* name;
    // Runs on a new Cimom before each call of the check, so it has to install the user and the
    // service's answer itself.
    std::function<void(Cimom&)> setup;
    bool nullBroker;
    // Expected outcome: granted, or a status with this rc and message.
    bool granted;
    // rc and msg are compared only when granted is false; the granting row holds 0 and null as
    // fillers.
    int rc;
    // Null demands a status without any message; it does not mean that the message is ignored.
    const char* msg;
    // The complete log of the call: an empty list means that nothing may be logged.
    std::vector<ExpectedLine> log;
    // How many InvokeMethod calls the CIMOM must have counted. 0 proves that the check ended
    // before it asked the service.
    std::size_t invocations;
};

void principal(Cimom& cimom, const char* user) {
    cimom.setEntry("CMPIPrincipal", CmpiData(user));
}

std::vector<Case> failureTable() {
    const int denied = CMPI_RC_ERR_ACCESS_DENIED;
    auto alice = [](Cimom& c) { principal(c, "alice"); };
    auto level = [alice](CMPIUint16 v) {
        return [alice, v](Cimom& c) {
            alice(c);
            answer(c, CmpiData(v));
        };
    };
    // An answer that carries no level: a failed conversion is logged (rc 13, no text), then the
    // refusal with the level of a failed call.
    auto noLevel = [alice](const char* name, const CmpiData& data) {
        return Case{name,
                    [alice, data](Cimom& c) {
                        alice(c);
                        answer(c, data);
                    },
                    false,
                    false,
                    CMPI_RC_ERR_ACCESS_DENIED,
                    kNotAdmin,
                    {{LOG_ERR, caughtLog(13, "(no message)")}, {LOG_INFO, notAdminLog("alice", 3)}},
                    1};
    };
    return {
        // ---- The service answers
        {"level 5 grants", level(5), false, true, 0, nullptr, {}, 1},
        {"level 0",
         level(0),
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_INFO, notAdminLog("alice", 0)}},
         1},
        {"level 4",
         level(4),
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_INFO, notAdminLog("alice", 4)}},
         1},
        {"level 6",
         level(6),
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_INFO, notAdminLog("alice", 6)}},
         1},
        {"level 65535 logs unsigned",
         level(65535),
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_INFO, notAdminLog("alice", 65535)}},
         1},

        // ---- Asking the service fails
        {"method throws rc 1 with a message",
         [alice](Cimom& c) {
             alice(c);
             refuseWith(c, CmpiStatus(CMPI_RC_ERR_FAILED, "service down"));
         },
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_ERR, caughtLog(1, "service down")}, {LOG_INFO, notAdminLog("alice", 3)}},
         1},
        // A failed up-call whose status had no text reaches the caller with an empty text, as
        // sfcb hands it on; the check logs it as it stands.
        {"method throws rc 7 without a message",
         [alice](Cimom& c) {
             alice(c);
             refuseWith(c, CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED));
         },
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_ERR, caughtLog(7, "")}, {LOG_INFO, notAdminLog("alice", 3)}},
         1},
        // What sfcb answers the up-call when no provider serves the method.
        {"no provider serves the method",
         alice,
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_ERR, caughtLog(1, "DefaultProvider does not support invokeMethod operations")},
          {LOG_INFO, notAdminLog("alice", 3)}},
         1},
        noLevel("result is a string", CmpiData("5")),
        noLevel("result is not found", CmpiData()),
        noLevel("result is a CIM NULL uint16", Kit::nullOf(Kit::Type::Uint16)),
        // Only a good uint16 carries a level: a char16 has the same C type, and a CIM NULL
        // whatever its storage holds.
        noLevel("result is a char16 5", dataOf(CMPI_char16, CMPI_goodValue, 5)),
        noLevel("result is a sint16 5", CmpiData(CMPISint16(5))),
        noLevel("result is a uint32 5", CmpiData(CMPIUint32(5))),
        noLevel("result is a CIM NULL uint16 holding 5", Kit::nullOf(Kit::Type::Uint16, 5)),
        {"method throws rc 6 with a message",
         [alice](Cimom& c) {
             alice(c);
             refuseWith(c, CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "Class not found"));
         },
         false,
         false,
         denied,
         kNotAdmin,
         {{LOG_ERR, caughtLog(6, "Class not found")}, {LOG_INFO, notAdminLog("alice", 3)}},
         1},
        {"null broker",
         level(5),
         true,
         false,
         denied,
         kNotAdmin,
         {{LOG_ERR, caughtLog(1, "no broker")}, {LOG_INFO, notAdminLog("alice", 3)}},
         0},

        // ---- No calling user
        {"principal null",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", Kit::nullOf(Kit::Type::String));
             answer(c, CmpiData(CMPIUint16(5)));
         },
         false,
         false,
         denied,
         kNoPrincipal,
         {{LOG_ERR, kNoPrincipalLog}},
         0},
        {"principal empty",
         [](Cimom& c) {
             principal(c, "");
             answer(c, CmpiData(CMPIUint16(5)));
         },
         false,
         false,
         denied,
         kNoPrincipal,
         {{LOG_ERR, kNoPrincipalLog}},
         0},

        // ---- Reading the principal fails: passes through, nothing logged. A context without
        // the entry (removed by the test: sfcb always has it) fails the read (sfcb's rc 12,
        // thrown by the binding's getEntry).
        {"principal removed",
         [](Cimom& c) {
             c.removeEntry("CMPIPrincipal");
             answer(c, CmpiData(CMPIUint16(5)));
         },
         false,
         false,
         CMPI_RC_ERR_NO_SUCH_PROPERTY,
         nullptr,
         {},
         0},
        {"principal not a string",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData(CMPIUint16(5)));
             answer(c, CmpiData(CMPIUint16(5)));
         },
         false,
         false,
         CMPI_RC_ERR_TYPE_MISMATCH,
         nullptr,
         {},
         0},
        {"principal read throws",
         [alice](Cimom& c) {
             alice(c);
             answer(c, CmpiData(CMPIUint16(5)));
             c.fail(Match::on(Op::GetContextEntry), 0,
                    CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "context is gone"));
         },
         false,
         false,
         CMPI_RC_ERR_NOT_FOUND,
         "context is gone",
         {},
         0},
    };
}

class Privilege : public ::testing::Test {
  protected:
    // Tests that expect an exact number of log lines without calling clearLog first depend on this
    // fresh start.
    void SetUp() override { resetSystem(); }
};

// Every case, once with null and once with non-null unused arguments: the outcome and the log
// are as the table says in both runs.
TEST_F(Privilege, EveryOutcomeOfTheCheck) {
    struct Unused {
        const char* a;
        const char* b;
    };
    // Each case runs with three pairs: both null, both set, and one empty with one null. The
    // conversions in "%s%n%s" would disturb the log or crash if the argument were ever used as a
    // format.
    const Unused unusedArgs[] = {{nullptr, nullptr}, {"root/cimv2", "%s%n%s"}, {"", nullptr}};
    // The table is a temporary that the range-for keeps alive until the loop ends, so the
    // reference c stays valid throughout.
    for (const Case& c : failureTable()) {
        for (const Unused& u : unusedArgs) {
            SCOPED_TRACE(std::string(c.name) + " / unused args " +
                         (u.a ? "'" + std::string(u.a) + "'" : "null") + ", " +
                         (u.b ? "'" + std::string(u.b) + "'" : "null"));
            // SetUp runs once per test, not per case, so lines of the previous run would otherwise
            // be counted here.
            clearLog();
            // A new CIMOM per run keeps handlers, faults and call counts of one case out of the
            // next.
            Cimom cimom;
            c.setup(cimom);
            Outcome o = run(cimom, c.nullBroker ? nullptr : &cimom.broker(), u.a, u.b);
            if (c.granted) {
                EXPECT_TRUE(o.returned);
                EXPECT_FALSE(o.threwStatus);
            } else {
                EXPECT_FALSE(o.returned);
                // ASSERT leaves the whole test: without a status, rc and msg hold only their
                // initial values and comparing them would mislead.
                ASSERT_TRUE(o.threwStatus);
                EXPECT_EQ(o.rc, c.rc);
                if (c.msg) {
                    EXPECT_TRUE(o.hasMsg);
                    EXPECT_EQ(o.msg, c.msg);
                } else {
                    EXPECT_FALSE(o.hasMsg) << o.msg;
                }
            }
            auto lines = logLines();
            // The sizes must match before the loop, which indexes c.log with positions of lines
            // and could otherwise run past its end.
            ASSERT_EQ(lines.size(), c.log.size()) << describe(lines);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].priority, c.log[i].priority) << describe(lines);
                EXPECT_EQ(lines[i].text, c.log[i].text);
            }
            EXPECT_EQ(cimom.count(Op::InvokeMethod), c.invocations);
        }
    }
}

TEST_F(Privilege, AsksTheServiceWithItsPathAndTheUser) {
    Cimom cimom;
    principal(cimom, "alice");
    std::vector<std::string> seen;
    unsigned keyCount = 0, argCount = 0;
    // "unset" means that the handler never ran, as opposed to "null" for a path without a host.
    std::string ns, cls, keyName, keyValue, user, hostText = "unset";
    // The handler only records what it receives, by reference into this test's locals; the
    // comparisons follow after the call has returned.
    cimom.onMethod(kAuthNs, kAuthClass, kAuthMethod,
                   [&](const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs&) {
                       ns = op.getNameSpace().charPtr();
                       cls = op.getClassName().charPtr();
                       keyCount = op.getKeyCount();
                       CmpiString name;
                       // One call fetches both the value and, through the pointer, the name of the
                       // first key; the keyCount check then rules out further keys.
                       CmpiString value = op.getKey(0, &name);
                       keyName = name.charPtr();
                       keyValue = value.charPtr();
                       hostText = op.getHostname().charPtr() ? op.getHostname().charPtr() : "null";
                       argCount = in.getArgCount();
                       CmpiString u = in.getArg("User");
                       user = u.charPtr();
                       return CmpiData(CMPIUint16(5));
                   });
    EXPECT_NO_THROW(Nuvik::ValidatePrivilege(cimom.context(), &cimom.broker(), nullptr, nullptr));
    EXPECT_EQ(ns, "root/cimv2");
    EXPECT_EQ(cls, "Holvek_UserAuthorizationService");
    EXPECT_EQ(keyCount, 1u);
    EXPECT_EQ(keyName, "Name");
    EXPECT_EQ(keyValue, "Holvek:UserAuthorizationService");
    EXPECT_EQ(hostText, "null");
    EXPECT_EQ(argCount, 1u);
    EXPECT_EQ(user, "alice");

    // One entry read, then one method call, in that order.
    auto calls = cimom.calls();
    std::vector<std::string> ops;
    for (const auto& c : calls) {
        // Other recorded operations are skipped, so only the relative order of these two kinds is
        // fixed.
        if (c.op == Op::GetContextEntry || c.op == Op::InvokeMethod) {
            ops.push_back(std::string(Kit::opName(c.op)) + " " + c.cls + " " + c.name);
        }
    }
    ASSERT_EQ(ops.size(), 2u);
    // Two spaces, because an entry read has an empty class between the separators.
    EXPECT_EQ(ops[0], std::string(Kit::opName(Op::GetContextEntry)) + "  CMPIPrincipal");
    EXPECT_EQ(ops[1], std::string(Kit::opName(Op::InvokeMethod)) +
                          " Holvek_UserAuthorizationService CheckPermissions");
}

// The kit's broker seen through copies of its C function tables, for what the check does at the
// C level and the in-memory CIMOM does not model: what the up-call receives, an answer marked
// bad, and a broker that cannot make the arguments. One at a time.
class CLevelBroker {
  public:
    explicit CLevelBroker(Cimom& cimom)
        : m_inner(cimom.broker().getEnc()),
          m_bft(*m_inner->bft),
          m_eft(*m_inner->eft),
          m_raw(*m_inner),
          m_broker(&m_raw) {
        m_bft.invokeMethod = &invokeMethod;
        m_eft.newArgs = &newArgs;
        m_raw.bft = &m_bft;
        m_raw.eft = &m_eft;
        s_current = this;
    }
    ~CLevelBroker() { s_current = nullptr; }
    CLevelBroker(const CLevelBroker&) = delete;
    CLevelBroker& operator=(const CLevelBroker&) = delete;

    CmpiBroker& broker() { return m_broker; }

    bool markBad = false;      // the answer's state gets CMPI_badValue
    bool failNewArgs = false;  // newArgs fails with rc 1 and a text
    // What the up-call received.
    unsigned calls = 0;
    const CMPIContext* ctx = nullptr;
    bool outGiven = false;
    CMPIType userType = CMPI_null;

  private:
    static CMPIData invokeMethod(const CMPIBroker*, const CMPIContext* ctx,
                                 const CMPIObjectPath* op, const char* method, const CMPIArgs* in,
                                 CMPIArgs* out, CMPIStatus* rc) {
        CLevelBroker& b = *s_current;
        ++b.calls;
        b.ctx = ctx;
        b.outGiven = out != nullptr;
        b.userType = CMGetArg(in, "User", nullptr).type;
        CMPIData d = b.m_inner->bft->invokeMethod(b.m_inner, ctx, op, method, in, out, rc);
        if (b.markBad) {
            d.state |= CMPI_badValue;
        }
        return d;
    }
    static CMPIArgs* newArgs(const CMPIBroker*, CMPIStatus* rc) {
        CLevelBroker& b = *s_current;
        if (!b.failNewArgs) {
            return b.m_inner->eft->newArgs(b.m_inner, rc);
        }
        if (rc) {
            rc->rc = CMPI_RC_ERR_FAILED;
            rc->msg = CMNewString(b.m_inner, "no memory for arguments", nullptr);
        }
        return nullptr;
    }

    static CLevelBroker* s_current;
    CMPIBroker* m_inner;
    CMPIBrokerFT m_bft;
    CMPIBrokerEncFT m_eft;
    CMPIBroker m_raw;
    CmpiBroker m_broker;
};
CLevelBroker* CLevelBroker::s_current = nullptr;

// The up-call goes through the C broker (the binding's own CmpiBroker::invokeMethod is not
// implemented), with the context given to the check, the user as a string argument and a
// container for the output arguments (the path and the values:
// AsksTheServiceWithItsPathAndTheUser).
TEST_F(Privilege, AsksThroughTheCBroker) {
    Cimom cimom;
    principal(cimom, "admin%s");
    answer(cimom, CmpiData(CMPIUint16(5)));
    CLevelBroker c(cimom);
    EXPECT_NO_THROW(Nuvik::ValidatePrivilege(cimom.context(), &c.broker(), nullptr, nullptr));
    EXPECT_EQ(c.calls, 1u);
    EXPECT_EQ(c.ctx, cimom.context().getEnc());
    EXPECT_TRUE(c.outGiven);
    EXPECT_EQ(c.userType, CMPI_string);
    EXPECT_TRUE(logLines().empty()) << describe(logLines());
}

// What the in-memory CIMOM cannot answer: a level marked bad is no level, and a broker that
// cannot make the arguments is not asked; both are refused after their own line.
TEST_F(Privilege, BadAnswerAndUnmadeArgumentsAreRefused) {
    const struct {
        const char* what;
        bool markBad;
        bool failNewArgs;
        unsigned calls;
        std::string caught;
    } cases[] = {
        {"a good uint16 5 marked bad", true, false, 1, caughtLog(13, "(no message)")},
        {"newArgs fails", false, true, 0, caughtLog(1, "no memory for arguments")},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        clearLog();
        Cimom cimom;
        principal(cimom, "alice");
        answer(cimom, CmpiData(CMPIUint16(5)));
        CLevelBroker c(cimom);
        c.markBad = tc.markBad;
        c.failNewArgs = tc.failNewArgs;
        Outcome o = run(cimom, &c.broker(), nullptr, nullptr);
        ASSERT_TRUE(o.threwStatus);
        EXPECT_EQ(o.rc, CMPI_RC_ERR_ACCESS_DENIED);
        EXPECT_EQ(o.msg, kNotAdmin);
        EXPECT_EQ(c.calls, tc.calls);
        const auto lines = logLines();
        ASSERT_EQ(lines.size(), 2u) << describe(lines);
        EXPECT_EQ(lines[0].priority, LOG_ERR);
        EXPECT_EQ(lines[0].text, tc.caught);
        EXPECT_EQ(lines[1].text, notAdminLog("alice", 3));
    }
}

// Outside text must never become a syslog format: a user name or a status message holding
// conversions is logged as it stands.
TEST_F(Privilege, OutsideTextIsLoggedLiterally) {
    // If this were used as a format, %n would write through an argument that was never passed.
    const std::string user = "%s%n%x'%d";
    const std::string msg = "bad %s %n %p";
    Cimom cimom;
    principal(cimom, user.c_str());
    // A failing service puts both outside texts to the test in one call: the message in the error
    // line, the user name in the info line.
    refuseWith(cimom, CmpiStatus(CMPI_RC_ERR_FAILED, msg.c_str()));
    Outcome o = run(cimom, &cimom.broker(), nullptr, nullptr);
    ASSERT_TRUE(o.threwStatus);
    EXPECT_EQ(o.msg, kNotAdmin);
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u) << describe(lines);
    EXPECT_EQ(lines[0].text, caughtLog(1, msg));
    EXPECT_EQ(lines[1].text, notAdminLog(user, 3));

    clearLog();
    // Registers the same method again, now with an answer. The single line with level 4 expected
    // below shows that this handler has replaced the refusing one.
    answer(cimom, CmpiData(CMPIUint16(4)));
    run(cimom, &cimom.broker(), nullptr, nullptr);
    lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << describe(lines);
    EXPECT_EQ(lines[0].text, notAdminLog(user, 4));
}

// No C++ exception crosses a C broker: one thrown by the service reaches the check as a failed
// call (rc 1 with its text), which is logged and refused.
TEST_F(Privilege, ExceptionOfTheServiceIsAFailedCall) {
    Cimom cimom;
    principal(cimom, "alice");
    cimom.onMethod(kAuthNs, kAuthClass, kAuthMethod,
                   [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) -> CmpiData {
                       throw std::runtime_error("out of cheese");
                   });
    Outcome o = run(cimom, &cimom.broker(), nullptr, nullptr);
    ASSERT_TRUE(o.threwStatus);
    EXPECT_EQ(o.rc, CMPI_RC_ERR_ACCESS_DENIED);
    EXPECT_EQ(o.msg, kNotAdmin);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u) << describe(lines);
    EXPECT_EQ(lines[0].text, caughtLog(1, "out of cheese"));
    EXPECT_EQ(lines[1].text, notAdminLog("alice", 3));
}

// Many users at once, each in a context of its own: every caller gets the answer for its own
// user, including one held inside the service while all the others run.
TEST_F(Privilege, ConcurrentCallersEachGetTheirOwnAnswer) {
    const int n = 16;
    Cimom cimom;
    // user<i> has level 5 for even i, level 100 + i otherwise; anyone else has level 0.
    std::map<std::string, CMPIUint16> levels;
    for (int i = 0; i < n; ++i) {
        // Each refused user gets a level of its own, such as 101 for user1 and 115 for user15, so
        // an answer given to the wrong caller shows in the log.
        levels["user" + std::to_string(i)] = static_cast<CMPIUint16>(i % 2 == 0 ? 5 : 100 + i);
    }
    // Many threads read the map without a lock, so it must not change until the last join. That is
    // also why find is used: operator[] would insert an unknown user.
    cimom.onMethod(kAuthNs, kAuthClass, kAuthMethod,
                   [&levels](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       CmpiString u = in.getArg("User");
                       auto found = levels.find(u.charPtr() ? u.charPtr() : "");
                       return CmpiData(found == levels.end() ? CMPIUint16(0) : found->second);
                   });
    std::vector<CmpiContext*> contexts;
    for (int i = 0; i < n; ++i) {
        CmpiContext& ctx = cimom.newContext();
        cimom.setEntry(ctx, "CMPIPrincipal", CmpiData(("user" + std::to_string(i)).c_str()));
        contexts.push_back(&ctx);
    }
    // Sized before any thread starts, and each thread writes only its own element, so no lock is
    // needed. -1 would mean that a call left no result.
    std::vector<int> result(n, -1);  // 0 granted, else the rc thrown
    std::vector<std::string> message(n);
    auto check = [&](int i) {
        try {
            Nuvik::ValidatePrivilege(*contexts[i], &cimom.broker(), nullptr, nullptr);
            result[i] = 0;
        } catch (CmpiStatus& st) {
            result[i] = static_cast<int>(st.rc());
            message[i] = st.msg() ? st.msg() : "";
        }
    };

    // Set before any call is made; user1's thread is the only one running until it has arrived, so
    // it is the one held.
    auto hold = cimom.hold(Match::on(Op::InvokeMethod));
    // User 1 is a refused user, so its late answer can also be checked by its message and its log
    // line with level 101.
    std::thread held(check, 1);
    hold->waitArrived();
    std::vector<std::thread> others;
    for (int i = 0; i < n; ++i) {
        if (i != 1) {
            others.emplace_back(check, i);
        }
    }
    // Joined before the release on purpose: if the check kept callers waiting for one another
    // during the service call, these joins would never return.
    for (auto& t : others) {
        t.join();
    }
    hold->release();
    held.join();

    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("user" + std::to_string(i));
        if (i % 2 == 0) {
            EXPECT_EQ(result[i], 0);
        } else {
            EXPECT_EQ(result[i], CMPI_RC_ERR_ACCESS_DENIED);
            EXPECT_EQ(message[i], kNotAdmin);
        }
    }
    // One info line per refused user, with that user's own level.
    auto lines = logLines();
    // Granted users log nothing and refused users log one line each, so 16 users give 8 lines.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(n / 2)) << describe(lines);
    for (int i = 1; i < n; i += 2) {
        const std::string want = notAdminLog("user" + std::to_string(i), 100 + i);
        int found = 0;
        for (const auto& l : lines) {
            // The order of lines from different threads is not fixed, so matches are counted over
            // the whole log instead of compared by index.
            found += l.text == want && l.priority == LOG_INFO;
        }
        EXPECT_EQ(found, 1) << want;
    }
    // One service call per user: no caller may be served with an answer fetched for another.
    EXPECT_EQ(cimom.count(Op::InvokeMethod), static_cast<std::size_t>(n));
}

}  // namespace
