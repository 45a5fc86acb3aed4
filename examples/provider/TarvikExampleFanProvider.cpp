// An example CMPI instance and method provider of the Tarvik family, written on the published
// CMPI C++ binding and libtarviksmash. Copy it as the start of a provider of your own.
//
// It serves "Tarvik_Fan" (see Tarvik_Fan.mof). Its hardware is a fixed inventory of IPMI
// entities, standing in for the SDR repository a real provider reads from its BMC. Each entity
// goes through the family's entity map to its logical class; those whose class is "Tarvik_Fan"
// are this provider's instances, keyed with the family's device key and named with the family's
// logical device path in the configured SMASH namespace. Instances that match an ignore rule
// configured for "Tarvik_Fan" are left out of every answer. "IpmiAvailable" and
// "IpmiUnavailableReason" tell whether IPMI can be used on this host and, if not, why. The
// method "Reset" is for administrators only.
//
// Threads: sfcb calls a provider on one thread per request, several at once. The provider keeps
// no state of its own (the inventory is constant); the library's configuration and node count
// are process-wide and thread-safe.

#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiInstanceMI.h>
#include <cmpi/CmpiMethodMI.h>

#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include <string>
#include <vector>

namespace {

const char* const methodReset = "Reset";

// One IPMI entity of the inventory: its IPMI entity id, its instance number and a name for
// people.
struct Entity {
    int entityId;
    int instance;
    const char* name;
};

// Fans and cooling units map to "Tarvik_Fan"; the processor, the power supply and the system
// chassis map to other classes (or none) and are served by other providers.
const Entity inventory[] = {
    {29, 1, "Fan 1"},           // fan / cooling device
    {3, 1, "Processor 1"},      // processor: "Tarvik_Processor"
    {29, 2, "Fan 2"},           // fan / cooling device
    {10, 1, "Power supply 1"},  // power supply: "Tarvik_PowerSupply"
    {30, 1, "Cooling unit 1"},  // cooling unit / cooling domain
    {23, 1, "System chassis"},  // system chassis: no logical class
};

// One instance this provider serves, with the texts of its string properties.
struct Fan {
    std::string deviceId;  // the device key, "<device id>.<instance>"
    std::string elementName;
    CmpiObjectPath path;
};

// The text of a string key of an object path, or "" when it is missing, CIM NULL or not a
// string.
std::string keyText(const CmpiObjectPath& cop, const char* name) {
    CmpiData data = cop.getKey(name);
    if (data.isNotFound() || data.isNullValue()) {
        return std::string();
    }
    try {
        const char* text = data.operator CmpiString().charPtr();
        return text ? text : "";
    } catch (CmpiStatus&) {  // not a string: CMPI_RC_ERR_TYPE_MISMATCH
        return std::string();
    }
}

// The text of a string property of a fan, for the ignore rules; false when the class has no
// such string property.
bool propertyText(const Fan& fan, const std::string& name, std::string& text) {
    if (name == "ElementName") {
        text = fan.elementName;
    } else if (name == "DeviceID" || name == "CreationClassName" ||
               name == "SystemCreationClassName" || name == "SystemName") {
        text = keyText(fan.path, name.c_str());
    } else {
        return false;
    }
    return true;
}

// An ignore rule leaves a fan out when the fan has the rule's property and its text equals the
// rule's value exactly. A rule naming a property the class does not have leaves nothing out.
bool ignored(const Fan& fan, const std::vector<TarvikSmashConfig::IgnoreInstance>& rules) {
    for (const TarvikSmashConfig::IgnoreInstance& rule : rules) {
        std::string text;
        if (propertyText(fan, rule.m_matchProp, text) && text == rule.m_matchValue) {
            return true;
        }
    }
    return false;
}

// The fans of the inventory, in inventory order, without the ignored ones. They live in the
// configured SMASH namespace: a request in any other namespace that the provider is registered
// in gets none. (Returning an instance whose namespace lacks its class also makes sfcb drop the
// connection.) The first call in a process reads the configuration from the CIMOM and may wait
// for it; failures of the CIMOM arrive as a CmpiStatus and reach the client.
std::vector<Fan> servedFans(const CmpiBroker& broker, const CmpiContext& ctx,
                            const CmpiObjectPath& request) {
    const std::string ns = TarvikSmash::getSmashNamespaceName(broker, ctx);
    const char* requestNs = request.getNameSpace().charPtr();
    if (requestNs == nullptr || ns != requestNs) {
        return std::vector<Fan>();
    }
    const std::vector<TarvikSmashConfig::IgnoreInstance> rules =
        TarvikSmashConfig::getIgnoreInstances(broker, ctx, TarvikSmash::clsFan);

    std::vector<Fan> fans;
    for (const Entity& entity : inventory) {
        const int deviceId = TarvikSmash::ipmiEntityId2DeviceId(entity.entityId);
        if (deviceId < 0 || TarvikSmash::deviceId2LogicalClass(deviceId) != TarvikSmash::clsFan) {
            continue;
        }
        const std::string key = TarvikSmash::createDeviceKey(deviceId, entity.instance);
        Fan fan{key, entity.name,
                TarvikSmash::createLogicalDeviceObjectPath(TarvikSmash::clsFan, key, ns)};
        if (!ignored(fan, rules)) {
            fans.push_back(fan);
        }
    }
    return fans;
}

// The served fan that a client's object path names, all four keys compared; throws
// CMPI_RC_ERR_NOT_FOUND when there is none (an ignored fan included).
Fan findFan(const CmpiBroker& broker, const CmpiContext& ctx, const CmpiObjectPath& cop) {
    static const char* const keys[] = {"SystemCreationClassName", "SystemName", "CreationClassName",
                                       "DeviceID"};
    for (const Fan& fan : servedFans(broker, ctx, cop)) {
        bool same = true;
        for (const char* key : keys) {
            same = same && keyText(cop, key) == keyText(fan.path, key);
        }
        if (same) {
            return fan;
        }
    }
    throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "No such Tarvik_Fan");
}

