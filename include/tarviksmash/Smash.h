// SMASH naming of the Tarvik provider family: the managed computer system's name and class,
// the configured namespaces, and the object paths of the computer system and of the
// registered Base Server profile.
//
// Thread safety: no function keeps state or takes a lock of its own; the namespace functions
// and getComputerSystemObjectPath rely on the process-wide configuration (SmashConfig.h), whose
// first use reads the CIMOM and makes concurrent callers wait for it.
//
// Logging: none here. Exceptions (CmpiStatus from the binding, anything from the base library
// or the configuration) pass to the caller unchanged.
#ifndef TARVIKSMASH_SMASH_H
#define TARVIKSMASH_SMASH_H

#include <string>

#include <cmpi/CmpiObjectPath.h>

#ifndef TARVIKSMASH_API
#define TARVIKSMASH_API __attribute__((visibility("default")))
#endif

class CmpiBroker;
class CmpiContext;

namespace TarvikSmash {

// What Tarvik::getComputerSystemClassName() returns.
TARVIKSMASH_API std::string getSystemCreationClassName();
// What Tarvik::getComputerSystemName(ctx, broker) returns. Note the order: context first.
TARVIKSMASH_API std::string getSystemName(const CmpiContext& ctx, CmpiBroker* broker);
// "Tarvik_RegisteredBaseServerProfile".
TARVIKSMASH_API std::string getRegisteredBaseServerProfileClassName();
// What Tarvik::makeInstanceID("baseServerProfile") returns.
TARVIKSMASH_API std::string getBaseServerProfileInstanceID();

// The configured SMASH namespace (TarvikSmashConfig::getSmashNs).
TARVIKSMASH_API std::string getSmashNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx);
// The namespace of the aggregate namespace "hal", or "" when none is configured.
TARVIKSMASH_API std::string getHalNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx);
// The namespace of the aggregate namespace "ipmi", or "" when none is configured.
TARVIKSMASH_API std::string getIpmiNamespaceName(const CmpiBroker& broker, const CmpiContext& ctx);
// The configured stage namespace (TarvikSmashConfig::getSmashStageNs).
TARVIKSMASH_API std::string getCompositeNamespaceName(const CmpiBroker& broker,
                                                      const CmpiContext& ctx);

// Path (namespace ns as given, class "Tarvik_RegisteredBaseServerProfile") with the key
// "InstanceID" = getBaseServerProfileInstanceID().
TARVIKSMASH_API CmpiObjectPath getBaseServerProfilePath(const std::string& ns);
// Path (the SMASH namespace, class "Tarvik_UnitaryComputerSystem") with keys
// "CreationClassName" = "Tarvik_UnitaryComputerSystem", then "Name" = the base library's
// computer system name for ctx and &broker.
TARVIKSMASH_API CmpiObjectPath getComputerSystemObjectPath(const CmpiBroker& broker,
                                                           const CmpiContext& ctx);

}  // namespace TarvikSmash

#endif
