// Device identity: the key parsers and builders, the id translations, the class lookups and the
// class-name and system-device tests, each beside a baseline measured in the same run:
// sscanf for the parsers, snprintf into a buffer then a std::string for the key builders, and a
// plain loop over a local copy of the map's rows for the lookups. The lookups that give class
// names also have a floor: the same string copies alone (after the library's own key parser,
// for the key lookups), the least that any lookup giving those strings must do. Last, the time
// to build the lookups' indexes from the map, which the library does once while it loads.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tarviksmash/SmashDevice.h>

#include "../src/EntityIndex.h"
#include "bench_common.h"

namespace {

using namespace TarvikSmash;

// Targets, shown in the table beside the ratio to the baseline.
const char* const kParserTarget = "<=0.2";  // at least 5x faster than sscanf
const char* const kKeyTarget = "<=1.0";     // no slower than snprintf
// Lookups that answer a number or a flag by id: one indexed load, and far below the loop where
// it has to walk.
const char* const kIdTarget = "<=5ns";
const char* const kIdWalkTarget = "<=5ns <=0.25";
// Lookups that give class names: the string copies alone, plus little.
const char* const kStringTarget = "<=floor+5ns";
// Class tests: one hash and one comparison on any input, and far below the loop where it walks.
const char* const kClassTarget = "<=40ns";
const char* const kClassWalkTarget = "<=40ns <=0.15";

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

// "late" and "absent" are the cases where the loop walks most or all of the rows.
bool walks(const std::string& where) {
    return where == "late" || where == "absent";
}

struct NameCase {
    std::string where;
    std::string name;
};

// Device keys whose first number is found early, late, not at all, and one that does not parse.
const IdCase kKeyIds[] = {{"early", 3}, {"late", 66}, {"absent", 100}};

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

// ---- Floors: the string copies that a lookup's answer needs, of texts known in advance

// A class text with its length, hidden from the optimiser at each call.
struct Text {
    const char* text;  // null: no class
    std::size_t length;
};

Text textOf(const char* cls) {
    return Text{cls, cls ? std::strlen(cls) : 0};
}

__attribute__((noinline)) void copyInto(std::string& output, Text t) {
    output.clear();
    if (t.text) {
        output.assign(bench::opaque(t.text), bench::opaque(t.length));
    }
}

__attribute__((noinline)) std::string copyOf(Text t) {
    return t.text ? std::string(bench::opaque(t.text), bench::opaque(t.length)) : std::string();
}

void registerIdLookups() {
    for (const IdCase& c : kEntityIds) {
        const std::string where = c.where;
        const int id = c.id;
        const char* const idTarget = walks(where) ? kIdWalkTarget : kIdTarget;
        // What the answers hold, for the floors.
        const EntityDeviceMapEntry* byEntity = loopByEntity(id);
        const EntityDeviceMapEntry* byDevice = loopByDevice(id);
        const Text entityPhysical = textOf(byEntity ? byEntity->physicalClass : nullptr);
        const Text entityLogical = textOf(byEntity ? byEntity->logicalClass : nullptr);
        const Text devicePhysical = textOf(byDevice ? byDevice->physicalClass : nullptr);
        const Text deviceLogical = textOf(byDevice ? byDevice->logicalClass : nullptr);

        bench::op("ipmiEntityId2DeviceId/" + where, idTarget,
                  [id] { benchmark::DoNotOptimize(ipmiEntityId2DeviceId(bench::opaque(id))); });
        bench::baseline("ipmiEntityId2DeviceId/" + where, "loop",
                        [id] { benchmark::DoNotOptimize(loopEntity2Device(bench::opaque(id))); });

        bench::op("deviceId2IPMIEntityId/" + where, idTarget,
                  [id] { benchmark::DoNotOptimize(deviceId2IPMIEntityId(bench::opaque(id))); });
        bench::baseline("deviceId2IPMIEntityId/" + where, "loop",
                        [id] { benchmark::DoNotOptimize(loopDevice2Entity(bench::opaque(id))); });

        // The outputs keep their capacity from one iteration to the next, as a provider's
        // strings in a loop over entities would.
        bench::op("ipmiEntityId2LogicalPhysical/" + where, kStringTarget, [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                ipmiEntityId2LogicalPhysical(bench::opaque(id), physical, logical));
        });
        bench::baseline("ipmiEntityId2LogicalPhysical/" + where, "loop", [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                loopFill(loopByEntity(bench::opaque(id)), &physical, &logical));
        });
        bench::floor("ipmiEntityId2LogicalPhysical/" + where, "copies",
                     [entityPhysical, entityLogical] {
                         static std::string physical, logical;
                         logical.clear();
                         copyInto(physical, entityPhysical);
                         copyInto(logical, entityLogical);
                         benchmark::DoNotOptimize(physical.data());
                     });

