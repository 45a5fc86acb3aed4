// Device identity: packed identifiers and text keys, the entity-to-class map, the IPMI
// availability check, and the physical element and logical device object paths.
#include <tarviksmash/SmashDevice.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <tarvik/Tarvik.h>

#include "CmpiValues.h"
#include "EntityIndex.h"

namespace TarvikSmash {

namespace {

// ---- Packing factors
const std::uint32_t entityFactor = 10000;
const std::uint32_t sensorFactor = 256;
const std::uint32_t logRecordFactor = 100000;

// low + high * factor in 32-bit two's-complement arithmetic. The sum is formed in unsigned
// arithmetic, where wrapping is defined, and converted back.
int pack(int low, int high, std::uint32_t factor) {
    return static_cast<int>(static_cast<std::uint32_t>(low) +
                            static_cast<std::uint32_t>(high) * factor);
}

// packed - high * factor, wrapping like pack.
int unpack(int packed, int high, std::uint32_t factor) {
    return static_cast<int>(static_cast<std::uint32_t>(packed) -
                            static_cast<std::uint32_t>(high) * factor);
}

// ---- Key scanning
//
// The keys are read as sscanf would read them with "%d", "%d.%d" and "%d.%d.%d", from the
// key's C string (so the text ends at its first NUL byte), without allocating.

// White space as isspace() sees it in the C locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One "%d" conversion at p: white space, an optional sign, one or more decimal digits. On
// success stores the number (clamped to INT_MIN or INT_MAX when it does not fit), advances p
// past the digits and returns true; returns false when no digit follows.
bool scanNumber(const char*& p, int& value) {
    const char* s = p;
    while (isSpace(*s)) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!isDigit(*s)) {
        return false;
    }
    // The magnitude stops growing once it passes 2^31, which every clamped value does.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT_MAX) + 1;
    std::uint64_t magnitude = 0;
    for (; isDigit(*s); ++s) {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*s - '0');
        }
    }
    if (negative) {
        value = magnitude >= limit ? INT_MIN : -static_cast<int>(magnitude);
    } else {
        value =
            magnitude > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
    }
    p = s;
    return true;
}

// Reads count numbers joined by "." into numbers[0..count-1]; true when all were read. A "."
// must follow the number before it at once; text after the last number is ignored.
bool scanKey(const std::string& key, int* numbers, int count) {
    const char* p = key.c_str();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        if (!scanNumber(p, numbers[i])) {
            return false;
        }
    }
    return true;
}

// The longest plain decimal of an int: "-2147483648".
const std::size_t maxDecimal = 11;

// Writes value in plain decimal so that it ends just before end; returns its first character.
char* writeDecimal(int value, char* end) {
    // The magnitude in unsigned arithmetic, so INT_MIN needs no negation of a signed value.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--end = '-';
    }
    return end;
}

}  // namespace

// ---- Packed identifiers

void updateEntityDeviceId(int deviceId, int nodeId, int& entityDeviceId) {
    entityDeviceId = pack(deviceId, nodeId, entityFactor);
}

void restoreEntityDeviceId(int entityDeviceId, int nodeId, int& deviceId) {
    deviceId = unpack(entityDeviceId, nodeId, entityFactor);
}

void restoreEntityDeviceId(int entityDeviceId, int& deviceId) {
    restoreEntityDeviceId(entityDeviceId, getEntityNodeIdfromDeviceId(entityDeviceId), deviceId);
}

int getEntityNodeIdfromDeviceId(int entityDeviceId) {
    return entityDeviceId / static_cast<int>(entityFactor);
}

void updateSensorDeviceId(int deviceId, int high, int& sensorDeviceId) {
    sensorDeviceId = pack(deviceId, high, sensorFactor);
}

void restoreSensorDeviceId(int sensorDeviceId, int high, int& deviceId) {
    deviceId = unpack(sensorDeviceId, high, sensorFactor);
}

void restoreSensorDeviceId(int sensorDeviceId, int& deviceId) {
    restoreSensorDeviceId(sensorDeviceId, sensorDeviceId / static_cast<int>(sensorFactor),
                          deviceId);
}

void updateLogRecordId(int recordId, int high, int& logRecordId) {
    logRecordId = pack(recordId, high, logRecordFactor);
}

void restoreLogRecordId(int logRecordId, int& high, int& recordId) {
    const int h = logRecordId / static_cast<int>(logRecordFactor);
    const int r = unpack(logRecordId, h, logRecordFactor);
    high = h;
    recordId = r;
}

// ---- Text keys

