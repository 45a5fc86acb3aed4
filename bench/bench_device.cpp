// Device identity: the key parsers and builders, the id translations, the class lookups and the
// class-name and system-device tests, each beside a baseline measured in the same run:
// sscanf for the parsers, snprintf into a buffer then a std::string for the key builders, and a
// plain loop over a local copy of the map's rows for the lookups.
#include <cstdio>
#include <cstring>
#include <string>

#include <tarviksmash/SmashDevice.h>

#include "bench_common.h"

namespace {

using namespace TarvikSmash;

// Targets, shown in the table beside the ratio to the baseline.
const char* const kParserTarget = "<=0.2";  // at least 5x faster than sscanf
const char* const kKeyTarget = "<=1.0";     // no slower than snprintf
const char* const kLookupTarget = "<=1.5";  // within 1.5x of a plain loop

// ---- Baselines over a local copy of the map's rows

EntityDeviceMapEntry g_rows[sizeof entityDeviceMap / sizeof entityDeviceMap[0]];

__attribute__((noinline)) const EntityDeviceMapEntry* loopByEntity(int id) {
    for (const EntityDeviceMapEntry* r = g_rows; r->entityId != -1; ++r) {
        if (r->entityId == id) {
            return r;
        }
    }
    return nullptr;
}

__attribute__((noinline)) const EntityDeviceMapEntry* loopByDevice(int id) {
    for (const EntityDeviceMapEntry* r = g_rows; r->entityId != -1; ++r) {
        if (r->deviceId == id) {
            return r;
        }
    }
    return nullptr;
}

__attribute__((noinline)) int loopEntity2Device(int id) {
    const EntityDeviceMapEntry* r = loopByEntity(id);
    return r ? r->deviceId : -1;
}

__attribute__((noinline)) int loopDevice2Entity(int id) {
    const EntityDeviceMapEntry* r = loopByDevice(id);
    return r ? r->entityId : -1;
}

__attribute__((noinline)) bool loopFill(const EntityDeviceMapEntry* r, std::string* physical,
                                        std::string* logical) {
    if (physical) {
        physical->clear();
    }
    if (logical) {
        logical->clear();
    }
    if (!r) {
        return false;
    }
    if (physical && r->physicalClass) {
        *physical = r->physicalClass;
    }
    if (logical && r->logicalClass) {
        *logical = r->logicalClass;
    }
    return true;
}

__attribute__((noinline)) std::string loopClass(int deviceId, bool physical) {
    const EntityDeviceMapEntry* r = loopByDevice(deviceId);
    const char* cls = r ? (physical ? r->physicalClass : r->logicalClass) : nullptr;
    return cls ? std::string(cls) : std::string();
}

__attribute__((noinline)) std::string loopKeyClass(const std::string& key, bool physical) {
    int first = 0;
    int second = 0;
    if (std::sscanf(key.c_str(), "%d.%d", &first, &second) != 2) {
        return std::string();
    }
    return loopClass(first, physical);
}

__attribute__((noinline)) bool loopIsClass(const std::string& name, bool physical) {
    for (const EntityDeviceMapEntry* r = g_rows; r->entityId != -1; ++r) {
        const char* cls = physical ? r->physicalClass : r->logicalClass;
        if (cls && name == cls) {
            return true;
        }
    }
    return false;
}

__attribute__((noinline)) bool loopSystemDevice(const std::string& logicalClass) {
    for (const EntityDeviceMapEntry* r = g_rows; r->entityId != -1; ++r) {
        if (r->logicalClass && logicalClass == r->logicalClass) {
            return r->isSystemDevice;
        }
    }
    return logicalClass == "Tarvik_NumericSensor" || logicalClass == "Tarvik_DiscreteSensor" ||
           logicalClass == "Tarvik_CacheMemory";
}

__attribute__((noinline)) bool loopSystemDevice(int deviceId) {
    const EntityDeviceMapEntry* r = loopByDevice(deviceId);
    return r && r->isSystemDevice;
}

// ---- Baselines of the key functions

__attribute__((noinline)) bool scanDeviceKey(const std::string& key, int& a, int& b) {
    if (std::sscanf(key.c_str(), "%d.%d", &a, &b) == 2) {
        return true;
    }
    a = b = 0;
    return false;
}

__attribute__((noinline)) bool scanSensorKey(const std::string& key, int& a, int& b, int& c) {
    if (std::sscanf(key.c_str(), "%d.%d.%d", &a, &b, &c) == 3) {
        return true;
    }
    a = b = c = 0;
    return false;
}

__attribute__((noinline)) bool scanLogRecordKey(const std::string& key, int& a) {
    if (std::sscanf(key.c_str(), "%d", &a) == 1) {
        return true;
    }
    a = 0;
    return false;
}

__attribute__((noinline)) std::string printKey(int first, int second) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%d.%d", first, second);
    return std::string(buf, static_cast<std::size_t>(n));
}

