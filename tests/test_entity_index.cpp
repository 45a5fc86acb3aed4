// The entity map's indexed lookups against the scan that they replace. The scan, written out
// here as the oracle, walks the rows from the first to the end marker: the first matching row
// wins, -1 never matches, class names match as whole strings, byte for byte. Every id in a wide
// range (negative ids and the full 16-bit range included), every class name, their prefixes,
// suffixes, case variants and one-byte edits, and names that hash alike under the index's hash
// must get the scan's answer: from the library itself, and from indexes built from changed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <tarviksmash/SmashDevice.h>

#include "../src/EntityIndex.h"

using namespace TarvikSmash;
using TarvikSmashInternal::EntityIndex;
using TarvikSmashInternal::IndexedName;
using TarvikSmashInternal::IndexedRow;

namespace {

const char* const kExtras[] = {"Tarvik_NumericSensor", "Tarvik_DiscreteSensor",
                               "Tarvik_CacheMemory"};
const std::size_t kRows = 59;

// ---- The oracle: the scan over rows[0..size-1], stopped by the first entity id -1

struct Scan {
    const EntityDeviceMapEntry* rows;
    std::size_t size;

    const EntityDeviceMapEntry* byEntity(int id) const {
        for (std::size_t i = 0; i < size && rows[i].entityId != -1; ++i) {
            if (rows[i].entityId == id) {
                return &rows[i];
            }
        }
        return nullptr;
    }
    const EntityDeviceMapEntry* byDevice(int id) const {
        for (std::size_t i = 0; i < size && rows[i].entityId != -1; ++i) {
            if (rows[i].deviceId == id) {
                return &rows[i];
            }
        }
        return nullptr;
    }
    const EntityDeviceMapEntry* byClass(bool physical, const std::string& name) const {
        for (std::size_t i = 0; i < size && rows[i].entityId != -1; ++i) {
            const char* cls = physical ? rows[i].physicalClass : rows[i].logicalClass;
            if (cls && name == cls) {
                return &rows[i];
            }
        }
        return nullptr;
    }
    bool systemByName(const std::string& name) const {
        if (const EntityDeviceMapEntry* e = byClass(false, name)) {
            return e->isSystemDevice;
        }
        for (const char* extra : kExtras) {
            if (name == extra) {
                return true;
            }
        }
        return false;
    }
};

std::string physicalOf(const EntityDeviceMapEntry* e) {
    return e && e->physicalClass ? e->physicalClass : "";
}

std::string logicalOf(const EntityDeviceMapEntry* e) {
    return e && e->logicalClass ? e->logicalClass : "";
}

// ---- The two ways to ask: the library's functions, and indexes built in the test

struct Library {
    int deviceOfEntity(int id) const { return ipmiEntityId2DeviceId(id); }
    int entityOfDevice(int id) const { return deviceId2IPMIEntityId(id); }
    bool classesOfEntity(int id, std::string& p, std::string& l) const {
        return ipmiEntityId2LogicalPhysical(id, p, l);
    }
    bool classesOfDevice(int id, std::string& p, std::string& l) const {
        return deviceId2LogicalPhysical(id, p, l);
    }
    bool physicalOfEntity(int id, std::string& p) const { return ipmiEntityId2Physical(id, p); }
    bool logicalOfEntity(int id, std::string& l) const { return ipmiEntityId2Logical(id, l); }
    std::string physicalOfDevice(int id) const { return deviceId2PhysicalClass(id); }
    std::string logicalOfDevice(int id) const { return deviceId2LogicalClass(id); }
    bool systemById(int id) const { return logicalIsSystemDevice(id); }
    bool isPhysical(const std::string& n) const { return isSmashPhysicalClass(n); }
    bool isLogical(const std::string& n) const { return isSmashLogicalClass(n); }
    bool systemByName(const std::string& n) const { return logicalIsSystemDevice(n); }
};

struct Indexed {
    const EntityIndex& x;
    int deviceOfEntity(int id) const { return x.byEntityId(id).deviceId; }
    int entityOfDevice(int id) const { return x.byDeviceId(id).entityId; }
    bool classesOfEntity(int id, std::string& p, std::string& l) const {
        return x.fillClasses(x.byEntityId(id), p, l);
    }
    bool classesOfDevice(int id, std::string& p, std::string& l) const {
        return x.fillClasses(x.byDeviceId(id), p, l);
    }
    bool physicalOfEntity(int id, std::string& p) const {
        return x.fillClass(x.byEntityId(id), &IndexedRow::physical, p);
    }
    bool logicalOfEntity(int id, std::string& l) const {
        return x.fillClass(x.byEntityId(id), &IndexedRow::logical, l);
    }
    std::string physicalOfDevice(int id) const {
        return x.classOf(x.byDeviceId(id), &IndexedRow::physical);
    }
    std::string logicalOfDevice(int id) const {
        return x.classOf(x.byDeviceId(id), &IndexedRow::logical);
    }
    bool systemById(int id) const { return x.byDeviceId(id).isSystemDevice; }
    bool isPhysical(const std::string& n) const { return x.byName(n).physical; }
    bool isLogical(const std::string& n) const { return x.byName(n).logical; }
    bool systemByName(const std::string& n) const { return x.byName(n).systemDevice; }
};

// Reports a mismatch, at most a few dozen of them, so that a broken index stays readable.
class Mismatches {
  public:
    template <class T>
    void check(const T& got, const T& want, const char* what, const std::string& input) {
        if (!(got == want) && ++m_count <= 30) {
            ADD_FAILURE() << what << "(" << input << "): got " << got << ", the scan gives "
                          << want;
        }
    }

