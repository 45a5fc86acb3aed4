// SMASH naming: the name functions, the namespace functions and the computer system and
// Base Server profile paths, with the base library's stand-in and the in-memory CIMOM.
//
// The process-wide configuration is created by the first configuration call of a process and
// never reset. Tests in this process therefore all serve the same configuration (configure()),
// and the scenarios that depend on being first, or on other content, run in a process of their
// own (inFreshProcess).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tarvik/TarvikStandIn.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>

#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>

using namespace Kit;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

const char* const kConfigNS = "root/config";

// The configuration every test of this process serves.
const char* const kSmashNS = "root/smash";
const char* const kInteropNS = "root/interop-cfg";
const char* const kStageNS = "root/stage";
const char* const kHalNS = "root/hal";
const char* const kIpmiNS = "root/ipmi";

void configureNamespaces(Cimom& cimom) {
    cimom.add(kConfigNS, "Tarvik_Config")
        .set("Namespace", CmpiData(kSmashNS))
        .set("InteropNamespace", CmpiData(kInteropNS))
        .set("StageNamespace", CmpiData(kStageNS));
}

void configureAggregate(Cimom& cimom, const char* name, const char* ns, CMPIUint16 priority) {
    cimom.add(kConfigNS, "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData(name))
        .set("NameSpace", CmpiData(ns))
        .set("Priority", CmpiData(priority));
}

void configure(Cimom& cimom) {
    configureNamespaces(cimom);
    configureAggregate(cimom, "hal", kHalNS, 1);
    configureAggregate(cimom, "ipmi", kIpmiNS, 2);
}

std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "<null>";
}

// The keys of a path in their order, each checked to be a string value.
Keys keysOf(const CmpiObjectPath& path) {
    Keys keys;
    for (unsigned i = 0; i < path.getKeyCount(); ++i) {
        CmpiString name;
        CmpiData value = path.getKey(static_cast<int>(i), &name);
        EXPECT_EQ(Kit::typeOf(value), Kit::Type::String) << "key " << text(name);
        CmpiString s = value;
        keys.emplace_back(text(name), text(s));
    }
    return keys;
}

void expectPath(const CmpiObjectPath& path, const std::string& ns, const std::string& cls,
                const Keys& keys) {
    EXPECT_EQ(text(path.getNameSpace()), ns);
    EXPECT_EQ(text(path.getClassName()), cls);
    EXPECT_EQ(path.getHostname().charPtr(), nullptr);
    EXPECT_EQ(keysOf(path), keys);
}

// Runs body in a new process of this test program, so that it makes the first configuration
// call of that process. Fails when body records a failure or does not return.
void inFreshProcess(const std::function<void()>& body) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

class Naming : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSystem();
        TarvikStandIn::reset();
        configure(m_cimom);
    }
    void TearDown() override { TarvikStandIn::reset(); }

    const CmpiBroker& broker() { return m_cimom.broker(); }
    const CmpiContext& ctx() { return m_cimom.context(); }

    Cimom m_cimom;
};

// Texts an argument or a base library value may hold, handed on unchanged.
const char* const kUnusual[] = {"",        " ",       "  padded  ", "quote\"d",
                                "o'brien", "a=b,c:d", "root/cimv2"};

// ---- Name functions

TEST_F(Naming, SystemCreationClassNameFollowsTheBaseLibrary) {
    EXPECT_EQ(TarvikSmash::getSystemCreationClassName(), "Tarvik_ComputerSystem");
    for (const char* cls : kUnusual) {
        SCOPED_TRACE(std::string("class '") + cls + "'");
        TarvikStandIn::setComputerSystemClassName(cls);
        EXPECT_EQ(TarvikSmash::getSystemCreationClassName(), cls);
    }
    EXPECT_EQ(TarvikStandIn::calls().className, 1u + std::size(kUnusual));
}

TEST_F(Naming, SystemNameUsesTheMutableBrokerOverloadWithTheCallersArguments) {
    CmpiBroker* b = &m_cimom.broker();
    CmpiContext& c = m_cimom.newContext();
    for (const char* name : kUnusual) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        TarvikStandIn::setComputerSystemName(name);
        const auto before = TarvikStandIn::calls();
        EXPECT_EQ(TarvikSmash::getSystemName(c, b), name);
        const auto after = TarvikStandIn::calls();
        EXPECT_EQ(after.nameMutableBroker, before.nameMutableBroker + 1);
        EXPECT_EQ(after.nameConstBroker, before.nameConstBroker);
        EXPECT_EQ(after.lastBroker, b);
        EXPECT_EQ(after.lastContext, &c);
    }
    // Even a null broker is the caller's to give: it is passed on as it is.
    TarvikSmash::getSystemName(c, nullptr);
    EXPECT_EQ(TarvikStandIn::calls().lastBroker, nullptr);
}

