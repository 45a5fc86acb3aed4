// Unit test of the fan provider against the test kit's in-memory CIMOM: the configured SMASH
// namespace, the paths of the physical packages, and the privilege check of an administrative
// operation with the authorization service answering.
//
// libtarviksmash reads the configuration once per process and keeps it: a scenario that depends
// on the configuration runs in a fresh process of its own (<tarviksmash-testkit/FreshProcess.h>),
// or the first such test would decide the namespace for all the others.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <syslog.h>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/SystemCapture.h>

#include "FanProvider.h"

namespace {

using FanProvider::Fan;
using TarvikTestKit::Cimom;

std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "(null)";
}

std::string key(const CmpiObjectPath& path, const char* name) {
    CmpiString value = path.getKey(name);
    return text(value);
}

TARVIK_TEST_IN_FRESH_PROCESS(FanProvider, PhysicalPathsAreInTheConfiguredNamespace) {
    Cimom cimom;
    cimom.add("root/config", "Tarvik_Config")
        .set("Namespace", CmpiData("root/fan-test"))
        .set("InteropNamespace", CmpiData("root/fan-interop"))
        .set("StageNamespace", CmpiData("root/fan-stage"));
    // Entity 56 has no class: it is left out.
    const std::vector<Fan> fans = {{29, 1}, {56, 1}, {30, 12}};
    std::vector<CmpiObjectPath> paths =
        FanProvider::physicalPaths(cimom.broker(), cimom.context(), fans);

    struct Expected {
        const char* tag;
    };
    const Expected expected[] = {{"29.1"}, {"30.12"}};
    ASSERT_EQ(paths.size(), sizeof expected / sizeof expected[0]);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(expected[i].tag);
        EXPECT_EQ(text(paths[i].getNameSpace()), "root/fan-test");
        EXPECT_EQ(text(paths[i].getClassName()), "Tarvik_PhysicalPackage");
        EXPECT_EQ(paths[i].getKeyCount(), 2u);
        EXPECT_EQ(key(paths[i], "CreationClassName"), "Tarvik_PhysicalPackage");
        EXPECT_EQ(key(paths[i], "Tag"), expected[i].tag);
    }
    EXPECT_EQ(cimom.count(TarvikTestKit::Op::EnumInstances, "Tarvik_Config"), 1u);
}

// Each configuration in a process of its own: in one process the first would stay in force.
TEST(FanProvider, PathsFollowEachConfiguration) {
    struct Case {
        const char* what;
        const char* configured;  // "Namespace" of "Tarvik_Config"; null: no instance
        const char* expected;
    };
    const Case cases[] = {
        {"configured", "root/fan-a", "root/fan-a"},
        {"configured otherwise", "root/fan-b", "root/fan-b"},
        // Without a configuration the library waits for it (three reads, two pauses, both
        // captured by the test kit) and then takes its default.
        {"not configured", nullptr, "root/cimv2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TarvikTestKit::expectInFreshProcess([&c] {
            Cimom cimom;
            if (c.configured) {
                cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData(c.configured));
            }
            std::vector<CmpiObjectPath> paths =
                FanProvider::physicalPaths(cimom.broker(), cimom.context(), {{29, 1}});
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_EQ(text(paths[0].getNameSpace()), c.expected);
            EXPECT_EQ(TarvikTestKit::sleeps().size(), c.configured ? 0u : 2u);
        });
    }
}

// Who may reset a fan: the authorization service's answer for the principal decides.
TEST(FanProvider, OnlyAnAdministratorResetsAFan) {
    struct Case {
        const char* what;
        const char* principal;  // the "CMPIPrincipal" entry
        unsigned level;         // what CheckPermissions answers
        bool allowed;
        int logPriority;  // the line the refusal logs; -1: none
        const char* logLine;
    };
    const Case cases[] = {
        {"administrator", "admin", 5, true, -1, ""},
        {"operator", "oper", 3, false, LOG_INFO,
         "ValidatePrivilege: failed, user 'oper' does not have administrative privilege. "
         "userPermission=3"},
        {"empty principal", "", 5, false, LOG_ERR,
         "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cimom cimom;
        TarvikTestKit::resetSystem();
        std::string askedFor = "(not asked)";
        const unsigned level = c.level;
        cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                       [&askedFor, level](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                           CmpiString user = in.getArg("User");
                           askedFor = text(user);
                           return CmpiData(static_cast<CMPIUint16>(level));
                       });
        cimom.setEntry("CMPIPrincipal", CmpiData(c.principal));
        const unsigned before = FanProvider::resetsDone();
        bool refused = false;
        try {
            EXPECT_EQ(FanProvider::resetFan(cimom.broker(), cimom.context(), Fan{29, 1}), 0u);
        } catch (CmpiStatus& st) {
            refused = true;
            EXPECT_EQ(st.rc(), CMPI_RC_ERR_ACCESS_DENIED);
        }
        EXPECT_EQ(refused, !c.allowed);
        EXPECT_EQ(FanProvider::resetsDone() - before, c.allowed ? 1u : 0u);
        // An empty principal is refused before the service is asked.
        EXPECT_EQ(askedFor, *c.principal ? c.principal : "(not asked)");

        std::vector<TarvikTestKit::LogLine> lines = TarvikTestKit::logLines();
        if (c.logPriority < 0) {
            EXPECT_EQ(lines.size(), 0u);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].priority, c.logPriority);
            EXPECT_EQ(lines[0].text, c.logLine);
        }
    }
}

}  // namespace
