// The privilege check as built against the published CMPI C++ binding, in process: the binding's
// implementation (CmpiImpl.cpp) is compiled into this program, as into every provider, and a
// small broker of C function tables stands for the CIMOM. The binding's own
// CmpiBroker::invokeMethod is a stub that always throws rc 7; the check must ask the C broker
// instead, and read only a non-null CMPI_uint16 as a level (CMPI_char16 is the same C type).
#include <gtest/gtest.h>

#include <syslog.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cmpi/CmpiBaseMI.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiProviderBase.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/cmpidt.h>
#include <cmpi/cmpift.h>

#include <tarviksmash/PrivilegeValidation.h>

#include <tarviksmash-testkit/SystemCapture.h>

#include "PrivilegeMessages.h"

using namespace TestSupport;

namespace {

// ---- the test broker: C objects whose handle points at their state, all owned by the broker

struct Arg {
    CMPIType type;
    std::string text;  // of a string or chars value
};

struct Call {
    const CMPIContext* ctx = nullptr;
    std::string ns;
    std::string cls;
    std::map<std::string, Arg> keys;
    std::string method;
    std::map<std::string, Arg> in;
    bool outGiven = false;
};

// What the authorization service does.
struct Reply {
    CMPIrc rc = CMPI_RC_OK;
    const char* msg = nullptr;  // of a failed call; null: no message
    CMPIType type = CMPI_uint16;
    CMPIValueState state = CMPI_goodValue;
    CMPIUint16 value = 0;
};

class TestBroker;
TestBroker* g_current = nullptr;

struct StringState {
    std::string text;
};
struct PathState {
    std::string ns;
    std::string cls;
    std::map<std::string, Arg> keys;
};
struct ArgsState {
    std::map<std::string, Arg> args;
};

class TestBroker {
  public:
    TestBroker() {
        bft_.brokerVersion = CMPICurrentVersion;
        bft_.brokerName = "tarviksmash test broker";
        bft_.invokeMethod = &invokeMethod;
        eft_.ftVersion = CMPICurrentVersion;
        eft_.newObjectPath = &newObjectPath;
        eft_.newArgs = &newArgs;
        eft_.newString = &newString;
        broker_.hdl = this;
        broker_.bft = &bft_;
        broker_.eft = &eft_;
        stringFt_.getCharPtr = &getCharPtr;
        pathFt_.addKey = &addKey;
        argsFt_.addArg = &addArg;
        contextFt_.getEntry = &getEntry;
        context_.hdl = this;
        context_.ft = &contextFt_;
        g_current = this;
    }
    ~TestBroker() { g_current = nullptr; }
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    CMPIBroker* broker() { return &broker_; }
    CMPIContext* context() { return &context_; }

    // The context entry CMPIPrincipal: a string, a string whose text is null, or absent.
    void setPrincipal(const char* user) {
        principalSet_ = true;
        principal_ = user ? makeString(user) : nullptr;
    }
    Reply reply;
    CMPIrc failNewArgs = CMPI_RC_OK;
    std::vector<Call> calls;

  private:
    static TestBroker& of(const void* hdl) {
        return *static_cast<TestBroker*>(const_cast<void*>(hdl));
    }

    CMPIString* makeString(const char* text) {
        auto state = std::make_unique<StringState>();
        state->text = text;
        auto s = std::make_unique<CMPIString>();
        // The binding reads a string's text straight from its handle (CMGetCharPtr).
        s->hdl = const_cast<char*>(state->text.c_str());
        s->ft = &stringFt_;
        CMPIString* raw = s.get();
        strings_.push_back(std::move(state));
        stringObjects_.push_back(std::move(s));
        return raw;
    }
    static Arg argOf(const CMPIValue* value, CMPIType type) {
        Arg a{type, ""};
        if (type == CMPI_string && value->string) {
            a.text = static_cast<const char*>(value->string->hdl);
        } else if (type == CMPI_chars) {
            // The binding's setKey hands chars over as the text itself.
            a.text = reinterpret_cast<const char*>(value);
        }
        return a;
    }