        bench::op("deviceId2LogicalPhysical/" + where, kStringTarget, [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                deviceId2LogicalPhysical(bench::opaque(id), physical, logical));
        });
        bench::baseline("deviceId2LogicalPhysical/" + where, "loop", [id] {
            static std::string physical, logical;
            benchmark::DoNotOptimize(
                loopFill(loopByDevice(bench::opaque(id)), &physical, &logical));
        });
        bench::floor("deviceId2LogicalPhysical/" + where, "copies",
                     [devicePhysical, deviceLogical] {
                         static std::string physical, logical;
                         logical.clear();
                         copyInto(physical, devicePhysical);
                         copyInto(logical, deviceLogical);
                         benchmark::DoNotOptimize(physical.data());
                     });

        bench::op("ipmiEntityId2Physical/" + where, kStringTarget, [id] {
            static std::string physical;
            benchmark::DoNotOptimize(ipmiEntityId2Physical(bench::opaque(id), physical));
        });
        bench::baseline("ipmiEntityId2Physical/" + where, "loop", [id] {
            static std::string physical;
            benchmark::DoNotOptimize(loopFill(loopByEntity(bench::opaque(id)), &physical, nullptr));
        });
        bench::floor("ipmiEntityId2Physical/" + where, "copies", [entityPhysical] {
            static std::string physical;
            copyInto(physical, entityPhysical);
            benchmark::DoNotOptimize(physical.data());
        });

        bench::op("ipmiEntityId2Logical/" + where, kStringTarget, [id] {
            static std::string logical;
            benchmark::DoNotOptimize(ipmiEntityId2Logical(bench::opaque(id), logical));
        });
        bench::baseline("ipmiEntityId2Logical/" + where, "loop", [id] {
            static std::string logical;
            benchmark::DoNotOptimize(loopFill(loopByEntity(bench::opaque(id)), nullptr, &logical));
        });
        bench::floor("ipmiEntityId2Logical/" + where, "copies", [entityLogical] {
            static std::string logical;
            copyInto(logical, entityLogical);
            benchmark::DoNotOptimize(logical.data());
        });

        bench::op("deviceId2PhysicalClass/" + where, kStringTarget, [id] {
            std::string cls = deviceId2PhysicalClass(bench::opaque(id));
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceId2PhysicalClass/" + where, "loop", [id] {
            std::string cls = loopClass(bench::opaque(id), true);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::floor("deviceId2PhysicalClass/" + where, "copies", [devicePhysical] {
            std::string cls = copyOf(devicePhysical);
            benchmark::DoNotOptimize(cls.data());
        });

        bench::op("deviceId2LogicalClass/" + where, kStringTarget, [id] {
            std::string cls = deviceId2LogicalClass(bench::opaque(id));
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceId2LogicalClass/" + where, "loop", [id] {
            std::string cls = loopClass(bench::opaque(id), false);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::floor("deviceId2LogicalClass/" + where, "copies", [deviceLogical] {
            std::string cls = copyOf(deviceLogical);
            benchmark::DoNotOptimize(cls.data());
        });
    }

    std::vector<NameCase> keys;
    for (const IdCase& c : kKeyIds) {
        keys.push_back({c.where, std::to_string(c.id) + ".1"});
    }
    keys.push_back({"unparsable", "x.1"});
    for (const NameCase& c : keys) {
        const std::string where = c.where;
        const std::string key = c.name;
        int first = 0, second = 0;
        const EntityDeviceMapEntry* r =
            parseDeviceKey(key, first, second) ? loopByDevice(first) : nullptr;
        const Text physical = textOf(r ? r->physicalClass : nullptr);
        const Text logical = textOf(r ? r->logicalClass : nullptr);
        bench::op("deviceIdKey2PhysicalClass/" + where, kStringTarget, [key] {
            std::string cls = deviceIdKey2PhysicalClass(key);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceIdKey2PhysicalClass/" + where, "sscanf+loop", [key] {
            std::string cls = loopKeyClass(key, true);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::floor("deviceIdKey2PhysicalClass/" + where, "parse+copy", [key, physical] {
            int a, b;
            benchmark::DoNotOptimize(parseDeviceKey(key, a, b));
            std::string cls = copyOf(physical);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::op("deviceIdKey2LogicalClass/" + where, kStringTarget, [key] {
            std::string cls = deviceIdKey2LogicalClass(key);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::baseline("deviceIdKey2LogicalClass/" + where, "sscanf+loop", [key] {
            std::string cls = loopKeyClass(key, false);
            benchmark::DoNotOptimize(cls.data());
        });
        bench::floor("deviceIdKey2LogicalClass/" + where, "parse+copy", [key, logical] {
            int a, b;
            benchmark::DoNotOptimize(parseDeviceKey(key, a, b));
            std::string cls = copyOf(logical);
            benchmark::DoNotOptimize(cls.data());
        });
    }
}

// ---- Inputs of the class tests

// An index built here from the map, as the library builds its own, to find the names that its
// hash cannot tell from a held one.
const TarvikSmashInternal::EntityIndex& localIndex() {
    static TarvikSmashInternal::EntityIndex index;
    static const char* const extras[] = {"Tarvik_NumericSensor", "Tarvik_DiscreteSensor",
                                         "Tarvik_CacheMemory"};
    static bool built = (index.build(g_rows, sizeof g_rows / sizeof g_rows[0], extras, 3), true);
    (void)built;
    return index;
}

// A name of the same length and full hash as held, other than it, or held itself if none.
std::string sameHashAs(const std::string& held) {
    const TarvikSmashInternal::NameIndex& names = localIndex().names();
    const std::uint64_t h = TarvikSmashInternal::nameHash(held.data(), held.size(), names.seed());
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::string v = held;
        v[i] = v[i] == 'Q' ? 'q' : 'Q';
        if (TarvikSmashInternal::nameHash(v.data(), v.size(), names.seed()) == h) {
            return v;
        }
    }
    return held;
}

// A name of the same length in the same home slot as held, other than it.
std::string sameSlotAs(const std::string& held) {
    const TarvikSmashInternal::NameIndex& names = localIndex().names();
    const unsigned shift = TarvikSmashInternal::kSlotShift;
    const std::uint64_t home =
        TarvikSmashInternal::nameHash(held.data(), held.size(), names.seed()) >> shift;
    for (char a = 'A'; a <= 'z'; ++a) {
        for (char b = 'A'; b <= 'z'; ++b) {
            std::string v = held;
            v[v.size() - 1] = a;
            v[v.size() - 2] = b;
            if (v != held &&
                TarvikSmashInternal::nameHash(v.data(), v.size(), names.seed()) >> shift == home) {
                return v;
            }
        }
    }
    return held;
}

std::string lowerCase(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Early, late and absent names of one side, then inputs that no loop position describes: the
// late name in lower case, with a name of the same full hash, one in its home slot, the empty
// name and a 4 KiB name that ends in the late name.
std::vector<NameCase> classInputs(const std::string& early, const std::string& late,
                                  const std::string& absent) {
    return {{"early", early},
            {"late", late},
            {"absent", absent},
            {"lower-case", lowerCase(late)},
            {"same-hash", sameHashAs(late)},
            {"same-slot", sameSlotAs(late)},
            {"empty", ""},
            {"4KiB", std::string(4096 - late.size(), 'T') + late}};
}

void registerClassTests() {
    // Physical classes: first met at entity 3, first met at entity 46, in no row. Logical
    // classes: first met at entity 3, first met at entity 47, in no row.
    const std::vector<NameCase> physical =
        classInputs("Tarvik_Chip", "Tarvik_MCFirmwareIdentity", "Tarvik_PhysicalMemory");
    const std::vector<NameCase> logical =
        classInputs("Tarvik_Processor", "Tarvik_IPMIAccessPoint", "Tarvik_Memory");
    // The system-device test also knows three names beyond the map.
    std::vector<NameCase> system =
        classInputs("Tarvik_Processor", "Tarvik_IPMIAccessPoint", "Tarvik_Chip");
    system.insert(system.begin() + 2, NameCase{"extra", "Tarvik_CacheMemory"});

    for (const NameCase& c : physical) {
        const std::string name = c.name;
        const char* target = walks(c.where) ? kClassWalkTarget : kClassTarget;
        bench::op("isSmashPhysicalClass/" + c.where, target,
                  [name] { benchmark::DoNotOptimize(isSmashPhysicalClass(name)); });
        bench::baseline("isSmashPhysicalClass/" + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopIsClass(name, true)); });
    }
    for (const NameCase& c : logical) {
        const std::string name = c.name;
        const char* target = walks(c.where) ? kClassWalkTarget : kClassTarget;
        bench::op("isSmashLogicalClass/" + c.where, target,
                  [name] { benchmark::DoNotOptimize(isSmashLogicalClass(name)); });
        bench::baseline("isSmashLogicalClass/" + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopIsClass(name, false)); });
    }
    for (const NameCase& c : system) {
        const std::string name = c.name;
        const char* target = walks(c.where) ? kClassWalkTarget : kClassTarget;
        bench::op("logicalIsSystemDevice(class)/" + c.where, target,
                  [name] { benchmark::DoNotOptimize(logicalIsSystemDevice(name)); });
        bench::baseline("logicalIsSystemDevice(class)/" + c.where, "loop",
                        [name] { benchmark::DoNotOptimize(loopSystemDevice(name)); });
    }
    for (const IdCase& c : kSystemIds) {
        const int id = c.id;
        bench::op(std::string("logicalIsSystemDevice(id)/") + c.where,
                  walks(c.where) ? kIdWalkTarget : kIdTarget,
                  [id] { benchmark::DoNotOptimize(logicalIsSystemDevice(bench::opaque(id))); });
        bench::baseline(std::string("logicalIsSystemDevice(id)/") + c.where, "loop",
                        [id] { benchmark::DoNotOptimize(loopSystemDevice(bench::opaque(id))); });
    }
}

// The indexes' build from the rows, as the library does it once while it loads; the counter
// "bytes" is the size of the indexes.
void registerIndexBuild() {
    benchmark::RegisterBenchmark("entity indexes: build", [](benchmark::State& st) {
        static TarvikSmashInternal::EntityIndex index;
        static const char* const extras[] = {"Tarvik_NumericSensor", "Tarvik_DiscreteSensor",
                                             "Tarvik_CacheMemory"};
        for (auto _ : st) {
            index.build(g_rows, sizeof g_rows / sizeof g_rows[0], extras, 3);
            benchmark::ClobberMemory();
        }
        st.counters["bytes"] = sizeof index;
    });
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
    registerIndexBuild();
    return bench::runAll(argc, argv);
}