  private:
    std::size_t m_count = 0;
};

template <class L>
void expectIdsAsScan(const L& lookups, const Scan& scan, const std::vector<int>& ids,
                     Mismatches& m) {
    for (int id : ids) {
        const std::string in = std::to_string(id);
        const EntityDeviceMapEntry* e = scan.byEntity(id);
        const EntityDeviceMapEntry* d = scan.byDevice(id);
        m.check(lookups.deviceOfEntity(id), e ? e->deviceId : -1, "deviceOfEntity", in);
        m.check(lookups.entityOfDevice(id), d ? d->entityId : -1, "entityOfDevice", in);
        std::string p = "old p", l = "old l";
        m.check(lookups.classesOfEntity(id, p, l), e != nullptr, "classesOfEntity", in);
        m.check(p, physicalOf(e), "classesOfEntity physical", in);
        m.check(l, logicalOf(e), "classesOfEntity logical", in);
        p = "old p", l = "old l";
        m.check(lookups.classesOfDevice(id, p, l), d != nullptr, "classesOfDevice", in);
        m.check(p, physicalOf(d), "classesOfDevice physical", in);
        m.check(l, logicalOf(d), "classesOfDevice logical", in);
        p = "old p", l = "old l";
        m.check(lookups.physicalOfEntity(id, p), e != nullptr, "physicalOfEntity", in);
        m.check(p, physicalOf(e), "physicalOfEntity output", in);
        m.check(lookups.logicalOfEntity(id, l), e != nullptr, "logicalOfEntity", in);
        m.check(l, logicalOf(e), "logicalOfEntity output", in);
        m.check(lookups.physicalOfDevice(id), physicalOf(d), "physicalOfDevice", in);
        m.check(lookups.logicalOfDevice(id), logicalOf(d), "logicalOfDevice", in);
        m.check(lookups.systemById(id), d != nullptr && d->isSystemDevice, "systemById", in);
    }
}

std::string printable(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    if (out.size() > 60) {
        out = out.substr(0, 40) + "...(" + std::to_string(s.size()) + " bytes)";
    }
    return out + "\"";
}

template <class L>
void expectNamesAsScan(const L& lookups, const Scan& scan, const std::vector<std::string>& names,
                       Mismatches& m) {
    for (const std::string& n : names) {
        const std::string in = printable(n);
        m.check(lookups.isPhysical(n), scan.byClass(true, n) != nullptr, "isPhysical", in);
        m.check(lookups.isLogical(n), scan.byClass(false, n) != nullptr, "isLogical", in);
        m.check(lookups.systemByName(n), scan.systemByName(n), "systemByName", in);
    }
}

// ---- Inputs

// Ids from -70000 to 70000 (the whole 16-bit range, signed and unsigned, and beyond), the
// 32-bit extremes and ids around the powers of two that index layouts tend to use.
std::vector<int> wideIds() {
    std::vector<int> ids;
    for (int id = -70000; id <= 70000; ++id) {
        ids.push_back(id);
    }
    for (int shift = 17; shift < 31; ++shift) {
        for (int delta = -1; delta <= 1; ++delta) {
            ids.push_back((1 << shift) + delta);
            ids.push_back(-(1 << shift) + delta);
        }
    }
    ids.push_back(INT_MIN);
    ids.push_back(INT_MIN + 1);
    ids.push_back(INT_MAX);
    ids.push_back(INT_MAX - 1);
    return ids;
}

// Ids of a small changed table: every id of the rows with its neighbours, a band around the
// direct table's edges and the extremes.
std::vector<int> idsAround(const EntityDeviceMapEntry* rows, std::size_t size) {
    std::set<int> ids = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 65535, 65536, -65536};
    for (int id = -300; id <= 300; ++id) {
        ids.insert(id);
    }
    for (std::size_t i = 0; i < size; ++i) {
        for (int id : {rows[i].entityId, rows[i].deviceId}) {
            for (long long d = -1; d <= 1; ++d) {
                const long long v = id + d;
                if (v >= INT_MIN && v <= INT_MAX) {
                    ids.insert(static_cast<int>(v));
                }
            }
        }
    }
    return std::vector<int>(ids.begin(), ids.end());
}