    static const char* getCharPtr(const CMPIString* s, CMPIStatus* rc) {
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        return static_cast<const char*>(s->hdl);
    }
    static CMPIString* newString(const CMPIBroker* mb, const char* text, CMPIStatus* rc) {
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        return of(mb->hdl).makeString(text ? text : "");
    }
    static CMPIObjectPath* newObjectPath(const CMPIBroker* mb, const char* ns, const char* cls,
                                         CMPIStatus* rc) {
        TestBroker& b = of(mb->hdl);
        auto state = std::make_unique<PathState>();
        state->ns = ns ? ns : "";
        state->cls = cls ? cls : "";
        auto op = std::make_unique<CMPIObjectPath>();
        op->hdl = state.get();
        op->ft = &b.pathFt_;
        CMPIObjectPath* raw = op.get();
        b.paths_.push_back(std::move(state));
        b.pathObjects_.push_back(std::move(op));
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        return raw;
    }
    static CMPIStatus addKey(CMPIObjectPath* op, const char* name, const CMPIValue* value,
                             CMPIType type) {
        static_cast<PathState*>(op->hdl)->keys[name] = argOf(value, type);
        return {CMPI_RC_OK, nullptr};
    }
    static CMPIArgs* newArgs(const CMPIBroker* mb, CMPIStatus* rc) {
        TestBroker& b = of(mb->hdl);
        if (b.failNewArgs != CMPI_RC_OK) {
            if (rc)
                *rc = {b.failNewArgs, b.makeString("no memory for arguments")};
            return nullptr;
        }
        auto state = std::make_unique<ArgsState>();
        auto as = std::make_unique<CMPIArgs>();
        as->hdl = state.get();
        as->ft = &b.argsFt_;
        CMPIArgs* raw = as.get();
        b.args_.push_back(std::move(state));
        b.argsObjects_.push_back(std::move(as));
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        return raw;
    }
    static CMPIStatus addArg(const CMPIArgs* as, const char* name, const CMPIValue* value,
                             CMPIType type) {
        static_cast<ArgsState*>(as->hdl)->args[name] = argOf(value, type);
        return {CMPI_RC_OK, nullptr};
    }
    static CMPIData getEntry(const CMPIContext* ctx, const char* name, CMPIStatus* rc) {
        TestBroker& b = of(ctx->hdl);
        CMPIData d{};
        if (std::string(name) != "CMPIPrincipal" || !b.principalSet_) {
            d.type = CMPI_null;
            d.state = CMPI_nullValue;
            if (rc)
                *rc = {CMPI_RC_ERR_NO_SUCH_PROPERTY, nullptr};
            return d;
        }
        d.type = CMPI_string;
        d.state = CMPI_goodValue;
        d.value.string = b.principal_;
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        return d;
    }
    static CMPIData invokeMethod(const CMPIBroker* mb, const CMPIContext* ctx,
                                 const CMPIObjectPath* op, const char* method, const CMPIArgs* in,
                                 CMPIArgs* out, CMPIStatus* rc) {
        TestBroker& b = of(mb->hdl);
        Call call;
        call.ctx = ctx;
        const PathState& path = *static_cast<PathState*>(op->hdl);
        call.ns = path.ns;
        call.cls = path.cls;
        call.keys = path.keys;
        call.method = method;
        call.in = static_cast<ArgsState*>(in->hdl)->args;
        call.outGiven = out != nullptr;
        b.calls.push_back(call);

        CMPIData d{};
        const Reply& r = b.reply;
        if (r.rc != CMPI_RC_OK) {
            *rc = {r.rc, r.msg ? b.makeString(r.msg) : nullptr};
            d.type = CMPI_null;
            d.state = CMPI_nullValue;
            return d;
        }
        *rc = {CMPI_RC_OK, nullptr};
        d.type = r.type;
        d.state = r.state;
        // The same bits under every 16-bit type: only the type may tell them apart.
        d.value.uint16 = r.value;
        return d;
    }