__attribute__((noinline)) std::string printKey(int first, const char* text) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, "%d.%s", first, text ? text : "");
    return std::string(buf, static_cast<std::size_t>(n));
}

// ---- Cases

struct IdCase {
    const char* where;  // early, late or absent
    int id;
};
const IdCase kEntityIds[] = {{"early", 3}, {"late", 66}, {"absent", 100}};
const IdCase kSystemIds[] = {{"early", 3}, {"late", 66}, {"absent", 200}};

struct NameCase {
    const char* where;
    const char* name;
};
// Physical classes: first met at entity 3, first met at entity 46, in no row.
const NameCase kPhysicalNames[] = {{"early", "Tarvik_Chip"},
                                   {"late", "Tarvik_MCFirmwareIdentity"},
                                   {"absent", "Tarvik_PhysicalMemory"}};
// Logical classes: first met at entity 3, first met at entity 47, in no row.
const NameCase kLogicalNames[] = {
    {"early", "Tarvik_Processor"}, {"late", "Tarvik_IPMIAccessPoint"}, {"absent", "Tarvik_Memory"}};
// The system-device test also knows three names beyond the map.
const NameCase kSystemNames[] = {{"early", "Tarvik_Processor"},
                                 {"late", "Tarvik_IPMIAccessPoint"},
                                 {"extra", "Tarvik_CacheMemory"},
                                 {"absent", "Tarvik_Chip"}};
// Device keys whose first number is found early, late, not at all, and one that does not parse.
const NameCase kDeviceKeys[] = {
    {"early", "3.1"}, {"late", "66.1"}, {"absent", "100.1"}, {"unparsable", "x.1"}};

struct KeyCase {
    const char* what;
    const char* key;
};
const KeyCase kDeviceKeyParses[] = {{"short", "3.1"},
                                    {"long", "-2147483648.2147483647"},
                                    {"blanks", "  12. +34"},
                                    {"sensor-key", "29.1.5"},
                                    {"text-part", "7.abc"}};
const KeyCase kSensorKeyParses[] = {
    {"short", "29.1.5"}, {"long", "2147483647.-2147483648.65535"}, {"two-numbers", "3.1"}};
const KeyCase kLogRecordKeyParses[] = {{"short", "12"}, {"long", "-2147483648"}, {"text", "abc"}};

void registerParsers() {
    for (const KeyCase& c : kDeviceKeyParses) {
        std::string name = std::string("parseDeviceKey/") + c.what;
        std::string key = c.key;
        bench::op(name, kParserTarget, [key] {
            int a, b;
            bool ok = parseDeviceKey(key, a, b);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        });
        bench::baseline(name, "sscanf", [key] {
            int a, b;
            bool ok = scanDeviceKey(key, a, b);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        });
    }
    for (const KeyCase& c : kSensorKeyParses) {
        std::string name = std::string("parseSensorKey/") + c.what;
        std::string key = c.key;
        bench::op(name, kParserTarget, [key] {
            int a, b, d;
            bool ok = parseSensorKey(key, a, b, d);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            benchmark::DoNotOptimize(d);
        });
        bench::baseline(name, "sscanf", [key] {
            int a, b, d;
            bool ok = scanSensorKey(key, a, b, d);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            benchmark::DoNotOptimize(d);
        });
    }
    for (const KeyCase& c : kLogRecordKeyParses) {
        std::string name = std::string("parseLogRecordKey/") + c.what;
        std::string key = c.key;
        bench::op(name, kParserTarget, [key] {
            int a;
            bool ok = parseLogRecordKey(key, a);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
        });
        bench::baseline(name, "sscanf", [key] {
            int a;
            bool ok = scanLogRecordKey(key, a);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(a);
        });
    }
}

