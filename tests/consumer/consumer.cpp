// A provider's unit test in miniature, built against the installed library and test kit: device
// identity, the configured namespaces read from the in-memory CIMOM, and a privilege check that
// refuses a request without a user. Prints one line per failed check and a summary.
#include <cstdio>
#include <cstring>
#include <string>

#include <syslog.h>

#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

namespace {

// Only check changes the two counters, and main turns g_failed into the exit status, so a
// condition tested without check cannot fail the run.
int g_passed = 0;
int g_failed = 0;

// A failure prints its line and returns normally, so the checks after it still run. An empty
// detail drops the colon as well.
void check(bool ok, const char* what, const std::string& detail = std::string()) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    }
}

void deviceIdentity() {
    check(TarvikSmash::ipmiEntityId2DeviceId(29) == 29, "entity 29 (fan) is device 29");
    check(TarvikSmash::ipmiEntityId2DeviceId(56) == -1, "entity 56 is not in the map");
    std::string logical = TarvikSmash::deviceId2LogicalClass(29);
    check(logical == "Tarvik_Fan", "device 29 is a Tarvik_Fan", logical);
    // Exported data, read by the program itself.
    check(TarvikSmash::clsFan != nullptr && std::strcmp(TarvikSmash::clsFan, "Tarvik_Fan") == 0,
          "clsFan is \"Tarvik_Fan\"");
    check(TarvikSmash::entityDeviceMap[58].entityId == -1, "the map ends with entity id -1");
    // The key built here is parsed again below, a round trip: 29 and 7 become "29.7" and must come
    // back as 29 and 7.
    std::string key = TarvikSmash::createDeviceKey(29, 7);
    check(key == "29.7", "createDeviceKey(29, 7)", key);
    // Zero differs from both expected numbers, so a parse that returned true without writing its
    // outputs would still fail.
    int first = 0, second = 0;
    check(TarvikSmash::parseDeviceKey(key, first, second) && first == 29 && second == 7,
          "parseDeviceKey(\"29.7\")");
}

void configuredNamespace(TarvikTestKit::Cimom& cimom) {
    // Both classes must be in place before the first getter runs, because the configuration is
    // expected to be read a single time.
    cimom.add("root/config", "Tarvik_Config")
        .set("Namespace", CmpiData("root/consumer-smash"))
        .set("InteropNamespace", CmpiData("root/consumer-interop"))
        .set("StageNamespace", CmpiData("root/consumer-stage"));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("ipmi"))
        .set("NameSpace", CmpiData("root/consumer-ipmi"))
        .set("Priority", CmpiData(CMPIUint16(1)));
    std::string smash = TarvikSmashConfig::getSmashNs(cimom.broker(), cimom.context());
    check(smash == "root/consumer-smash", "getSmashNs reads Tarvik_Config", smash);
    std::string ipmi = TarvikSmash::getIpmiNamespaceName(cimom.broker(), cimom.context());
    check(ipmi == "root/consumer-ipmi", "getIpmiNamespaceName reads Tarvik_NameSpaceConfig", ipmi);
    // Counted after both getters, so a second enumeration of Tarvik_Config by either of them would
    // show up here.
    check(cimom.count(TarvikTestKit::Op::EnumInstances, "Tarvik_Config") == 1,
          "the configuration is read once");
    check(TarvikSmashConfig::g_smconfig != nullptr, "g_smconfig is set after the first read");
}

// A principal with a null text (as sfcb without authentication passes it) or an empty one.
void privilegeWithoutPrincipal(TarvikTestKit::Cimom& cimom) {
    struct Case {
        const char* what;
        CmpiData principal;
    };
    const Case cases[] = {
        {"null principal", CmpiData(CmpiString())},
        {"empty principal", CmpiData("")},
    };
    for (const Case& c : cases) {
        TarvikTestKit::clearLog();
        CmpiContext& ctx = cimom.newContext();
        cimom.setEntry(ctx, "CMPIPrincipal", c.principal);
        const std::string what = c.what;
        bool refused = false;
        try {
            Nuvik::ValidatePrivilege(ctx, &cimom.broker(), nullptr, nullptr);
        } catch (CmpiStatus& st) {
            refused = true;
            check(st.rc() == CMPI_RC_ERR_ACCESS_DENIED, c.what,
                  "rc " + std::to_string(static_cast<int>(st.rc())) + ", expected access denied");
            std::string msg = st.msg() ? st.msg() : "(null)";
            check(msg == "No privilege -- CMPIPrincipal not set in CmpiContext", c.what,
                  "message '" + msg + "'");
        }
        check(refused, c.what, "ValidatePrivilege did not refuse");
        // The test kit's syslog capture reaches the installed library.
        bool logged = false;
        for (const TarvikTestKit::LogLine& line : TarvikTestKit::logLines()) {
            if (line.priority == LOG_ERR &&
                line.text == "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext") {
                logged = true;
            }
        }
        check(logged, c.what, "no error line naming the missing principal was captured");
    }
    check(cimom.count(TarvikTestKit::Op::InvokeMethod) == 0,
          "no authorization service is asked without a principal");
}

}  // namespace

int main() {
    TarvikTestKit::resetSystem();
    TarvikTestKit::Cimom cimom;
    // Needs no CIMOM. The two calls after it share one, so the operations they cause add up in its
    // counts.
    deviceIdentity();
    configuredNamespace(cimom);
    privilegeWithoutPrincipal(cimom);
    std::printf("consumer: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