    CMPIBrokerFT bft_{};
    CMPIBrokerEncFT eft_{};
    CMPIBroker broker_{};
    CMPIStringFT stringFt_{};
    CMPIObjectPathFT pathFt_{};
    CMPIArgsFT argsFt_{};
    CMPIContextFT contextFt_{};
    CMPIContext context_{};
    bool principalSet_ = false;
    CMPIString* principal_ = nullptr;
    std::vector<std::unique_ptr<StringState>> strings_;
    std::vector<std::unique_ptr<CMPIString>> stringObjects_;
    std::vector<std::unique_ptr<PathState>> paths_;
    std::vector<std::unique_ptr<CMPIObjectPath>> pathObjects_;
    std::vector<std::unique_ptr<ArgsState>> args_;
    std::vector<std::unique_ptr<CMPIArgs>> argsObjects_;
};

// ---- running the check as a provider does

struct Outcome {
    bool returned = false;
    int rc = -1;
    std::string msg;
};

// The binding's classes make their C objects through the provider's broker, which the binding
// learns when the provider is set up (CmpiBaseMI::setProviderBase).
Outcome run(TestBroker& tb, bool nullBroker = false) {
    CmpiBroker broker(tb.broker());
    CmpiContext ctx(tb.context());
    CmpiProviderBase base;
    CmpiBaseMI mi(broker, ctx);
    mi.setProviderBase(&base);
    Outcome o;
    try {
        Nuvik::ValidatePrivilege(ctx, nullBroker ? nullptr : &broker, nullptr, nullptr);
        o.returned = true;
    } catch (CmpiStatus& st) {
        o.rc = static_cast<int>(st.rc());
        o.msg = st.msg() ? st.msg() : "";
    }
    return o;
}

std::string describe(const std::vector<TarvikTestKit::LogLine>& lines) {
    std::ostringstream out;
    for (const auto& l : lines)
        out << "\n  [" << l.priority << "] " << l.text;
    return out.str();
}

void expectLog(const std::vector<std::pair<int, std::string>>& expected) {
    auto lines = TarvikTestKit::logLines();
    ASSERT_EQ(lines.size(), expected.size()) << describe(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, expected[i].first) << describe(lines);
        EXPECT_EQ(lines[i].text, expected[i].second);
    }
}

class PrivilegeOnPublishedBinding : public ::testing::Test {
  protected:
    void SetUp() override { TarvikTestKit::resetSystem(); }
};

