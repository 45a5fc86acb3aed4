// Device identity of the Tarvik provider family: the numbering of devices, sensors and log
// records and their text keys; the IPMI entity-to-class map with its lookups; the IPMI
// availability check; and the physical element and logical device object paths.
//
// Thread safety: every function may be called from any number of threads at once. The map is
// filled while the library loads and only read afterwards; the IPMI node count is one atomic
// value shared by all threads.
//
// Logging: only ipmiNodesNum logs, one warning when the CIMOM query fails. Nothing else here
// logs or throws, apart from the CmpiStatus exceptions named below.
#ifndef TARVIKSMASH_SMASHDEVICE_H
#define TARVIKSMASH_SMASHDEVICE_H

#include <string>

#include <cmpi/CmpiObjectPath.h>

#ifndef TARVIKSMASH_API
#define TARVIKSMASH_API __attribute__((visibility("default")))
#endif

class CmpiBroker;
class CmpiContext;

namespace TarvikSmash {

// ---- Packed identifiers
//
// Each packing stores low + high * factor in 32-bit two's-complement arithmetic (a result out
// of range wraps around); restoring divides with truncation toward zero, and a remainder takes
// the sign of the packed value. Outputs may name the caller's input variable.

// entityDeviceId = deviceId + nodeId * 10000.
TARVIKSMASH_API void updateEntityDeviceId(int deviceId, int nodeId, int& entityDeviceId);
// deviceId = entityDeviceId - nodeId * 10000; nodeId is not checked against the packed value.
TARVIKSMASH_API void restoreEntityDeviceId(int entityDeviceId, int nodeId, int& deviceId);
// deviceId = entityDeviceId % 10000.
TARVIKSMASH_API void restoreEntityDeviceId(int entityDeviceId, int& deviceId);
// Returns entityDeviceId / 10000, the node id.
TARVIKSMASH_API int getEntityNodeIdfromDeviceId(int entityDeviceId);

// sensorDeviceId = deviceId + high * 256.
TARVIKSMASH_API void updateSensorDeviceId(int deviceId, int high, int& sensorDeviceId);
// deviceId = sensorDeviceId - high * 256.
TARVIKSMASH_API void restoreSensorDeviceId(int sensorDeviceId, int high, int& deviceId);
// deviceId = sensorDeviceId % 256.
TARVIKSMASH_API void restoreSensorDeviceId(int sensorDeviceId, int& deviceId);

// logRecordId = recordId + high * 100000.
TARVIKSMASH_API void updateLogRecordId(int recordId, int high, int& logRecordId);
// high = logRecordId / 100000, recordId = logRecordId % 100000 (note the order of outputs).
TARVIKSMASH_API void restoreLogRecordId(int logRecordId, int& high, int& recordId);

// ---- Text keys
//
// The parsers read their key as formatted input with "%d.%d", "%d.%d.%d" and "%d": white space
// is skipped before each number, each number may have a sign, a "." must follow its number at
// once, and text after the last number is ignored. On success they return true with every
// number; otherwise false with every output set to 0. A number beyond the 32-bit range is
// clamped to INT_MIN or INT_MAX and still counts as read.

TARVIKSMASH_API bool parseDeviceKey(const std::string& key, int& first, int& second);
TARVIKSMASH_API bool parseSensorKey(const std::string& key, int& first, int& second, int& third);
TARVIKSMASH_API bool parseLogRecordKey(const std::string& key, int& number);

// Returns "<first>.<second>" in plain decimal (sign only when negative, no leading zeros).
TARVIKSMASH_API std::string createDeviceKey(int first, int second);
// Returns "<first>." followed by text; a null text gives "<first>." alone.
TARVIKSMASH_API std::string createDeviceKey(int first, const char* text);

// ---- Entity-to-class map

// One row of entityDeviceMap. Class names are null where the entity has none.
struct EntityDeviceMapEntry {
    int entityId;  // IPMI entity id; -1 marks the end of the table
    int deviceId;  // the family's device id
    const char* physicalClass;
    const char* logicalClass;
    bool isSystemDevice;
};

// The 58 entities in ascending entity id order, then the end marker (entity id -1). Its class
// columns are filled from the class-name constants while the library loads; read it only.
extern TARVIKSMASH_API EntityDeviceMapEntry entityDeviceMap[59];

// The class names the map uses (and three it does not: clsPhysMem, clsEthernetPort, clsMemory).
extern TARVIKSMASH_API const char* clsMCFirmware;
extern TARVIKSMASH_API const char* clsFirmware;
extern TARVIKSMASH_API const char* clsSoftware;
extern TARVIKSMASH_API const char* clsChassis;
extern TARVIKSMASH_API const char* clsCard;
extern TARVIKSMASH_API const char* clsPhysMem;
extern TARVIKSMASH_API const char* clsPhysPkg;
extern TARVIKSMASH_API const char* clsChip;
extern TARVIKSMASH_API const char* clsEthernetPort;
extern TARVIKSMASH_API const char* clsAccessPoint;
extern TARVIKSMASH_API const char* clsBattery;
extern TARVIKSMASH_API const char* clsFan;
extern TARVIKSMASH_API const char* clsPowerSupply;
extern TARVIKSMASH_API const char* clsMemory;
extern TARVIKSMASH_API const char* clsSubSystem;
extern TARVIKSMASH_API const char* clsDiskDrive;
extern TARVIKSMASH_API const char* clsProcessor;

// The lookups answer as a scan of the map from its first row to the end marker would: the
// first match wins, and -1 never matches. They read indexes built from the map while the
// library loads (no allocation, no lock), so a later write to entityDeviceMap does not reach
// them. A lookup that finds nothing says so by value.

// Returns the device id of the entity, or -1.
TARVIKSMASH_API int ipmiEntityId2DeviceId(int entityId);
// Returns the entity id of the device, or -1.
TARVIKSMASH_API int deviceId2IPMIEntityId(int deviceId);
// Empties both outputs, then on a match fills each with its class name (left empty where the
// entity has none) and returns true; returns false when the entity is not in the map.
TARVIKSMASH_API bool ipmiEntityId2LogicalPhysical(int entityId, std::string& physicalClass,
                                                  std::string& logicalClass);
// As ipmiEntityId2LogicalPhysical, matched by device id.
TARVIKSMASH_API bool deviceId2LogicalPhysical(int deviceId, std::string& physicalClass,
                                              std::string& logicalClass);
// One side of ipmiEntityId2LogicalPhysical.
TARVIKSMASH_API bool ipmiEntityId2Physical(int entityId, std::string& physicalClass);
TARVIKSMASH_API bool ipmiEntityId2Logical(int entityId, std::string& logicalClass);
// The class name of the device, or "" when it has none or is not in the map.
TARVIKSMASH_API std::string deviceId2PhysicalClass(int deviceId);
TARVIKSMASH_API std::string deviceId2LogicalClass(int deviceId);
// As deviceId2...Class for the first number of a device key; "" for a key that does not parse.
TARVIKSMASH_API std::string deviceIdKey2PhysicalClass(const std::string& deviceKey);
TARVIKSMASH_API std::string deviceIdKey2LogicalClass(const std::string& deviceKey);
// True when some row has exactly this class name (case matters) on that side.
TARVIKSMASH_API bool isSmashPhysicalClass(const std::string& className);
TARVIKSMASH_API bool isSmashLogicalClass(const std::string& className);
// The flag of the first row with this logical class; otherwise true for
// "Tarvik_NumericSensor", "Tarvik_DiscreteSensor" and "Tarvik_CacheMemory", false for the rest.
TARVIKSMASH_API bool logicalIsSystemDevice(const std::string& logicalClass);
// The flag of the row with this device id, or false.
TARVIKSMASH_API bool logicalIsSystemDevice(int deviceId);

// ---- IPMI availability

// The IPMI node count: the "IpmiNodeCount" of the first "Tarvik_Chassis" in "root/cimv2",
// learned once per process and then returned without asking again. Returns 0, and asks again
// next time, when there is no instance or the query fails; a failure is logged as the warning
// "Failed to get IPMI node count from Tarvik_Chassis: %s". A missing "IpmiNodeCount", a CIM NULL
// one or one that is not a uint16 is such a failure. Other exceptions pass through.
TARVIKSMASH_API int ipmiNodesNum(const CmpiBroker& broker, const CmpiContext& ctx);

// True when IPMI can be used: in simulation mode, when "/var/log/ipmi" exists; otherwise when
// there is at least one node and every "/dev/ipmiN" exists and is readable and writable.
// reason is emptied first; on false (outside simulation mode) it says why, for the last node
// that failed. Exceptions other than a CmpiStatus pass through from ipmiNodesNum.
TARVIKSMASH_API bool ipmiAvailable(std::string& reason, const CmpiBroker& broker,
                                   const CmpiContext& ctx);

// ---- Object paths

// Path (namespace ns, class className) with keys "CreationClassName" = className, then
// "Tag" = tag. Exceptions of the binding pass through.
TARVIKSMASH_API CmpiObjectPath createPhysicalElementObjectPath(const std::string& className,
                                                               const std::string& tag,
                                                               const std::string& ns);
// Path (namespace ns, class className) with keys "SystemCreationClassName" = the base
// library's computer system class name, "SystemName" = "Fix_Me #10", "CreationClassName" =
// className, "DeviceID" = deviceId, in this order. Exceptions pass through.
TARVIKSMASH_API CmpiObjectPath createLogicalDeviceObjectPath(const std::string& className,
                                                             const std::string& deviceId,
                                                             const std::string& ns);

}  // namespace TarvikSmash

#endif