bool parseDeviceKey(const std::string& key, int& first, int& second) {
    int n[2] = {0, 0};
    const bool ok = scanKey(key, n, 2);
    first = ok ? n[0] : 0;
    second = ok ? n[1] : 0;
    return ok;
}

bool parseSensorKey(const std::string& key, int& first, int& second, int& third) {
    int n[3] = {0, 0, 0};
    const bool ok = scanKey(key, n, 3);
    first = ok ? n[0] : 0;
    second = ok ? n[1] : 0;
    third = ok ? n[2] : 0;
    return ok;
}

bool parseLogRecordKey(const std::string& key, int& number) {
    int n[1] = {0};
    const bool ok = scanKey(key, n, 1);
    number = ok ? n[0] : 0;
    return ok;
}

std::string createDeviceKey(int first, int second) {
    char buffer[2 * maxDecimal + 1];
    char* const end = buffer + sizeof buffer;
    char* begin = writeDecimal(second, end);
    *--begin = '.';
    begin = writeDecimal(first, begin);
    return std::string(begin, end);
}

std::string createDeviceKey(int first, const char* text) {
    char buffer[maxDecimal + 1];
    char* const end = buffer + sizeof buffer;
    char* begin = end;
    *--begin = '.';
    begin = writeDecimal(first, begin);
    const std::size_t prefix = static_cast<std::size_t>(end - begin);
    const std::size_t textLength = text ? std::strlen(text) : 0;
    std::string key;
    key.reserve(prefix + textLength);
    key.append(begin, prefix);
    if (text) {
        key.append(text, textLength);
    }
    return key;
}

// ---- Entity-to-class map

const char* clsMCFirmware = "Tarvik_MCFirmwareIdentity";
const char* clsFirmware = "Tarvik_SMASHFirmwareIdentity";
const char* clsSoftware = "Tarvik_SMASHSoftwareIdentity";
const char* clsChassis = "Tarvik_Chassis";
const char* clsCard = "Tarvik_Card";
const char* clsPhysMem = "Tarvik_PhysicalMemory";
const char* clsPhysPkg = "Tarvik_PhysicalPackage";
const char* clsChip = "Tarvik_Chip";
const char* clsEthernetPort = "Tarvik_EthernetPort";
const char* clsAccessPoint = "Tarvik_IPMIAccessPoint";
const char* clsBattery = "Tarvik_Battery";
const char* clsFan = "Tarvik_Fan";
const char* clsPowerSupply = "Tarvik_PowerSupply";
const char* clsMemory = "Tarvik_Memory";
const char* clsSubSystem = "Tarvik_HardwareSubSystem";
const char* clsDiskDrive = "Tarvik_DiskDrive";
const char* clsProcessor = "Tarvik_Processor";