TEST_F(Naming, RegisteredBaseServerProfileClassName) {
    EXPECT_EQ(TarvikSmash::getRegisteredBaseServerProfileClassName(),
              "Tarvik_RegisteredBaseServerProfile");
    EXPECT_EQ(text(TarvikSmash::getBaseServerProfilePath("root/interop").getClassName()),
              TarvikSmash::getRegisteredBaseServerProfileClassName());
}

TEST_F(Naming, BaseServerProfileInstanceIDIsMadeFromBaseServerProfile) {
    const struct {
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"Tarvik:", "Tarvik:baseServerProfile"},
        {"", "baseServerProfile"},
        {"Other 'x' ", "Other 'x' baseServerProfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("prefix '") + c.prefix + "'");
        TarvikStandIn::reset();
        TarvikStandIn::setInstanceIDPrefix(c.prefix);
        EXPECT_EQ(TarvikSmash::getBaseServerProfileInstanceID(), c.expected);
        EXPECT_EQ(TarvikStandIn::calls().makeInstanceID, 1u);
        EXPECT_EQ(TarvikStandIn::calls().lastInstanceIDArgument, "baseServerProfile");
    }
}

// ---- Namespace functions (the configuration of this process: configure())

TEST_F(Naming, NamespaceFunctionsReturnWhatTheConfigurationServes) {
    EXPECT_EQ(TarvikSmash::getSmashNamespaceName(broker(), ctx()), kSmashNS);
    EXPECT_EQ(TarvikSmash::getHalNamespaceName(broker(), ctx()), kHalNS);
    EXPECT_EQ(TarvikSmash::getIpmiNamespaceName(broker(), ctx()), kIpmiNS);
    EXPECT_EQ(TarvikSmash::getCompositeNamespaceName(broker(), ctx()), kStageNS);
    EXPECT_EQ(TarvikSmash::getCompositeNamespaceName(broker(), ctx()),
              TarvikSmashConfig::getSmashStageNs(broker(), ctx()));
    EXPECT_EQ(TarvikSmash::getSmashNamespaceName(broker(), ctx()),
              TarvikSmashConfig::getSmashNs(broker(), ctx()));
    // The naming functions never ask the base library.
    const auto calls = TarvikStandIn::calls();
    EXPECT_EQ(calls.className + calls.nameConstBroker + calls.nameMutableBroker, 0u);
}

// ---- Paths

TEST_F(Naming, BaseServerProfilePathUsesTheNamespaceArgumentUnchanged) {
    for (const char* ns : kUnusual) {
        SCOPED_TRACE(std::string("namespace '") + ns + "'");
        m_cimom.clearCalls();
        TarvikStandIn::reset();
        CmpiObjectPath path = TarvikSmash::getBaseServerProfilePath(ns);
        expectPath(path, ns, "Tarvik_RegisteredBaseServerProfile",
                   {{"InstanceID", "Tarvik:baseServerProfile"}});
        EXPECT_EQ(TarvikStandIn::calls().lastInstanceIDArgument, "baseServerProfile");
        EXPECT_TRUE(m_cimom.calls().empty());  // the configuration is not consulted
    }
    TarvikStandIn::setInstanceIDPrefix("X-");
    expectPath(TarvikSmash::getBaseServerProfilePath("root/interop"), "root/interop",
               "Tarvik_RegisteredBaseServerProfile", {{"InstanceID", "X-baseServerProfile"}});
}

TEST_F(Naming, ComputerSystemPathHasTheSmashNamespaceAndTwoKeysInOrder) {
    for (const char* name : kUnusual) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        TarvikStandIn::setComputerSystemName(name);
        expectPath(TarvikSmash::getComputerSystemObjectPath(broker(), ctx()), kSmashNS,
                   "Tarvik_UnitaryComputerSystem",
                   {{"CreationClassName", "Tarvik_UnitaryComputerSystem"}, {"Name", name}});
    }
}

TEST_F(Naming, ComputerSystemPathUsesTheConstBrokerOverloadWithTheCallersBroker) {
    CmpiContext& c = m_cimom.newContext();
    TarvikSmash::getComputerSystemObjectPath(broker(), c);
    const auto calls = TarvikStandIn::calls();
    EXPECT_EQ(calls.nameConstBroker, 1u);
    EXPECT_EQ(calls.nameMutableBroker, 0u);
    EXPECT_EQ(calls.lastBroker, &broker());
    EXPECT_EQ(calls.lastContext, &c);
}