// The class names of the rows, the seventeen constants and the extra system-device names.
std::vector<std::string> baseNames(const EntityDeviceMapEntry* rows, std::size_t size) {
    std::set<std::string> names(std::begin(kExtras), std::end(kExtras));
    const char* const constants[] = {
        clsMCFirmware,  clsFirmware, clsSoftware,     clsChassis,     clsCard,     clsPhysMem,
        clsPhysPkg,     clsChip,     clsEthernetPort, clsAccessPoint, clsBattery,  clsFan,
        clsPowerSupply, clsMemory,   clsSubSystem,    clsDiskDrive,   clsProcessor};
    names.insert(std::begin(constants), std::end(constants));
    for (std::size_t i = 0; i < size; ++i) {
        for (const char* cls : {rows[i].physicalClass, rows[i].logicalClass}) {
            if (cls) {
                names.insert(cls);
            }
        }
    }
    return std::vector<std::string>(names.begin(), names.end());
}

char flipCase(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

// Each base name with every prefix and suffix, every single-letter case flip, all lower and
// all upper case, every byte changed up and down by one, every byte deleted, a byte inserted
// at every place, a NUL or blank appended, doubled, and very long names ending in it.
std::vector<std::string> nameVariants(const std::vector<std::string>& bases) {
    std::set<std::string> out(bases.begin(), bases.end());
    out.insert("");
    for (const std::string& b : bases) {
        for (std::size_t i = 0; i <= b.size(); ++i) {
            out.insert(b.substr(0, i));
            out.insert(b.substr(i));
            std::string ins = b;
            ins.insert(i, 1, 'x');
            out.insert(ins);
        }
        std::string lower = b, upper = b;
        for (std::size_t i = 0; i < b.size(); ++i) {
            std::string v = b;
            v[i] = flipCase(v[i]);
            out.insert(v);
            v = b;
            v[i] = static_cast<char>(v[i] + 1);
            out.insert(v);
            v = b;
            v[i] = static_cast<char>(v[i] - 1);
            out.insert(v);
            out.insert(b.substr(0, i) + b.substr(i + 1));
            if (lower[i] >= 'A' && lower[i] <= 'Z') {
                lower[i] = flipCase(lower[i]);
            }
            if (upper[i] >= 'a' && upper[i] <= 'z') {
                upper[i] = flipCase(upper[i]);
            }
        }
        out.insert(lower);
        out.insert(upper);
        out.insert(b + std::string(1, '\0'));
        out.insert(std::string(1, '\0') + b);
        out.insert(b + " ");
        out.insert(b + b);
        out.insert(std::string(4096, 'T') + b);
        out.insert(b + std::string(4096, '\0'));
    }
    return std::vector<std::string>(out.begin(), out.end());
}

// Names that the index's hash cannot tell from a name it holds: for each held name, every
// same-length variant with one byte changed whose full hash under the index's seed is still
// the held name's (the bytes that the hash does not read), and same-length and other-length
// names found by a fixed pseudo-random search that land in the held name's home slot.
struct HashAlike {
    std::vector<std::string> sameHash;
    std::vector<std::string> sameSlot;
};

HashAlike hashAlikeNames(const EntityIndex& x) {
    HashAlike out;
    const TarvikSmashInternal::NameIndex& names = x.names();
    std::uint64_t state = 0x2545f4914f6cdd1du;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t k = 1; k < names.count(); ++k) {
        const IndexedName& held = names.name(static_cast<std::uint8_t>(k));
        const std::string text(held.text, held.length);
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string v = text;
            v[i] = v[i] == 'Q' ? 'q' : 'Q';
            if (TarvikSmashInternal::nameHash(v.data(), v.size(), names.seed()) == held.hash) {
                out.sameHash.push_back(v);
            }
        }
        const std::size_t home = held.hash >> TarvikSmashInternal::kSlotShift;
        std::size_t found = 0;
        for (int attempt = 0; attempt < 200000 && found < 8; ++attempt) {
            std::string v = text;
            const std::uint64_t r = next();
            v[7 + r % (v.size() - 7)] = static_cast<char>('A' + (r >> 8) % 58);
            if (attempt % 2) {
                v += static_cast<char>('a' + (r >> 16) % 26);
            }
            const std::uint64_t h = TarvikSmashInternal::nameHash(v.data(), v.size(), names.seed());
            if ((h >> TarvikSmashInternal::kSlotShift) == home && v != text) {
                out.sameSlot.push_back(v);
                ++found;
            }
        }
    }
    return out;
}