// Entity id, device id, physical class, logical class, system device. The class columns are
// filled at load time (see classCells below); the comment names the IPMI entity.
EntityDeviceMapEntry entityDeviceMap[59] = {
    {1, 1, nullptr, nullptr, true},     // other
    {2, 2, nullptr, nullptr, true},     // unspecified
    {3, 3, nullptr, nullptr, true},     // processor
    {4, 4, nullptr, nullptr, true},     // disk or disk bay
    {5, 5, nullptr, nullptr, true},     // peripheral bay
    {6, 6, nullptr, nullptr, true},     // system management module
    {7, 7, nullptr, nullptr, true},     // system board
    {8, 8, nullptr, nullptr, false},    // memory module
    {9, 9, nullptr, nullptr, true},     // processor module
    {10, 10, nullptr, nullptr, true},   // power supply
    {11, 11, nullptr, nullptr, true},   // add-in card
    {12, 12, nullptr, nullptr, true},   // front panel board
    {13, 13, nullptr, nullptr, true},   // back panel board
    {14, 14, nullptr, nullptr, true},   // power system board
    {15, 15, nullptr, nullptr, true},   // drive backplane
    {16, 16, nullptr, nullptr, true},   // system internal expansion board
    {17, 17, nullptr, nullptr, true},   // other system board
    {18, 18, nullptr, nullptr, true},   // processor board
    {19, 19, nullptr, nullptr, true},   // power unit / power domain
    {20, 20, nullptr, nullptr, true},   // power module / DC-to-DC converter
    {21, 21, nullptr, nullptr, true},   // power management / power distribution board
    {22, 22, nullptr, nullptr, true},   // chassis back panel board
    {23, 23, nullptr, nullptr, true},   // system chassis
    {24, 24, nullptr, nullptr, true},   // sub-chassis
    {25, 25, nullptr, nullptr, true},   // other chassis board
    {26, 26, nullptr, nullptr, true},   // disk drive bay
    {27, 27, nullptr, nullptr, true},   // peripheral bay
    {28, 28, nullptr, nullptr, true},   // device bay
    {29, 29, nullptr, nullptr, true},   // fan / cooling device
    {30, 30, nullptr, nullptr, true},   // cooling unit / cooling domain
    {31, 31, nullptr, nullptr, true},   // cable / interconnect
    {32, 32, nullptr, nullptr, false},  // memory device
    {33, 33, nullptr, nullptr, true},   // system management software
    {34, 34, nullptr, nullptr, true},   // system firmware
    {35, 35, nullptr, nullptr, true},   // operating system
    {36, 36, nullptr, nullptr, true},   // system bus
    {37, 37, nullptr, nullptr, true},   // group
    {38, 38, nullptr, nullptr, true},   // remote (out of band) management communication device
    {39, 39, nullptr, nullptr, true},   // external environment
    {40, 40, nullptr, nullptr, true},   // battery
    {41, 41, nullptr, nullptr, true},   // processing blade
    {42, 42, nullptr, nullptr, true},   // connectivity switch
    {43, 43, nullptr, nullptr, true},   // processor/memory module
    {44, 44, nullptr, nullptr, false},  // I/O module
    {45, 45, nullptr, nullptr, false},  // processor/IO module
    {46, 46, nullptr, nullptr, true},   // management controller firmware
    {47, 47, nullptr, nullptr, false},  // IPMI channel
    {48, 48, nullptr, nullptr, true},   // PCI bus
    {49, 49, nullptr, nullptr, true},   // PCI Express bus
    {50, 50, nullptr, nullptr, true},   // SCSI bus (parallel)
    {51, 51, nullptr, nullptr, true},   // SATA / SAS bus
    {52, 52, nullptr, nullptr, true},   // processor / front-side bus
    {53, 53, nullptr, nullptr, true},   // real time clock
    {54, 54, nullptr, nullptr, true},   // reserved
    {55, 55, nullptr, nullptr, true},   // air inlet
    {64, 64, nullptr, nullptr, true},   // air inlet
    {65, 65, nullptr, nullptr, true},   // processor
    {66, 66, nullptr, nullptr, true},   // baseboard
    {-1, -1, nullptr, nullptr, true},   // end marker
};

namespace {

const int endMarker = -1;

// The class cells of entityDeviceMap, by entity id: which class-name constant each side takes.
struct ClassCells {
    int entityId;
    const char* const* physicalClass;
    const char* const* logicalClass;
};

const ClassCells classCells[] = {
    {3, &clsChip, &clsProcessor},
    {4, &clsPhysPkg, &clsDiskDrive},
    {5, &clsPhysPkg, nullptr},
    {6, &clsPhysPkg, &clsSubSystem},
    {7, &clsCard, &clsSubSystem},
    {9, &clsPhysPkg, &clsProcessor},
    {10, &clsPhysPkg, &clsPowerSupply},
    {11, &clsCard, &clsSubSystem},
    {12, &clsCard, nullptr},
    {13, &clsCard, nullptr},
    {14, &clsCard, &clsPowerSupply},
    {15, &clsCard, nullptr},
    {16, &clsCard, &clsSubSystem},
    {17, &clsCard, nullptr},
    {18, &clsCard, &clsProcessor},
    {19, &clsPhysPkg, &clsPowerSupply},
    {20, &clsPhysPkg, &clsPowerSupply},
    {21, &clsCard, &clsPowerSupply},
    {22, &clsCard, nullptr},
    {23, &clsChassis, nullptr},
    {24, &clsChassis, nullptr},
    {25, &clsCard, nullptr},
    {26, &clsPhysPkg, nullptr},
    {27, &clsPhysPkg, nullptr},
    {28, &clsPhysPkg, nullptr},
    {29, &clsPhysPkg, &clsFan},
    {30, &clsPhysPkg, &clsFan},
    {31, &clsPhysPkg, nullptr},
    {33, &clsSoftware, nullptr},
    {34, &clsFirmware, nullptr},
    {35, &clsSoftware, nullptr},
    {36, &clsPhysPkg, nullptr},
    {38, &clsCard, &clsSubSystem},
    {40, &clsPhysPkg, &clsBattery},
    {41, &clsPhysPkg, &clsSubSystem},
    {42, &clsPhysPkg, &clsSubSystem},
    {43, &clsPhysPkg, &clsSubSystem},
    {44, &clsPhysPkg, &clsSubSystem},
    {45, &clsPhysPkg, &clsSubSystem},
    {46, &clsMCFirmware, nullptr},
    {47, nullptr, &clsAccessPoint},
    {65, &clsChip, &clsProcessor},
    {66, &clsCard, &clsSubSystem},

};

// Class names that are system devices without being a logical class of the map.
const char* const systemDeviceClasses[] = {"Tarvik_NumericSensor", "Tarvik_DiscreteSensor",
                                           "Tarvik_CacheMemory"};

// The lookups' indexes, built from the filled map while the library loads (below) and only read
// afterwards. Constant-initialised, so it is in place before any load-time code runs.
TarvikSmashInternal::EntityIndex entityIndex;

// Copies the values of the class-name constants into the map when the library is loaded, then
// builds the indexes from the map as it now stands.
struct ClassColumnsFiller {
    ClassColumnsFiller() {
        for (const ClassCells& cells : classCells) {
            for (EntityDeviceMapEntry* e = entityDeviceMap; e->entityId != endMarker; ++e) {
                if (e->entityId == cells.entityId) {
                    e->physicalClass = cells.physicalClass ? *cells.physicalClass : nullptr;
                    e->logicalClass = cells.logicalClass ? *cells.logicalClass : nullptr;
                    break;
                }
            }
        }
        entityIndex.build(entityDeviceMap, sizeof entityDeviceMap / sizeof entityDeviceMap[0],
                          systemDeviceClasses,
                          sizeof systemDeviceClasses / sizeof systemDeviceClasses[0]);
    }
};
const ClassColumnsFiller classColumnsFiller;

using TarvikSmashInternal::IndexedRow;

}  // namespace

