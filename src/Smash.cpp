// SMASH naming: the computer system's name and class, the configured namespaces, and the
// object paths of the computer system and of the registered Base Server profile.
#include <tarviksmash/Smash.h>

#include <string>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiObjectPath.h>
#include <tarvik/Tarvik.h>
#include <tarviksmash/SmashConfig.h>

namespace TarvikSmash {

namespace {

// ---- Classes
const char* const clsRegisteredBaseServerProfile = "Tarvik_RegisteredBaseServerProfile";
const char* const clsUnitaryComputerSystem = "Tarvik_UnitaryComputerSystem";

// ---- Keys
const char* const keyInstanceID = "InstanceID";
const char* const keyCreationClassName = "CreationClassName";
const char* const keyName = "Name";

// ---- The text the profile's instance id is made from
const char* const baseServerProfileID = "baseServerProfile";

}  // namespace

// ---- Names

std::string getSystemCreationClassName() {
    return Tarvik::getComputerSystemClassName();
}

std::string getSystemName(const CmpiContext& ctx, CmpiBroker* broker) {
    return Tarvik::getComputerSystemName(ctx, broker);
}

std::string getRegisteredBaseServerProfileClassName() {
    return clsRegisteredBaseServerProfile;
}

std::string getBaseServerProfileInstanceID() {
    const std::string id = baseServerProfileID;
    return Tarvik::makeInstanceID(id);
}

// ---- Namespaces

std::string getSmashNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx) {
    return TarvikSmashConfig::getSmashNs(broker, ctx);
}

std::string getHalNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx) {
    return TarvikSmashConfig::getHalNs(broker, ctx);
}

std::string getIpmiNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx) {
    return TarvikSmashConfig::getIpmiNs(broker, ctx);
}

// There is no composite setting of its own: the composite namespace is the stage namespace.
std::string getCompositeNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx) {
    return TarvikSmashConfig::getSmashStageNs(broker, ctx);
}

// ---- Paths

CmpiObjectPath getBaseServerProfilePath(const std::string& ns) {
    CmpiObjectPath path(ns.c_str(), clsRegisteredBaseServerProfile);
    const std::string id = getBaseServerProfileInstanceID();
    path.setKey(keyInstanceID, CmpiData(id.c_str()));
    return path;
}

// The class and "CreationClassName" are always "Tarvik_UnitaryComputerSystem"; the base
// library's class name is not asked here.
CmpiObjectPath getComputerSystemObjectPath(const CmpiBroker& broker, const CmpiContext& ctx) {
    const std::string ns = getSmashNamespaceName(broker, ctx);
    CmpiObjectPath path(ns.c_str(), clsUnitaryComputerSystem);
    path.setKey(keyCreationClassName, CmpiData(clsUnitaryComputerSystem));
    const CmpiBroker* constBroker = &broker;
    const std::string name = Tarvik::getComputerSystemName(ctx, constBroker);
    path.setKey(keyName, CmpiData(name.c_str()));
    return path;
}

}  // namespace TarvikSmash