void registerKeyBuilders() {
    // A short key fits the string's own buffer; the extreme values do not.
    struct NumberCase {
        const char* what;
        int first;
        int second;
    };
    const NumberCase numbers[] = {{"short", 3, 1}, {"long", -2147483647 - 1, 2147483647}};
    for (const NumberCase& c : numbers) {
        std::string name = std::string("createDeviceKey(int,int)/") + c.what;
        int first = c.first;
        int second = c.second;
        bench::op(name, kKeyTarget, [first, second] {
            std::string key = createDeviceKey(bench::opaque(first), bench::opaque(second));
            benchmark::DoNotOptimize(key.data());
        });
        bench::baseline(name, "snprintf+string", [first, second] {
            std::string key = printKey(bench::opaque(first), bench::opaque(second));
            benchmark::DoNotOptimize(key.data());
        });
    }
    struct TextCase {
        const char* what;
        int first;
        const char* text;
    };
    const TextCase texts[] = {{"short", 7, "abc"},
                              {"long", -2147483647 - 1, "Tarvik_PhysicalPackage.slot-12"}};
    for (const TextCase& c : texts) {
        std::string name = std::string("createDeviceKey(int,text)/") + c.what;
        int first = c.first;
        const char* text = c.text;
        bench::op(name, kKeyTarget, [first, text] {
            std::string key = createDeviceKey(bench::opaque(first), bench::opaque(text));
            benchmark::DoNotOptimize(key.data());
        });
        bench::baseline(name, "snprintf+string", [first, text] {
            std::string key = printKey(bench::opaque(first), bench::opaque(text));
            benchmark::DoNotOptimize(key.data());
        });
    }
}