// The computer system path never takes the base library's class name, while
// getSystemCreationClassName does.
TEST_F(Naming, ComputerSystemPathKeepsItsClassWhateverTheBaseLibrarySays) {
    TarvikStandIn::setComputerSystemClassName("Other_ComputerSystem");
    CmpiObjectPath path = TarvikSmash::getComputerSystemObjectPath(broker(), ctx());
    EXPECT_EQ(TarvikStandIn::calls().className, 0u);
    expectPath(path, kSmashNS, "Tarvik_UnitaryComputerSystem",
               {{"CreationClassName", "Tarvik_UnitaryComputerSystem"}, {"Name", "tarvik-host"}});
    EXPECT_EQ(TarvikSmash::getSystemCreationClassName(), "Other_ComputerSystem");
}

// ---- Scenarios in a process of their own

// Whichever function comes first in a process reads the configuration through the caller's
// broker and returns what it serves.
TEST(NamingFirstCall, ReadsTheConfigurationThroughTheCallersBroker) {
    const struct {
        const char* function;
        std::function<std::string(const CmpiBroker&, const CmpiContext&)> call;
        const char* expected;
    } cases[] = {
        {"getSmashNamespaceName", TarvikSmash::getSmashNamespaceName, kSmashNS},
        {"getHalNamespaceName", TarvikSmash::getHalNamespaceName, kHalNS},
        {"getIpmiNamespaceName", TarvikSmash::getIpmiNamespaceName, kIpmiNS},
        {"getCompositeNamespaceName", TarvikSmash::getCompositeNamespaceName, kStageNS},
        {"getComputerSystemObjectPath",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return text(TarvikSmash::getComputerSystemObjectPath(b, c).getNameSpace());
         },
         kSmashNS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        inFreshProcess([&c] {
            Cimom cimom;
            configure(cimom);
            EXPECT_EQ(c.call(cimom.broker(), cimom.context()), c.expected);
            EXPECT_GE(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
            EXPECT_GE(cimom.count(Op::EnumInstances, "Tarvik_NameSpaceConfig"), 1u);
        });
    }
}

TEST(NamingFirstCall, HalAndIpmiAreEmptyWhenNotConfigured) {
    inFreshProcess([] {
        Cimom cimom;
        configureNamespaces(cimom);
        configureAggregate(cimom, "halx", "root/halx", 1);
        configureAggregate(cimom, "IPMI", "root/IPMI", 2);
        EXPECT_EQ(TarvikSmash::getHalNamespaceName(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(TarvikSmash::getIpmiNamespaceName(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), kSmashNS);
    });
}

// A "Tarvik_Config" created with only "Namespace" set carries the other two as CIM NULL, as in
// a real CIMOM: the SMASH namespace is the one set, the stage namespace empty, no default.
TEST(NamingFirstCall, ConfigWithOnlyTheSmashNamespaceAnswersIt) {
    inFreshProcess([] {
        Cimom cimom;
        cimom.add(kConfigNS, "Tarvik_Config").set("Namespace", CmpiData(kSmashNS));
        EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), kSmashNS);
        EXPECT_EQ(TarvikSmash::getCompositeNamespaceName(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(TarvikSmash::getHalNamespaceName(cimom.broker(), cimom.context()), "");
        EXPECT_EQ(TarvikSmashConfig::getInteropNamespace(cimom.broker(), cimom.context()), "");
    });
}

// The namespace is settled before the computer system's name is asked: while the
// configuration read is held inside the CIMOM, the base library has not been called.
TEST(NamingFirstCall, ComputerSystemPathAsksTheNamespaceBeforeTheName) {
    inFreshProcess([] {
        TarvikStandIn::reset();
        resetSystem();
        Cimom cimom;
        configure(cimom);
        auto hold = cimom.hold(Match::on(Op::EnumInstances, "Tarvik_Config"));
        std::string ns;
        std::thread t([&] {
            ns = text(TarvikSmash::getComputerSystemObjectPath(cimom.broker(), cimom.context())
                          .getNameSpace());
        });
        hold->waitArrived();
        EXPECT_EQ(TarvikStandIn::calls().nameConstBroker, 0u);
        hold->release();
        t.join();
        EXPECT_EQ(ns, kSmashNS);
        EXPECT_EQ(TarvikStandIn::calls().nameConstBroker, 1u);
    });
}

}  // namespace