// ---- The library against the scan over entityDeviceMap

TEST(EntityIndexOracle, LibraryIdLookupsGiveTheScansAnswers) {
    const Scan scan{entityDeviceMap, kRows};
    Mismatches m;
    expectIdsAsScan(Library{}, scan, wideIds(), m);
}

TEST(EntityIndexOracle, LibraryClassTestsGiveTheScansAnswers) {
    const Scan scan{entityDeviceMap, kRows};
    Mismatches m;
    expectNamesAsScan(Library{}, scan, nameVariants(baseNames(entityDeviceMap, kRows)), m);
}

TEST(EntityIndexOracle, LibraryKeyLookupsGiveTheScansAnswers) {
    const Scan scan{entityDeviceMap, kRows};
    std::vector<std::string> keys = {
        "",      "x.1",  "29",   "29.",          " 29.1",         "+29.1", "00029.1", "29.1.5",
        "29 .1", "29.x", "-1.0", "4294967325.1", "-4294967295.1", "66.-7", "0x1D.1"};
    for (int id = -1000; id <= 1000; ++id) {
        keys.push_back(createDeviceKey(id, 1));
    }
    for (int id : {INT_MIN, INT_MAX, 65535, 65536, 255, 256}) {
        keys.push_back(createDeviceKey(id, 0));
    }
    Mismatches m;
    for (const std::string& key : keys) {
        int first = 0, second = 0;
        const EntityDeviceMapEntry* d =
            parseDeviceKey(key, first, second) ? scan.byDevice(first) : nullptr;
        m.check(deviceIdKey2PhysicalClass(key), physicalOf(d), "deviceIdKey2PhysicalClass", key);
        m.check(deviceIdKey2LogicalClass(key), logicalOf(d), "deviceIdKey2LogicalClass", key);
    }
}

