// Indexes over the entity-to-class map: by entity id, by device id and by class name. Built once
// from the rows of a map (in the library: entityDeviceMap, while it loads, after its class
// columns are filled) and only read afterwards, so lookups take no lock and never allocate.
// They give exactly the answers of a scan of those rows from the first to the end marker: the
// first matching row wins, the end marker's columns are never compared, class names match as
// whole strings, byte for byte. Not installed, not exported.
//
// Layout: the rows are copied into a small array whose entry 0 stands for "no row" (entity and
// device id -1, no classes, flag false), so a lookup that finds nothing reads that entry like any
// other. Ids 0 to 255 (every IPMI entity id) index a direct table of row numbers; other ids, if
// any row has one, are found by binary search in a sorted array. Class names are interned at
// build time into one table whose entry 0 stands for "no name"; each name carries its answers
// (a physical class, a logical class, a system device) and is found through an open-addressing
// table of 256 slots under a seeded hash of the length and three 8-byte windows of the text, the
// seed chosen at build time so that every name sits in its home slot where one can be found.
#ifndef TARVIKSMASH_SRC_ENTITYINDEX_H
#define TARVIKSMASH_SRC_ENTITYINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tarviksmash/SmashDevice.h>

namespace TarvikSmashInternal {

// Rows of the map, end marker included: no scan reads more.
constexpr std::size_t kMapRows =
    sizeof TarvikSmash::entityDeviceMap / sizeof TarvikSmash::entityDeviceMap[0];
// Ids below this are found by a direct table.
constexpr std::size_t kDirectIds = 256;
// Names: "no name", both sides of every row, and the extra system-device names.
constexpr std::size_t kMaxExtraNames = 3;
constexpr std::size_t kMaxNames = 1 + 2 * kMapRows + kMaxExtraNames;
// Slots of the name table: a power of two, more than twice the names, so a probe always ends.
constexpr std::size_t kNameSlots = 256;
constexpr unsigned kSlotShift = 56;  // the top 8 bits of a hash choose its home slot
// Seeds tried at build time for a table where no name is displaced.
constexpr std::uint64_t kSeedsTried = 64;

static_assert(kMapRows < 256 && kMaxNames < 256, "row and name numbers are bytes");
static_assert(kNameSlots == std::size_t(1) << (64 - kSlotShift), "slot count and shift agree");
static_assert(kNameSlots > 2 * kMaxNames, "the name table stays at most half full");

// One row of the map as the lookups need it; names are numbers in the name table.
struct IndexedRow {
    std::int32_t entityId;
    std::int32_t deviceId;
    std::uint8_t physical;  // 0: no class
    std::uint8_t logical;   // 0: no class
    bool isSystemDevice;
    bool found;  // false only in entry 0, "no row"
};

// One distinct class name with the answers of the class tests.
struct IndexedName {
    const char* text;  // the map's own text (a class-name constant), never a copy
    std::size_t length;
    std::uint64_t hash;  // under the table's seed
    bool physical;       // some row has it as physical class
    bool logical;        // some row has it as logical class
    bool systemDevice;   // the system-device test's answer for it
};

// Reads 8 bytes at p, in host order, without alignment.
inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Hash of a name: its length and its first, middle and last 8 bytes (all of a name of up to 24
// bytes; a shorter one than 8 bytes is read whole), so it costs the same for any length. Names
// that differ only elsewhere hash alike and are told apart by the comparison.
inline std::uint64_t nameHash(const char* p, std::size_t n, std::uint64_t seed) {
    std::uint64_t a = 0, b = 0, c = 0;
    if (n >= 8) {
        a = load8(p);
        b = load8(p + (n - 8) / 2);
        c = load8(p + n - 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            a |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
    }
    std::uint64_t h = (a * 0x9e3779b97f4a7c15u) ^ (b * 0xc2b2ae3d27d4eb4fu) ^
                      (c * 0x165667b19e3779f9u) ^
                      (static_cast<std::uint64_t>(n) * 0xff51afd7ed558ccdu) ^ seed;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 29;
    return h;
}

// Row numbers by id; the first row with an id wins.
class IdIndex {
  public:
    // The row number of id, 0 when no row has it.
    std::uint8_t find(int id) const {
        const std::uint32_t u = static_cast<std::uint32_t>(id);
        if (u < kDirectIds) {
            return m_direct[u];
        }
        return findOutside(id);
    }

    // Forgets every id. Writes only what a build reads back, so that memory a small map does
    // not use stays untouched (at load: not even paged in).
    void clear() {
        std::memset(m_direct, 0, sizeof m_direct);
        m_outsideCount = 0;
    }

    // Adds row for id unless an earlier row has the id.
    void add(int id, std::uint8_t row) {
        const std::uint32_t u = static_cast<std::uint32_t>(id);
        if (u < kDirectIds) {
            if (m_direct[u] == 0) {
                m_direct[u] = row;
            }
            return;
        }
        for (std::size_t i = 0; i < m_outsideCount; ++i) {
            if (m_outside[i].id == id) {
                return;
            }
        }
        m_outside[m_outsideCount++] = Outside{id, row};
    }

    // Sorts the ids outside the direct table, once every row is added.
    void finish() {
        for (std::size_t i = 1; i < m_outsideCount; ++i) {
            const Outside o = m_outside[i];
            std::size_t j = i;
            for (; j > 0 && m_outside[j - 1].id > o.id; --j) {
                m_outside[j] = m_outside[j - 1];
            }
            m_outside[j] = o;
        }
    }

  private:
    struct Outside {
        std::int32_t id;
        std::uint8_t row;
    };

    std::uint8_t findOutside(int id) const {
        std::size_t low = 0, high = m_outsideCount;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (m_outside[mid].id < id) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low < m_outsideCount && m_outside[low].id == id ? m_outside[low].row : 0;
    }

    std::uint8_t m_direct[kDirectIds] = {};
    std::uint8_t m_outsideCount = 0;
    Outside m_outside[kMapRows] = {};
};

// Distinct class names and their answers, found through a seeded open-addressing table.
class NameIndex {
  public:
    // The number of the name equal to [p, p + n), 0 when there is none.
    std::uint8_t find(const char* p, std::size_t n) const {
        const std::uint64_t h = nameHash(p, n, m_seed);
        for (std::size_t i = h >> kSlotShift;; i = (i + 1) & (kNameSlots - 1)) {
            const std::uint8_t k = m_slots[i];
            if (k == 0) {
                return 0;
            }
            const IndexedName& e = m_names[k];
            if (e.hash == h && e.length == n && std::memcmp(e.text, p, n) == 0) {
                return k;
            }
        }
    }

    const IndexedName& name(std::uint8_t k) const { return m_names[k]; }
    IndexedName& name(std::uint8_t k) { return m_names[k]; }
    std::size_t count() const { return m_count; }
    std::uint64_t seed() const { return m_seed; }

    // How far name k sits from its home slot.
    std::size_t displacement(std::uint8_t k) const {
        const std::size_t home = m_names[k].hash >> kSlotShift;
        std::size_t i = home;
        while (m_slots[i] != k) {
            i = (i + 1) & (kNameSlots - 1);
        }
        return (i - home) & (kNameSlots - 1);
    }

    // Forgets every name but name 0, "no name". As IdIndex::clear, writes only what a build
    // reads back: names beyond the count are written when they are interned.
    void clear() {
        m_seed = 0;
        std::memset(m_slots, 0, sizeof m_slots);
        m_names[0] = IndexedName{"", 0, 0, false, false, false};
        m_count = 1;
    }

    // The number of the name text, added when it is new.
    std::uint8_t intern(const char* text) {
        const std::size_t n = std::strlen(text);
        const std::uint8_t found = find(text, n);
        if (found != 0) {
            return found;
        }
        const std::uint8_t k = static_cast<std::uint8_t>(m_count++);
        m_names[k] = IndexedName{text, n, nameHash(text, n, m_seed), false, false, false};
        place(k);
        return k;
    }

    // Chooses, among the first seeds, one under which the fewest names are displaced (none, when
    // the search finds such a seed), and lays the table out under it.
    void chooseSeed() {
        std::uint64_t best = m_seed;
        std::size_t bestDisplaced = displaced();
        for (std::uint64_t seed = 1; seed < kSeedsTried && bestDisplaced > 0; ++seed) {
            rehash(seed);
            const std::size_t d = displaced();
            if (d < bestDisplaced) {
                best = seed;
                bestDisplaced = d;
            }
        }
        rehash(best);
    }

  private:
    void place(std::uint8_t k) {
        std::size_t i = m_names[k].hash >> kSlotShift;
        while (m_slots[i] != 0) {
            i = (i + 1) & (kNameSlots - 1);
        }
        m_slots[i] = k;
    }

    void rehash(std::uint64_t seed) {
        m_seed = seed;
        std::memset(m_slots, 0, sizeof m_slots);
        for (std::size_t k = 1; k < m_count; ++k) {
            IndexedName& e = m_names[k];
            e.hash = nameHash(e.text, e.length, seed);
            place(static_cast<std::uint8_t>(k));
        }
    }

    std::size_t displaced() const {
        std::size_t d = 0;
        for (std::size_t k = 1; k < m_count; ++k) {
            d += displacement(static_cast<std::uint8_t>(k)) != 0;
        }
        return d;
    }

    // The slots before the names, so that what a small map fills lies together.
    std::uint64_t m_seed = 0;
    std::size_t m_count = 0;
    std::uint8_t m_slots[kNameSlots] = {};
    IndexedName m_names[kMaxNames] = {};
};

// The three indexes over one map.
class EntityIndex {
  public:
    // Builds the indexes from rows[0..size-1], up to the first row with entity id -1: the id
    // indexes, the class names of both sides, then the extra names that are system devices
    // without being a logical class of the map. The texts are referred to, not copied.
    void build(const TarvikSmash::EntityDeviceMapEntry* rows, std::size_t size,
               const char* const* extraSystemDevices, std::size_t extras) {
        m_byEntity.clear();
        m_byDevice.clear();
        m_names.clear();
        m_rows[0] = IndexedRow{-1, -1, 0, 0, false, false};
        std::size_t count = 0;
        for (; count < size && count < kMapRows && rows[count].entityId != -1; ++count) {
            const TarvikSmash::EntityDeviceMapEntry& e = rows[count];
            const std::uint8_t row = static_cast<std::uint8_t>(count + 1);
            IndexedRow& r = m_rows[row];
            r = IndexedRow{e.entityId, e.deviceId, 0, 0, e.isSystemDevice, true};
            if (e.physicalClass) {
                r.physical = m_names.intern(e.physicalClass);
                m_names.name(r.physical).physical = true;
            }
            if (e.logicalClass) {
                r.logical = m_names.intern(e.logicalClass);
                IndexedName& n = m_names.name(r.logical);
                if (!n.logical) {  // the first row with this logical class decides
                    n.logical = true;
                    n.systemDevice = e.isSystemDevice;
                }
            }
            m_byEntity.add(e.entityId, row);
            m_byDevice.add(e.deviceId, row);
        }
        for (std::size_t i = 0; i < extras && i < kMaxExtraNames; ++i) {
            IndexedName& n = m_names.name(m_names.intern(extraSystemDevices[i]));
            if (!n.logical) {
                n.systemDevice = true;
            }
        }
        m_byEntity.finish();
        m_byDevice.finish();
        m_names.chooseSeed();
        m_rowCount = count;
    }

    const IndexedRow& byEntityId(int id) const { return m_rows[m_byEntity.find(id)]; }
    const IndexedRow& byDeviceId(int id) const { return m_rows[m_byDevice.find(id)]; }
    const IndexedName& byName(const std::string& name) const {
        return m_names.name(m_names.find(name.data(), name.size()));
    }
    const IndexedName& name(std::uint8_t k) const { return m_names.name(k); }
    const NameIndex& names() const { return m_names; }
    std::size_t rowCount() const { return m_rowCount; }

    // ---- The lookups' answers, as the map's lookup functions give them

    // A row's class on one side, as a name number.
    using Side = std::uint8_t IndexedRow::*;

    // Empties both outputs, then fills them from the row (physical first, so that one string
    // given as both ends with the logical class where there is one); true for a row of the map.
    bool fillClasses(const IndexedRow& row, std::string& physicalClass,
                     std::string& logicalClass) const {
        physicalClass.clear();
        logicalClass.clear();
        if (!row.found) {
            return false;
        }
        if (row.physical) {
            assign(physicalClass, row.physical);
        }
        if (row.logical) {
            assign(logicalClass, row.logical);
        }
        return true;
    }

    // Empties the output, then sets it to the row's class on side; true for a row of the map.
    bool fillClass(const IndexedRow& row, Side side, std::string& output) const {
        output.clear();
        if (!row.found) {
            return false;
        }
        if (row.*side) {
            assign(output, row.*side);
        }
        return true;
    }

    // The row's class on side; "no row" and "no class" both give name 0, the empty text.
    std::string classOf(const IndexedRow& row, Side side) const {
        const IndexedName& n = m_names.name(row.*side);
        return std::string(n.text, n.length);
    }

    // The class on side of the device whose id is the device key's first number; the empty
    // string when the key does not parse.
    std::string classOfKey(const std::string& deviceKey, Side side) const {
        int deviceId = 0, second = 0;
        if (!TarvikSmash::parseDeviceKey(deviceKey, deviceId, second)) {
            return std::string();
        }
        return classOf(byDeviceId(deviceId), side);
    }

  private:
    void assign(std::string& output, std::uint8_t k) const {
        const IndexedName& n = m_names.name(k);
        output.assign(n.text, n.length);
    }

    IndexedRow m_rows[kMapRows + 1] = {};
    IdIndex m_byEntity;
    IdIndex m_byDevice;
    NameIndex m_names;
    std::size_t m_rowCount = 0;
};

}  // namespace TarvikSmashInternal

#endif