void registerIdLookups() {
    for (const IdCase& c : kEntityIds) {
        const std::string where = c.where;
        const int id = c.id;

        bench::op("ipmiEntityId2DeviceId/" + where, kLookupTarget,
                  [id] { benchmark::DoNotOptimize(ipmiEntityId2DeviceId(bench::opaque(id))); });
        bench::baseline("ipmiEntityId2DeviceId/" + where, "loop",
                        [id] { benchmark::DoNotOptimize(loopEntity2Device(bench::opaque(id))); });

        bench::op("deviceId2IPMIEntityId/" + where, kLookupTarget,
                  [id] { benchmark::DoNotOptimize(deviceId2IPMIEntityId(bench::opaque(id))); });
        bench::baseline("deviceId2IPMIEntityId/" + where, "loop",
                        [id] { benchmark::DoNotOptimize(loopDevice2Entity(bench::opaque(id))); });

        // The outputs keep their capacity from one iteration to the next, as a provider's
        // strings in a loop over entities would.
        bench::op("ipmiEntityId2LogicalPhysical/" + where, kLookupTarget, [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                ipmiEntityId2LogicalPhysical(bench::opaque(id), physical, logical));
        });
        bench::baseline("ipmiEntityId2LogicalPhysical/" + where, "loop", [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                loopFill(loopByEntity(bench::opaque(id)), &physical, &logical));
        });

        bench::op("deviceId2LogicalPhysical/" + where, kLookupTarget, [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                deviceId2LogicalPhysical(bench::opaque(id), physical, logical));
        });
        bench::baseline("deviceId2LogicalPhysical/" + where, "loop", [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                loopFill(loopByDevice(bench::opaque(id)), &physical, &logical));
        });

        bench::op("ipmiEntityId2Physical/" + where, kLookupTarget, [id] {
            static std::string physical;
            benchmark::DoNotOptimize(ipmiEntityId2Physical(bench::opaque(id), physical));
        });
        bench::baseline("ipmiEntityId2Physical/" + where, "loop", [id] {
            static std::string physical;
            benchmark::DoNotOptimize(loopFill(loopByEntity(bench::opaque(id)), &physical, nullptr));
        });

        bench::op("ipmiEntityId2Logical/" + where, kLookupTarget, [id] {
            static std::string logical;
            benchmark::DoNotOptimize(ipmiEntityId2Logical(bench::opaque(id), logical));
        });
        bench::baseline("ipmiEntityId2Logical/" + where, "loop", [id] {
            static std::string logical;
            benchmark::DoNotOptimize(loopFill(loopByEntity(bench::opaque(id)), nullptr, &logical));
        });

        bench::op("deviceId2PhysicalClass/" + where, kLookupTarget, [id] {
            std::string cls = deviceId2PhysicalClass(bench::opaque(id));
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceId2PhysicalClass/" + where, "loop", [id] {
            std::string cls = loopClass(bench::opaque(id), true);
            benchmark::DoNotOptimize(cls.data());
        });

        bench::op("deviceId2LogicalClass/" + where, kLookupTarget, [id] {
            std::string cls = deviceId2LogicalClass(bench::opaque(id));
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceId2LogicalClass/" + where, "loop", [id] {
            std::string cls = loopClass(bench::opaque(id), false);
            benchmark::DoNotOptimize(cls.data());
        });
    }

    for (const NameCase& c : kDeviceKeys) {
        const std::string where = c.where;
        const std::string key = c.name;
        bench::op("deviceIdKey2PhysicalClass/" + where, kLookupTarget, [key] {
            std::string cls = deviceIdKey2PhysicalClass(key);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceIdKey2PhysicalClass/" + where, "sscanf+loop", [key] {
            std::string cls = loopKeyClass(key, true);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::op("deviceIdKey2LogicalClass/" + where, kLookupTarget, [key] {
            std::string cls = deviceIdKey2LogicalClass(key);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceIdKey2LogicalClass/" + where, "sscanf+loop", [key] {
            std::string cls = loopKeyClass(key, false);
            benchmark::DoNotOptimize(cls.data());
        });
    }
}

void registerClassTests() {
    for (const NameCase& c : kPhysicalNames) {
        const std::string name = c.name;
        bench::op(std::string("isSmashPhysicalClass/") + c.where, kLookupTarget,
                  [name] { benchmark::DoNotOptimize(isSmashPhysicalClass(name)); });
        bench::baseline(std::string("isSmashPhysicalClass/") + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopIsClass(name, true)); });
    }
    for (const NameCase& c : kLogicalNames) {
        const std::string name = c.name;
        bench::op(std::string("isSmashLogicalClass/") + c.where, kLookupTarget,
                  [name] { benchmark::DoNotOptimize(isSmashLogicalClass(name)); });
        bench::baseline(std::string("isSmashLogicalClass/") + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopIsClass(name, false)); });
    }
    for (const NameCase& c : kSystemNames) {
        const std::string name = c.name;
        bench::op(std::string("logicalIsSystemDevice(class)/") + c.where, kLookupTarget,
                  [name] { benchmark::DoNotOptimize(logicalIsSystemDevice(name)); });
        bench::baseline(std::string("logicalIsSystemDevice(class)/") + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopSystemDevice(name)); });
    }
    for (const IdCase& c : kSystemIds) {
        const int id = c.id;
        bench::op(std::string("logicalIsSystemDevice(id)/") + c.where, kLookupTarget,
                  [id] { benchmark::DoNotOptimize(logicalIsSystemDevice(bench::opaque(id))); });
        bench::baseline(std::string("logicalIsSystemDevice(id)/") + c.where, "loop",
                        [id] { benchmark::DoNotOptimize(loopSystemDevice(bench::opaque(id))); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The baselines walk a copy of the rows, made after the library has filled its class
    // columns, so that both sides scan the same data.
    std::memcpy(g_rows, entityDeviceMap, sizeof g_rows);
    registerParsers();
    registerKeyBuilders();
    registerIdLookups();
    registerClassTests();
    return bench::runAll(argc, argv);
}