// Names that collide with held names in the hash or in the home slot are compared and
// rejected; both kinds exist for this hash, so the comparison path is exercised.
TEST(EntityIndexOracle, NamesThatHashAlikeGiveTheScansAnswers) {
    EntityIndex x;
    x.build(entityDeviceMap, kRows, kExtras, 3);
    const HashAlike alike = hashAlikeNames(x);
    ASSERT_FALSE(alike.sameHash.empty());
    ASSERT_FALSE(alike.sameSlot.empty());
    const Scan scan{entityDeviceMap, kRows};
    Mismatches m;
    expectNamesAsScan(Library{}, scan, alike.sameHash, m);
    expectNamesAsScan(Library{}, scan, alike.sameSlot, m);
    expectNamesAsScan(Indexed{x}, scan, alike.sameHash, m);
    expectNamesAsScan(Indexed{x}, scan, alike.sameSlot, m);
}

// Built from the map, every name sits in its home slot: one probe answers each class test.
TEST(EntityIndexOracle, EveryNameOfTheMapSitsInItsHomeSlot) {
    EntityIndex x;
    x.build(entityDeviceMap, kRows, kExtras, 3);
    EXPECT_EQ(x.rowCount(), 58u);
    EXPECT_EQ(x.names().count(), 1u + 14u + 3u);  // "no name", 7 + 7 classes, 3 extras
    for (std::size_t k = 1; k < x.names().count(); ++k) {
        const IndexedName& n = x.names().name(static_cast<std::uint8_t>(k));
        EXPECT_EQ(x.names().displacement(static_cast<std::uint8_t>(k)), 0u) << n.text;
    }
}

// ---- Indexes built from changed rows against the scan over the same rows

class ChangedRows : public ::testing::Test {
  protected:
    void SetUp() override { std::copy(entityDeviceMap, entityDeviceMap + kRows, m_rows); }

    void expectAsScan() {
        m_index.build(m_rows, kRows, kExtras, 3);
        const Scan scan{m_rows, kRows};
        Mismatches m;
        expectIdsAsScan(Indexed{m_index}, scan, idsAround(m_rows, kRows), m);
        expectNamesAsScan(Indexed{m_index}, scan, nameVariants(baseNames(m_rows, kRows)), m);
        const HashAlike alike = hashAlikeNames(m_index);
        expectNamesAsScan(Indexed{m_index}, scan, alike.sameHash, m);
        expectNamesAsScan(Indexed{m_index}, scan, alike.sameSlot, m);
    }

    EntityDeviceMapEntry m_rows[kRows];
    EntityIndex m_index;
};

TEST_F(ChangedRows, TheMapAsItIs) {
    expectAsScan();
}

// Repeated ids on either side: the first row wins, inside and outside the direct table.
TEST_F(ChangedRows, RepeatedIdsFirstRowWins) {
    m_rows[9].deviceId = 9;       // entity 10 shares device 9
    m_rows[20].entityId = 3;      // a second entity 3
    m_rows[30].deviceId = 70000;  // device ids outside the direct table, twice
    m_rows[31].deviceId = 70000;
    m_rows[40].entityId = -5;
    m_rows[41].entityId = -5;
    m_rows[42].deviceId = INT_MIN;
    m_rows[43].deviceId = INT_MAX;
    m_rows[44].entityId = 256;
    m_rows[45].entityId = 255;
    expectAsScan();
    EXPECT_EQ(m_index.byDeviceId(70000).entityId, entityDeviceMap[30].entityId);
    EXPECT_EQ(m_index.byEntityId(-5).deviceId, entityDeviceMap[40].deviceId);
    EXPECT_EQ(m_index.byDeviceId(9).entityId, 9);
}

// A device id of -1 in a row that is not the end marker is matched like any other: only the
// end marker's entity id stops the scan.
TEST_F(ChangedRows, DeviceIdMinusOneInARow) {
    m_rows[4].deviceId = -1;
    expectAsScan();
    EXPECT_EQ(m_index.byDeviceId(-1).entityId, 5);
    EXPECT_EQ(m_index.byEntityId(-1).deviceId, -1);
}

TEST_F(ChangedRows, EarlierEndMarker) {
    m_rows[20].entityId = -1;
    expectAsScan();
    EXPECT_EQ(m_index.rowCount(), 20u);
}

