// The fan provider's scenarios (tests/provider) in one table: its MI provider
// (tests/cmpi-provider), built with the published binding's CmpiImpl.cpp, hosted in process
// (hosted/test_hosted_fan_provider.cpp) must give these answers and log lines.
#ifndef TARVIKSMASH_TESTS_FAN_PROVIDER_SCENARIOS_H
#define TARVIKSMASH_TESTS_FAN_PROVIDER_SCENARIOS_H

#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmpi/CmpiData.h>
#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace FanScenarios {

// What a scenario asks the provider.
enum class Action {
    Paths,  // the fans' physical package paths (enumInstanceNames of the MI provider)
    Reset,  // reset fan 29.1 (the method "Reset")
};

// What came back, as both drivers report it.
struct Outcome {
    int rc = 0;
    bool hasMessage = false;
    std::string message;
    std::vector<std::string> namespaces;  // of the paths, in order
    std::vector<std::string> tags;        // their "Tag" keys
    std::vector<TarvikTestKit::LogLine> log;
};

struct Scenario {
    const char* what;
    std::function<void(TarvikTestKit::Cimom&)> setUp;
    Action action;
    int rc;
    const char* message;  // null: none
    std::vector<std::string> namespaces;
    std::vector<std::string> tags;
    std::vector<TarvikTestKit::LogLine> log;
};

inline void grant(TarvikTestKit::Cimom& cimom, CMPIUint16 level) {
    cimom.onMethod(
        "root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
        [level](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) { return CmpiData(level); });
}

