// The typical provider flow against the in-memory CIMOM: is IPMI usable, which device and
// classes an IPMI entity stands for, its device key, the configured namespaces, the logical
// device's object path, and an administrative-privilege check for two users.
#include <cstdio>
#include <string>

#include <cmpi/CmpiStatus.h>
#include <tarvik/TarvikStandIn.h>
#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

namespace {

// A CmpiString may hold no characters at all, and building a std::string from a null pointer is
// undefined, so null becomes the visible text "(null)". An empty string stays empty.
std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "(null)";
}

// Builds namespace:Class.key="value",key="value" with the keys in the binding's index order: the
// first is preceded by a dot, later ones by a comma. A path without keys ends after the class
// name.
std::string describe(const CmpiObjectPath& op) {
    std::string out = text(op.getNameSpace()) + ":" + text(op.getClassName());
    for (unsigned i = 0; i < op.getKeyCount(); ++i) {
        CmpiString name;
        // The key's name comes back through the second argument, so it can be read only after this
        // call. The conversion to CmpiString throws a CmpiStatus for a key that is not a string.
        CmpiString value = op.getKey(static_cast<int>(i), &name);
        out += (i == 0 ? "." : ",") + text(name) + "=\"" + text(value) + "\"";
    }
    return out;
}

// What the CIMOM of a small host serves: the configuration, one IPMI node, and an
// authorization service that knows one administrator.
void fill(TarvikTestKit::Cimom& cimom) {
    // The library reads its configuration from the CIMOM on first use in the process, so these
    // instances must exist before the first library call in main.
    cimom.add("root/config", "Tarvik_Config")
        .set("Namespace", CmpiData("root/cimv2"))
        .set("InteropNamespace", CmpiData("root/interop"))
        .set("StageNamespace", CmpiData("root/stage"));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("hal"))
        .set("NameSpace", CmpiData("root/hal"))
        .set("Priority", CmpiData(CMPIUint16(1)));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("ipmi"))
        .set("NameSpace", CmpiData("root/ipmi"))
        .set("Priority", CmpiData(CMPIUint16(2)));
    // The count and the device files belong together: nodes are numbered from 0, so a count of 1
    // needs just /dev/ipmi0, and a count of 2 would need /dev/ipmi1 as well.
    cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(1)));
    TarvikTestKit::setFile("/dev/ipmi0", TarvikTestKit::FileState::ReadWrite);
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       CmpiString user = in.getArg("User");
                       // The null test must come first, because the std::string is built from the
                       // same pointer.
                       bool admin = user.charPtr() && std::string(user.charPtr()) == "admin";
                       // Level 5 is the one that passes the privilege check; 2 leads to a refusal.
                       return CmpiData(CMPIUint16(admin ? 5 : 2));
                   });
}

// Each user gets a new context, so the principal set here does not touch the context that main
// uses for its other calls.
void checkPrivilege(TarvikTestKit::Cimom& cimom, const char* user) {
    CmpiContext& ctx = cimom.newContext();
    cimom.setEntry(ctx, "CMPIPrincipal", CmpiData(user));
    try {
        // The outcome is carried by control flow: a normal return means granted, a thrown
        // CmpiStatus means refused.
        Nuvik::ValidatePrivilege(ctx, &cimom.broker(), nullptr, nullptr);
        std::printf("privilege of %s: granted\n", user);
    } catch (CmpiStatus& st) {
        std::printf("privilege of %s: refused, rc=%d \"%s\"\n", user, static_cast<int>(st.rc()),
                    st.msg() ? st.msg() : "");
    }
}

}  // namespace

int main() {
    TarvikTestKit::Cimom cimom;
    fill(cimom);
    const CmpiBroker& broker = cimom.broker();
    const CmpiContext& ctx = cimom.context();

    std::string reason;
    // Kept apart from the printf because function arguments are evaluated in no fixed order, and
    // reason must be filled before it is read.
    bool usable = TarvikSmash::ipmiAvailable(reason, broker, ctx);
    std::printf("IPMI available: %s%s%s\n", usable ? "yes" : "no", reason.empty() ? "" : ", ",
                reason.c_str());

    const int entityId = 3;  // an IPMI processor
    int deviceId = TarvikSmash::ipmiEntityId2DeviceId(entityId);
    std::string logical = TarvikSmash::deviceId2LogicalClass(deviceId);
    std::string physical = TarvikSmash::deviceId2PhysicalClass(deviceId);
    std::printf("entity %d: device %d, physical %s, logical %s, system device %s\n", entityId,
                deviceId, physical.c_str(), logical.c_str(),
                TarvikSmash::logicalIsSystemDevice(logical) ? "yes" : "no");

    std::string key = TarvikSmash::createDeviceKey(deviceId, 1);
    // Zeroed so that the printf below has defined values to print even if parsing fails.
    int first = 0, second = 0;
    bool parsed = TarvikSmash::parseDeviceKey(key, first, second);
    std::printf("device key %s reads back as %s %d.%d, logical class %s\n", key.c_str(),
                parsed ? "true" : "false", first, second,
                TarvikSmash::deviceIdKey2LogicalClass(key).c_str());

    std::printf("namespaces: smash %s, interop %s, stage %s, hal %s, ipmi %s\n",
                TarvikSmash::getSmashNamespaceName(broker, ctx).c_str(),
                TarvikSmashConfig::getInteropNamespace(broker, ctx).c_str(),
                TarvikSmash::getCompositeNamespaceName(broker, ctx).c_str(),
                TarvikSmash::getHalNamespaceName(broker, ctx).c_str(),
                TarvikSmash::getIpmiNamespaceName(broker, ctx).c_str());

    CmpiObjectPath path = TarvikSmash::createLogicalDeviceObjectPath(
        logical, key, TarvikSmash::getIpmiNamespaceName(broker, ctx));
    std::printf("logical device: %s\n", describe(path).c_str());
    std::printf("computer system: %s\n",
                describe(TarvikSmash::getComputerSystemObjectPath(broker, ctx)).c_str());

    checkPrivilege(cimom, "admin");
    checkPrivilege(cimom, "guest");

    // Printed last, so that it includes what the calls above logged.
    std::printf("system log:\n");
    for (const auto& line : TarvikTestKit::logLines()) {
        std::printf("  <%d> %s\n", line.priority, line.text.c_str());
    }
    return 0;
}