CmpiInstance makeInstance(const Fan& fan, bool ipmiUsable, const std::string& reason) {
    CmpiInstance inst(fan.path);
    inst.setProperty("SystemCreationClassName", fan.path.getKey("SystemCreationClassName"));
    inst.setProperty("SystemName", fan.path.getKey("SystemName"));
    inst.setProperty("CreationClassName", fan.path.getKey("CreationClassName"));
    inst.setProperty("DeviceID", fan.path.getKey("DeviceID"));
    inst.setProperty("ElementName", CmpiData(fan.elementName.c_str()));
    inst.setProperty("IpmiAvailable", CmpiBooleanData(ipmiUsable ? 1 : 0));
    // Left CIM NULL when IPMI is usable: NULL says "no reason" better than an empty text.
    if (!ipmiUsable) {
        inst.setProperty("IpmiUnavailableReason", CmpiData(reason.c_str()));
    }
    return inst;
}

}  // namespace

class TarvikExampleFanProvider : public CmpiInstanceMI, public CmpiMethodMI {
  public:
    TarvikExampleFanProvider(const CmpiBroker& mbp, const CmpiContext& ctx)
        : CmpiBaseMI(mbp, ctx), CmpiInstanceMI(mbp, ctx), CmpiMethodMI(mbp, ctx) {}

    CmpiStatus enumInstanceNames(const CmpiContext& ctx, CmpiResult& rslt,
                                 const CmpiObjectPath& cop) override {
        for (const Fan& fan : servedFans(*broker, ctx, cop)) {
            rslt.returnData(fan.path);
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus enumInstances(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& cop,
                             const char** /*properties*/) override {
        const std::vector<Fan> fans = servedFans(*broker, ctx, cop);
        if (!fans.empty()) {
            // Once per request, not per instance: it may ask the CIMOM for the node count.
            std::string reason;
            const bool usable = TarvikSmash::ipmiAvailable(reason, *broker, ctx);
            for (const Fan& fan : fans) {
                rslt.returnData(makeInstance(fan, usable, reason));
            }
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus getInstance(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& cop,
                           const char** /*properties*/) override {
        const Fan fan = findFan(*broker, ctx, cop);
        std::string reason;
        const bool usable = TarvikSmash::ipmiAvailable(reason, *broker, ctx);
        rslt.returnData(makeInstance(fan, usable, reason));
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    // "Reset": administrators only. ValidatePrivilege returns for an administrator and throws
    // a CmpiStatus (CMPI_RC_ERR_ACCESS_DENIED) for everyone else; it is deliberately not caught
    // here, so that the binding hands the refusal to the client. Catching it, or catching
    // everything around the call, would turn a refusal into a success.
    CmpiStatus invokeMethod(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& ref,
                            const char* methodName, const CmpiArgs& /*in*/,
                            CmpiArgs& /*out*/) override {
        if (methodName == nullptr || std::string(methodName) != methodReset) {
            throw CmpiStatus(CMPI_RC_ERR_METHOD_NOT_FOUND, "Tarvik_Fan has no such method");
        }
        // The privilege first, so that a refused caller learns nothing about the instances.
        Nuvik::ValidatePrivilege(ctx, broker, TarvikSmash::clsFan, methodReset);
        findFan(*broker, ctx, ref);
        // A real provider would reset the fan through IPMI here. 0: done.
        rslt.returnData(CmpiData(static_cast<CMPIUint32>(0)));
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }
};

// The entry points sfcb looks up: TarvikExampleFanProvider_Create_InstanceMI and
// TarvikExampleFanProvider_Create_MethodMI. Both share one provider object.
CMProviderBase(TarvikExampleFanProvider);
CMInstanceMIFactory(TarvikExampleFanProvider, TarvikExampleFanProvider);
CMMethodMIFactory(TarvikExampleFanProvider, TarvikExampleFanProvider);