int ipmiEntityId2DeviceId(int entityId) {
    return entityIndex.byEntityId(entityId).deviceId;
}

int deviceId2IPMIEntityId(int deviceId) {
    return entityIndex.byDeviceId(deviceId).entityId;
}

bool ipmiEntityId2LogicalPhysical(int entityId, std::string& physicalClass,
                                  std::string& logicalClass) {
    return entityIndex.fillClasses(entityIndex.byEntityId(entityId), physicalClass, logicalClass);
}

bool deviceId2LogicalPhysical(int deviceId, std::string& physicalClass, std::string& logicalClass) {
    return entityIndex.fillClasses(entityIndex.byDeviceId(deviceId), physicalClass, logicalClass);
}

// One side of ipmiEntityId2LogicalPhysical; the other side's class is not copied anywhere.
bool ipmiEntityId2Physical(int entityId, std::string& physicalClass) {
    return entityIndex.fillClass(entityIndex.byEntityId(entityId), &IndexedRow::physical,
                                 physicalClass);
}

bool ipmiEntityId2Logical(int entityId, std::string& logicalClass) {
    return entityIndex.fillClass(entityIndex.byEntityId(entityId), &IndexedRow::logical,
                                 logicalClass);
}

std::string deviceId2PhysicalClass(int deviceId) {
    return entityIndex.classOf(entityIndex.byDeviceId(deviceId), &IndexedRow::physical);
}

std::string deviceId2LogicalClass(int deviceId) {
    return entityIndex.classOf(entityIndex.byDeviceId(deviceId), &IndexedRow::logical);
}

std::string deviceIdKey2PhysicalClass(const std::string& deviceKey) {
    return entityIndex.classOfKey(deviceKey, &IndexedRow::physical);
}

std::string deviceIdKey2LogicalClass(const std::string& deviceKey) {
    return entityIndex.classOfKey(deviceKey, &IndexedRow::logical);
}

bool isSmashPhysicalClass(const std::string& className) {
    return entityIndex.byName(className).physical;
}

bool isSmashLogicalClass(const std::string& className) {
    return entityIndex.byName(className).logical;
}

// The index holds the scan's answer for every name: the flag of the first row with it as
// logical class, else true for the three extra names, else (any other name) false.
bool logicalIsSystemDevice(const std::string& logicalClass) {
    return entityIndex.byName(logicalClass).systemDevice;
}

bool logicalIsSystemDevice(int deviceId) {
    return entityIndex.byDeviceId(deviceId).isSystemDevice;
}

// ---- IPMI availability