// What reading a configuration without aggregate namespaces logs.
inline std::vector<TarvikTestKit::LogLine> configRead() {
    return {{LOG_DEBUG, "SmashConfigImpl: readConfig"},
            {LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config"},
            {LOG_WARNING, "Found no instances of Tarvik_NameSpaceConfig in CIMOM"}};
}

inline std::vector<Scenario> scenarios() {
    using TarvikTestKit::Cimom;
    const char* const denied = "No administrative privilege";
    const char* const noPrincipal = "No privilege -- CMPIPrincipal not set in CmpiContext";
    const std::string noPrincipalLog =
        "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext";
    return {
        {"configured namespace",
         [](Cimom& c) {
             c.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/fan-a"));
         },
         Action::Paths,
         0,
         nullptr,
         {"root/fan-a", "root/fan-a"},
         {"29.1", "29.2"},
         configRead()},
        {"configuration with the namespace NULL",
         [](Cimom& c) { c.add("root/config", "Tarvik_Config").setNull("Namespace"); },
         Action::Paths,
         0,
         nullptr,
         {"", ""},
         {"29.1", "29.2"},
         configRead()},
        // The library waits for the configuration (three reads, two pauses that the test kit
        // captures), then takes the defaults.
        {"not configured",
         [](Cimom&) {},
         Action::Paths,
         0,
         nullptr,
         {"root/cimv2", "root/cimv2"},
         {"29.1", "29.2"},
         {{LOG_DEBUG, "SmashConfigImpl: readConfig"},
          {LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config"},
          {LOG_WARNING,
           "interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s"},
          {LOG_WARNING,
           "interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s"},
          {LOG_ERR, "interopServerProvider did not report after 3 tries, using default"},
          {LOG_DEBUG, "m_interopNs not set, using builtin value 'root/interop'"}}},
        {"configuration class missing",
         [](Cimom& c) { c.removeClass("root/config", "Tarvik_Config"); },
         Action::Paths,
         0,
         nullptr,
         {"root/cimv2", "root/cimv2"},
         {"29.1", "29.2"},
         {{LOG_DEBUG, "SmashConfigImpl: readConfig"},
          {LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config"},
          {LOG_WARNING, "Unable to retrieve static configuration data from CIMOM, Class not found"},
          {LOG_DEBUG, "m_interopNs not set, using builtin value 'root/interop'"},
          {LOG_WARNING, "Found no instances of Tarvik_NameSpaceConfig in CIMOM"}}},
        // No provider serves the authorization service's method: sfcb's answer to the
        // up-call, logged, and the caller refused.
        {"no authorization service",
         [](Cimom& c) { c.setEntry("CMPIPrincipal", CmpiData("admin")); },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         denied,
         {},
         {},
         {{LOG_ERR,
           "ValidatePrivilege: failed, permission will be denied due to caught exception rc=1 "
           "msg='DefaultProvider does not support invokeMethod operations'"},
          {LOG_INFO,
           "ValidatePrivilege: failed, user 'admin' does not have administrative privilege. "
           "userPermission=3"}}},
        {"administrator",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData("admin"));
             grant(c, 5);
         },
         Action::Reset,
         0,
         nullptr,
         {},
         {},
         {}},
        {"operator",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData("oper"));
             grant(c, 3);
         },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         denied,
         {},
         {},
         {{LOG_INFO,
           "ValidatePrivilege: failed, user 'oper' does not have administrative privilege. "
           "userPermission=3"}}},
        {"empty principal",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData(""));
             grant(c, 5);
         },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         noPrincipal,
         {},
         {},
         {{LOG_ERR, noPrincipalLog}}},
        // What sfcb gives without authentication: a string whose text is NULL.
        {"principal without text",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData(CmpiString()));
             grant(c, 5);
         },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         noPrincipal,
         {},
         {},
         {{LOG_ERR, noPrincipalLog}}},
        // The test removed the entry (sfcb always has it): the read fails with sfcb's rc 12,
        // which passes through.
        {"principal removed",
         [](Cimom& c) {
             c.removeEntry("CMPIPrincipal");
             grant(c, 5);
         },
         Action::Reset,
         CMPI_RC_ERR_NO_SUCH_PROPERTY,
         nullptr,
         {},
         {},
         {}},
        {"principal not a string",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData(CMPIUint32(5)));
             grant(c, 5);
         },
         Action::Reset,
         CMPI_RC_ERR_TYPE_MISMATCH,
         nullptr,
         {},
         {},
         {}},
        {"service answers a uint32",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData("admin"));
             c.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                        [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) {
                            return CmpiData(CMPIUint32(5));
                        });
         },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         denied,
         {},
         {},
         {{LOG_ERR,
           "ValidatePrivilege: failed, permission will be denied due to caught exception rc=13 "
           "msg='(no message)'"},
          {LOG_INFO,
           "ValidatePrivilege: failed, user 'admin' does not have administrative privilege. "
           "userPermission=3"}}},
        {"service fails",
         [](Cimom& c) {
             c.setEntry("CMPIPrincipal", CmpiData("admin"));
             c.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                        [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) -> CmpiData {
                            throw CmpiStatus(CMPI_RC_ERR_FAILED, "service down");
                        });
         },
         Action::Reset,
         CMPI_RC_ERR_ACCESS_DENIED,
         denied,
         {},
         {},
         {{LOG_ERR,
           "ValidatePrivilege: failed, permission will be denied due to caught exception rc=1 "
           "msg='service down'"},
          {LOG_INFO,
           "ValidatePrivilege: failed, user 'admin' does not have administrative privilege. "
           "userPermission=3"}}},
    };
}

// The outcome the scenario expects, checked field by field.
inline void expectOutcome(const Scenario& s, const Outcome& got) {
    EXPECT_EQ(got.rc, s.rc);
    EXPECT_EQ(got.hasMessage, s.message != nullptr);
    EXPECT_EQ(got.message, s.message ? s.message : "");
    EXPECT_EQ(got.namespaces, s.namespaces);
    EXPECT_EQ(got.tags, s.tags);
    ASSERT_EQ(got.log.size(), s.log.size());
    for (std::size_t i = 0; i < s.log.size(); ++i) {
        EXPECT_EQ(got.log[i].priority, s.log[i].priority) << s.log[i].text;
        EXPECT_EQ(got.log[i].text, s.log[i].text);
    }
}

// Every scenario, each in a fresh process (the library's configuration lives for the process),
// run by run(cimom, action) on one binding.
inline void expectEveryScenario(const std::function<Outcome(TarvikTestKit::Cimom&, Action)>& run) {
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.what);
        TarvikTestKit::expectInFreshProcess([&s, &run] {
            TarvikTestKit::Cimom cimom;
            s.setUp(cimom);
            expectOutcome(s, run(cimom, s.action));
        });
    }
}

}  // namespace FanScenarios

#endif