TEST_F(ChangedRows, NoRows) {
    m_rows[0].entityId = -1;
    expectAsScan();
    EXPECT_EQ(m_index.rowCount(), 0u);
}

// Without an end marker in the array the rows end with the array.
TEST_F(ChangedRows, NoEndMarker) {
    m_rows[58].entityId = 58;
    m_rows[58].deviceId = 5;
    m_rows[58].logicalClass = "Tarvik_LastRow";
    expectAsScan();
    EXPECT_EQ(m_index.rowCount(), 59u);
    EXPECT_EQ(m_index.byEntityId(58).deviceId, 5);
    EXPECT_TRUE(m_index.byName("Tarvik_LastRow").logical);
}

// Equal texts at different addresses are one name; the first row with it as logical class
// decides the system-device answer, also for an extra name.
TEST_F(ChangedRows, EqualTextsElsewhereAndExtrasInTheMap) {
    static const char fan[] = "Tarvik_Fan";
    static const char cache[] = "Tarvik_CacheMemory";
    static const char numeric[] = "Tarvik_NumericSensor";
    m_rows[43].logicalClass = fan;       // entity 44, not a system device, after entity 29
    m_rows[7].logicalClass = cache;      // entity 8, not a system device
    m_rows[31].physicalClass = numeric;  // entity 32: physical only
    m_rows[46].logicalClass = clsChip;   // a physical class on the logical side
    expectAsScan();
    EXPECT_TRUE(m_index.byName("Tarvik_Fan").systemDevice);
    EXPECT_FALSE(m_index.byName("Tarvik_CacheMemory").systemDevice);
    EXPECT_TRUE(m_index.byName("Tarvik_NumericSensor").systemDevice);
    EXPECT_TRUE(m_index.byName("Tarvik_NumericSensor").physical);
    EXPECT_FALSE(m_index.byName("Tarvik_NumericSensor").logical);
    EXPECT_TRUE(m_index.byName("Tarvik_Chip").physical);
    EXPECT_TRUE(m_index.byName("Tarvik_Chip").logical);
}

// Every row with two classes of its own: the most names the table can hold, where names are
// displaced from their home slots and lookups must probe past them.
TEST_F(ChangedRows, AsManyNamesAsRowsCanHold) {
    static char texts[2 * kRows][32];
    for (std::size_t i = 0; i + 1 < kRows; ++i) {
        std::snprintf(texts[2 * i], sizeof texts[0], "Tarvik_P%02zu", i);
        std::snprintf(texts[2 * i + 1], sizeof texts[0], "Tarvik_L%02zu", i);
        m_rows[i].physicalClass = texts[2 * i];
        m_rows[i].logicalClass = texts[2 * i + 1];
        m_rows[i].isSystemDevice = i % 3 == 0;
    }
    expectAsScan();
    EXPECT_EQ(m_index.names().count(), 1u + 2 * 58u + 3u);
    for (std::size_t i = 0; i + 1 < kRows; ++i) {
        EXPECT_TRUE(m_index.byName(texts[2 * i]).physical) << texts[2 * i];
        EXPECT_EQ(m_index.byName(texts[2 * i + 1]).systemDevice, i % 3 == 0) << texts[2 * i + 1];
    }
}

// Building again from other rows leaves nothing of the earlier build behind.
TEST_F(ChangedRows, ABuildReplacesTheEarlierOne) {
    m_rows[11].deviceId = 90000;
    m_rows[20].entityId = 200;
    m_rows[5].physicalClass = "Tarvik_Gone";
    m_index.build(m_rows, kRows, kExtras, 3);
    ASSERT_TRUE(m_index.byName("Tarvik_Gone").physical);
    ASSERT_EQ(m_index.byEntityId(200).deviceId, 21);
    std::copy(entityDeviceMap, entityDeviceMap + kRows, m_rows);
    expectAsScan();
    EXPECT_FALSE(m_index.byName("Tarvik_Gone").physical);
    EXPECT_EQ(m_index.byDeviceId(90000).entityId, -1);
    EXPECT_EQ(m_index.byEntityId(200).deviceId, -1);
}

}  // namespace