namespace {

const char* const chassisNS = "root/cimv2";
const char* const chassisClass = "Tarvik_Chassis";
const char* const propIpmiNodeCount = "IpmiNodeCount";
const char* const fmtNodeCountFailed = "Failed to get IPMI node count from Tarvik_Chassis: %s";

const char* const simulationMarker = "/var/log/ipmi";
const char devicePrefix[] = "/dev/ipmi";
const char* const msgNoNodes = "No IPMI nodes were found on this system";
const char* const msgFilePrefix = "File ";
const char* const msgNotFound = " not found";
const char* const msgNoAccess = "Current user doesn't have access to file ";

// The node count once learned (0 to 65535), -1 until then. Written by whichever thread reads a
// count first (several may, each storing what it read), never set back.
std::atomic<std::int32_t> deviceCount{-1};

// The base library's flag, read as the byte it is: any non-zero value means simulation, and a
// bool object holding another value than 0 or 1 must not be read as a bool.
bool simulationMode() {
    return *reinterpret_cast<const volatile unsigned char*>(&TarvikSimulation) != 0;
}

}  // namespace

int ipmiNodesNum(const CmpiBroker& broker, const CmpiContext& ctx) {
    const std::int32_t known = deviceCount.load(std::memory_order_acquire);
    if (known >= 0) {
        return known;
    }
    try {
        CmpiObjectPath path(chassisNS, chassisClass);
        CmpiEnumeration chassis = const_cast<CmpiBroker&>(broker).enumInstances(ctx, path, nullptr);
        if (chassis.hasNext()) {
            CmpiInstance first = chassis.getNext();
            // A CIM NULL count is no count: a failed query, not a value to keep for good.
            const CMPIUint16 count =
                TarvikSmashInternal::uint16Value(first.getProperty(propIpmiNodeCount));
            const std::int32_t nodes = static_cast<std::int32_t>(count);
            deviceCount.store(nodes, std::memory_order_release);
            return nodes;
        }
    } catch (CmpiStatus& status) {
        syslog(LOG_WARNING, fmtNodeCountFailed, TarvikSmashInternal::statusText(status));
    }
    // Another thread may have learned the count in the meantime.
    const std::int32_t now = deviceCount.load(std::memory_order_acquire);
    return now >= 0 ? now : 0;
}

bool ipmiAvailable(std::string& reason, const CmpiBroker& broker, const CmpiContext& ctx) {
    const bool simulation = simulationMode();
    reason.clear();
    if (simulation) {
        struct stat status;
        return stat(simulationMarker, &status) == 0;
    }
    const int nodes = ipmiNodesNum(broker, ctx);
    if (nodes == 0) {
        reason = msgNoNodes;
        return false;
    }
    // "/dev/ipmi" and the node number, written in place for each node.
    char path[sizeof devicePrefix + maxDecimal];
    std::memcpy(path, devicePrefix, sizeof devicePrefix - 1);
    char* const number = path + sizeof devicePrefix - 1;
    bool available = true;
    for (int node = 0; node < nodes; ++node) {
        char digits[maxDecimal];
        const char* begin = writeDecimal(node, digits + sizeof digits);
        const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - begin);
        std::memcpy(number, begin, length);
        number[length] = '\0';
        if (access(path, F_OK) != 0) {
            reason = std::string(msgFilePrefix) + path + msgNotFound;
            available = false;
        } else if (access(path, R_OK | W_OK) != 0) {
            reason = std::string(msgNoAccess) + path;
            available = false;
        }
    }
    return available;
}

// ---- Object paths

namespace {

const char* const keyCreationClassName = "CreationClassName";
const char* const keyTag = "Tag";
const char* const keySystemCreationClassName = "SystemCreationClassName";
const char* const keySystemName = "SystemName";
const char* const keyDeviceID = "DeviceID";
// The SystemName of every logical device path, whatever the host: a value other providers
// match on, so it stays as it is.
const char* const logicalDeviceSystemName = "Fix_Me #10";

}  // namespace

CmpiObjectPath createPhysicalElementObjectPath(const std::string& className, const std::string& tag,
                                               const std::string& ns) {
    CmpiObjectPath path(ns.c_str(), className.c_str());
    path.setKey(keyCreationClassName, CmpiData(className.c_str()));
    path.setKey(keyTag, CmpiData(tag.c_str()));
    return path;
}

CmpiObjectPath createLogicalDeviceObjectPath(const std::string& className,
                                             const std::string& deviceId, const std::string& ns) {
    CmpiObjectPath path(ns.c_str(), className.c_str());
    const std::string systemClass = Tarvik::getComputerSystemClassName();
    path.setKey(keySystemCreationClassName, CmpiData(systemClass.c_str()));
    path.setKey(keySystemName, CmpiData(logicalDeviceSystemName));
    path.setKey(keyCreationClassName, CmpiData(className.c_str()));
    path.setKey(keyDeviceID, CmpiData(deviceId.c_str()));
    return path;
}

}  // namespace TarvikSmash