// Every answer of the service: only a good CMPI_uint16 of 5 grants; any other answer is refused,
// and an answer that carries no level is logged as a failed call (rc 13, no message) first.
TEST_F(PrivilegeOnPublishedBinding, OnlyAGoodUint16OfFiveGrants) {
    struct Case {
        const char* name;
        Reply reply;
        bool granted;
        int loggedRc;  // -1: no line about a failed call
        const char* loggedMsg;
        int level;  // in the refusal's line
    };
    const Case cases[] = {
        {"uint16 5", {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_goodValue, 5}, true, -1, "", 0},
        {"uint16 3", {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_goodValue, 3}, false, -1, "", 3},
        {"uint16 0", {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_goodValue, 0}, false, -1, "", 0},
        {"uint16 65535",
         {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_goodValue, 65535},
         false,
         -1,
         "",
         65535},
        {"char16 5",
         {CMPI_RC_OK, nullptr, CMPI_char16, CMPI_goodValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"sint16 5",
         {CMPI_RC_OK, nullptr, CMPI_sint16, CMPI_goodValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"uint32 5",
         {CMPI_RC_OK, nullptr, CMPI_uint32, CMPI_goodValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"CIM NULL uint16 holding 5",
         {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_nullValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"bad uint16 holding 5",
         {CMPI_RC_OK, nullptr, CMPI_uint16, CMPI_badValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"untyped null",
         {CMPI_RC_OK, nullptr, CMPI_null, CMPI_nullValue, 5},
         false,
         13,
         "(no message)",
         3},
        {"failed call with a message",
         {CMPI_RC_ERR_NOT_FOUND, "Class not found", CMPI_uint16, CMPI_goodValue, 5},
         false,
         6,
         "Class not found",
         3},
        {"failed call, rc 7 with a message",
         {CMPI_RC_ERR_NOT_SUPPORTED, "%s%n", CMPI_uint16, CMPI_goodValue, 5},
         false,
         7,
         "%s%n",
         3},
        {"failed call without a message",
         {CMPI_RC_ERR_FAILED, nullptr, CMPI_uint16, CMPI_goodValue, 5},
         false,
         1,
         "(no message)",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarvikTestKit::clearLog();
        TestBroker tb;
        tb.setPrincipal("alice");
        tb.reply = c.reply;
        Outcome o = run(tb);
        EXPECT_EQ(tb.calls.size(), 1u);
        if (c.granted) {
            EXPECT_TRUE(o.returned) << o.rc << " " << o.msg;
            expectLog({});
            continue;
        }
        EXPECT_FALSE(o.returned);
        EXPECT_EQ(o.rc, CMPI_RC_ERR_ACCESS_DENIED);
        EXPECT_EQ(o.msg, kNotAdmin);
        std::vector<std::pair<int, std::string>> log;
        if (c.loggedRc >= 0)
            log.push_back({LOG_ERR, caughtLog(c.loggedRc, c.loggedMsg)});
        log.push_back({LOG_INFO, notAdminLog("alice", c.level)});
        expectLog(log);
    }
}

// The up-call: the context given to the check, the service's path with its key, the method, the
// user as a string argument, and a container for the output arguments.
TEST_F(PrivilegeOnPublishedBinding, AsksTheCBrokerWithThePathAndTheUser) {
    TestBroker tb;
    tb.setPrincipal("admin%s");
    tb.reply.value = 5;
    Outcome o = run(tb);
    EXPECT_TRUE(o.returned);
    ASSERT_EQ(tb.calls.size(), 1u);
    const Call& call = tb.calls[0];
    EXPECT_EQ(call.ctx, tb.context());
    EXPECT_EQ(call.ns, kAuthNs);
    EXPECT_EQ(call.cls, kAuthClass);
    ASSERT_EQ(call.keys.size(), 1u);
    ASSERT_EQ(call.keys.count("Name"), 1u);
    EXPECT_EQ(call.keys.at("Name").type, CMPI_chars);
    EXPECT_EQ(call.keys.at("Name").text, "Holvek:UserAuthorizationService");
    EXPECT_EQ(call.method, kAuthMethod);
    ASSERT_EQ(call.in.size(), 1u);
    ASSERT_EQ(call.in.count("User"), 1u);
    EXPECT_EQ(call.in.at("User").type, CMPI_string);
    EXPECT_EQ(call.in.at("User").text, "admin%s");
    EXPECT_TRUE(call.outGiven);
}

// No user, no broker, and a broker that cannot make the arguments: refused without asking, each
// with its own line.
TEST_F(PrivilegeOnPublishedBinding, RefusesWhatCannotAsk) {
    {
        SCOPED_TRACE("principal with a null text");
        TarvikTestKit::clearLog();
        TestBroker tb;
        tb.setPrincipal(nullptr);
        Outcome o = run(tb);
        EXPECT_FALSE(o.returned);
        EXPECT_EQ(o.rc, CMPI_RC_ERR_ACCESS_DENIED);
        EXPECT_EQ(o.msg, kNoPrincipal);
        EXPECT_TRUE(tb.calls.empty());
        expectLog({{LOG_ERR, kNoPrincipalLog}});
    }
    {
        SCOPED_TRACE("empty principal");
        TarvikTestKit::clearLog();
        TestBroker tb;
        tb.setPrincipal("");
        Outcome o = run(tb);
        EXPECT_EQ(o.msg, kNoPrincipal);
        EXPECT_TRUE(tb.calls.empty());
        expectLog({{LOG_ERR, kNoPrincipalLog}});
    }
    {
        SCOPED_TRACE("null broker");
        TarvikTestKit::clearLog();
        TestBroker tb;
        tb.setPrincipal("alice");
        tb.reply.value = 5;
        Outcome o = run(tb, true);
        EXPECT_EQ(o.rc, CMPI_RC_ERR_ACCESS_DENIED);
        EXPECT_EQ(o.msg, kNotAdmin);
        EXPECT_TRUE(tb.calls.empty());
        expectLog({{LOG_ERR, caughtLog(CMPI_RC_ERR_FAILED, "no broker")},
                   {LOG_INFO, notAdminLog("alice", 3)}});
    }
    {
        SCOPED_TRACE("the broker cannot make the arguments");
        TarvikTestKit::clearLog();
        TestBroker tb;
        tb.setPrincipal("alice");
        tb.reply.value = 5;
        tb.failNewArgs = CMPI_RC_ERR_FAILED;
        Outcome o = run(tb);
        EXPECT_EQ(o.msg, kNotAdmin);
        EXPECT_TRUE(tb.calls.empty());
        expectLog({{LOG_ERR, caughtLog(CMPI_RC_ERR_FAILED, "no memory for arguments")},
                   {LOG_INFO, notAdminLog("alice", 3)}});
    }
}

// A failed read of the entry is the caller's to handle: it passes through, nothing is logged.
TEST_F(PrivilegeOnPublishedBinding, AFailedEntryReadPassesThrough) {
    TestBroker tb;
    Outcome o = run(tb);
    EXPECT_FALSE(o.returned);
    EXPECT_EQ(o.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    EXPECT_TRUE(tb.calls.empty());
    expectLog({});
}

}  // namespace
