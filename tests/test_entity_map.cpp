// The entity-to-class map: every row against the documented table, the end marker, the class
// name constants and the fourteen lookups with their failure values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include <tarviksmash/SmashDevice.h>

#include "../src/EntityIndex.h"
#include "AllocationCounter.h"

using namespace TarvikSmash;

using AllocationCounter::AllocationCount;
using TarvikSmashInternal::EntityIndex;
using TarvikSmashInternal::IndexedRow;

namespace {

// One expected row of the map. In the unchanged table deviceId equals entityId in every row, so
// tests over these rows cannot tell whether a lookup reads the right id column. The ChangedMap
// tests cover that by giving the two columns different values.
struct Row {
    int entityId;
    int deviceId;
    // A null class means the row names no class in that column. The string lookups report it as an
    // empty string, while the map itself must hold a null pointer.
    const char* physicalClass;
    const char* logicalClass;
    bool isSystemDevice;
};

// The documented table, in order, written out independently of the library.
const Row documented[59] = {
    {1, 1, nullptr, nullptr, true},
    {2, 2, nullptr, nullptr, true},
    {3, 3, "Tarvik_Chip", "Tarvik_Processor", true},
    {4, 4, "Tarvik_PhysicalPackage", "Tarvik_DiskDrive", true},
    {5, 5, "Tarvik_PhysicalPackage", nullptr, true},
    {6, 6, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", true},
    {7, 7, "Tarvik_Card", "Tarvik_HardwareSubSystem", true},
    {8, 8, nullptr, nullptr, false},
    {9, 9, "Tarvik_PhysicalPackage", "Tarvik_Processor", true},
    {10, 10, "Tarvik_PhysicalPackage", "Tarvik_PowerSupply", true},
    {11, 11, "Tarvik_Card", "Tarvik_HardwareSubSystem", true},
    {12, 12, "Tarvik_Card", nullptr, true},
    {13, 13, "Tarvik_Card", nullptr, true},
    {14, 14, "Tarvik_Card", "Tarvik_PowerSupply", true},
    {15, 15, "Tarvik_Card", nullptr, true},
    {16, 16, "Tarvik_Card", "Tarvik_HardwareSubSystem", true},
    {17, 17, "Tarvik_Card", nullptr, true},
    {18, 18, "Tarvik_Card", "Tarvik_Processor", true},
    {19, 19, "Tarvik_PhysicalPackage", "Tarvik_PowerSupply", true},
    {20, 20, "Tarvik_PhysicalPackage", "Tarvik_PowerSupply", true},
    {21, 21, "Tarvik_Card", "Tarvik_PowerSupply", true},
    {22, 22, "Tarvik_Card", nullptr, true},
    {23, 23, "Tarvik_Chassis", nullptr, true},
    {24, 24, "Tarvik_Chassis", nullptr, true},
    {25, 25, "Tarvik_Card", nullptr, true},
    {26, 26, "Tarvik_PhysicalPackage", nullptr, true},
    {27, 27, "Tarvik_PhysicalPackage", nullptr, true},
    {28, 28, "Tarvik_PhysicalPackage", nullptr, true},
    {29, 29, "Tarvik_PhysicalPackage", "Tarvik_Fan", true},
    {30, 30, "Tarvik_PhysicalPackage", "Tarvik_Fan", true},
    {31, 31, "Tarvik_PhysicalPackage", nullptr, true},
    {32, 32, nullptr, nullptr, false},
    {33, 33, "Tarvik_SMASHSoftwareIdentity", nullptr, true},
    {34, 34, "Tarvik_SMASHFirmwareIdentity", nullptr, true},
    {35, 35, "Tarvik_SMASHSoftwareIdentity", nullptr, true},
    {36, 36, "Tarvik_PhysicalPackage", nullptr, true},
    {37, 37, nullptr, nullptr, true},
    {38, 38, "Tarvik_Card", "Tarvik_HardwareSubSystem", true},
    {39, 39, nullptr, nullptr, true},
    {40, 40, "Tarvik_PhysicalPackage", "Tarvik_Battery", true},
    {41, 41, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", true},
    {42, 42, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", true},
    {43, 43, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", true},
    {44, 44, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", false},
    {45, 45, "Tarvik_PhysicalPackage", "Tarvik_HardwareSubSystem", false},
    {46, 46, "Tarvik_MCFirmwareIdentity", nullptr, true},
    {47, 47, nullptr, "Tarvik_IPMIAccessPoint", false},
    {48, 48, nullptr, nullptr, true},
    {49, 49, nullptr, nullptr, true},
    {50, 50, nullptr, nullptr, true},
    {51, 51, nullptr, nullptr, true},
    {52, 52, nullptr, nullptr, true},
    {53, 53, nullptr, nullptr, true},
    {54, 54, nullptr, nullptr, true},
    {55, 55, nullptr, nullptr, true},
    {64, 64, nullptr, nullptr, true},
    {65, 65, "Tarvik_Chip", "Tarvik_Processor", true},
    {66, 66, "Tarvik_Card", "Tarvik_HardwareSubSystem", true},
    {-1, -1, nullptr, nullptr, true},
};

// Turns a class cell into comparable text, so that EXPECT_EQ compares contents and not addresses
// and a null cell can be printed. The quotes keep a null cell apart from an empty string and from
// a string that spells null.
std::string text(const char* s) {
    return s ? "\"" + std::string(s) + "\"" : "null";
}

// Tells whether an id belongs to a real row. The end marker's -1 counts as absent, so callers
// treat -1 like any unknown id. Only entityId is compared, which also serves for device ids
// because both columns are equal in the documented rows.
bool inTable(int id) {
    for (const Row& r : documented) {
        if (r.entityId == id && id != -1) {
            return true;
        }
    }
    return false;
}

// Compares the exported map with the documented rows position by position, so a swapped pair of
// rows fails as surely as a wrong cell. The end marker in row 58 is compared as well.
TEST(EntityMap, EveryRowIsTheDocumentedOne) {
    unsigned classCells = 0;
    for (int i = 0; i < 59; ++i) {
        const Row& want = documented[i];
        const EntityDeviceMapEntry& got = entityDeviceMap[i];
        SCOPED_TRACE("row " + std::to_string(i) + ", entity " + std::to_string(want.entityId));
        EXPECT_EQ(got.entityId, want.entityId);
        EXPECT_EQ(got.deviceId, want.deviceId);
        EXPECT_EQ(got.isSystemDevice, want.isSystemDevice);
        EXPECT_EQ(text(got.physicalClass), text(want.physicalClass));
        EXPECT_EQ(text(got.logicalClass), text(want.logicalClass));
        // Each comparison adds 0 or 1, so a row contributes 0, 1 or 2: entity 1 adds nothing,
        // entity 5 adds one and entity 3 adds two.
        classCells += (got.physicalClass != nullptr) + (got.logicalClass != nullptr);
    }
    // The rows name 42 physical and 25 logical classes, 67 in total. Adding or removing a class in
    // the table means changing this number too.
    EXPECT_EQ(classCells, 67u);
}

// A class cell holds the value of a class-name constant, not a copy of its text.
TEST(EntityMap, ClassCellsPointAtTheConstantsTexts) {
    // A set of const char* orders and finds its elements by address, not by text. A cell pointing
    // at an equal text stored elsewhere would therefore give a count of 0 below.
    const std::set<const char*> constants = {
        clsMCFirmware,  clsFirmware, clsSoftware,     clsChassis,     clsCard,     clsPhysMem,
        clsPhysPkg,     clsChip,     clsEthernetPort, clsAccessPoint, clsBattery,  clsFan,
        clsPowerSupply, clsMemory,   clsSubSystem,    clsDiskDrive,   clsProcessor};
    // The loop also visits the end marker. Its two cells are null and are skipped by the checks
    // below, like the empty cells of ordinary rows.
    for (const EntityDeviceMapEntry& e : entityDeviceMap) {
        if (e.physicalClass) {
            EXPECT_EQ(constants.count(e.physicalClass), 1u) << "entity " << e.entityId;
        }
        if (e.logicalClass) {
            EXPECT_EQ(constants.count(e.logicalClass), 1u) << "entity " << e.entityId;
        }
    }
}

TEST(EntityMap, ClassNameConstants) {
    struct Case {
        // Address of the constant's variable, so that the loop reads the pointer the variable
        // holds. The constants can be reassigned, so a test that changes one has to put it back or
        // this test fails when it runs later in the same process.
        const char* const* constant;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {&clsMCFirmware, "clsMCFirmware", "Tarvik_MCFirmwareIdentity"},
        {&clsFirmware, "clsFirmware", "Tarvik_SMASHFirmwareIdentity"},
        {&clsSoftware, "clsSoftware", "Tarvik_SMASHSoftwareIdentity"},
        {&clsChassis, "clsChassis", "Tarvik_Chassis"},
        {&clsCard, "clsCard", "Tarvik_Card"},
        {&clsPhysMem, "clsPhysMem", "Tarvik_PhysicalMemory"},
        {&clsPhysPkg, "clsPhysPkg", "Tarvik_PhysicalPackage"},
        {&clsChip, "clsChip", "Tarvik_Chip"},
        {&clsEthernetPort, "clsEthernetPort", "Tarvik_EthernetPort"},
        {&clsAccessPoint, "clsAccessPoint", "Tarvik_IPMIAccessPoint"},
        {&clsBattery, "clsBattery", "Tarvik_Battery"},
        {&clsFan, "clsFan", "Tarvik_Fan"},
        {&clsPowerSupply, "clsPowerSupply", "Tarvik_PowerSupply"},
        {&clsMemory, "clsMemory", "Tarvik_Memory"},
        {&clsSubSystem, "clsSubSystem", "Tarvik_HardwareSubSystem"},
        {&clsDiskDrive, "clsDiskDrive", "Tarvik_DiskDrive"},
        {&clsProcessor, "clsProcessor", "Tarvik_Processor"},
    };
    for (const Case& c : cases) {
        // A null constant ends the test here with its name, before its text is compared.
        ASSERT_NE(*c.constant, nullptr) << c.name;
        EXPECT_STREQ(*c.constant, c.text) << c.name;
    }
}

TEST(EntityMap, EndMarkerIsLastAndOnly) {
    // The map has 59 rows, so index 58 is the last. A row added to the map moves the marker and
    // changes the 58 and 59 used throughout these tests.
    const EntityDeviceMapEntry& end = entityDeviceMap[58];
    EXPECT_EQ(end.entityId, -1);
    EXPECT_EQ(end.deviceId, -1);
    EXPECT_EQ(end.physicalClass, nullptr);
    EXPECT_EQ(end.logicalClass, nullptr);
    EXPECT_TRUE(end.isSystemDevice);
    // Rows 0 to 57 must not carry -1, since an earlier marker would cut off all the rows after it.
    for (int i = 0; i < 58; ++i) {
        EXPECT_NE(entityDeviceMap[i].entityId, -1) << "row " << i;
        // Strictly rising ids also rule out duplicates. The order has one gap: row 54 is entity 55
        // and row 55 is entity 64. Row 0 has no predecessor to compare with.
        if (i > 0) {
            EXPECT_LT(entityDeviceMap[i - 1].entityId, entityDeviceMap[i].entityId) << "row " << i;
        }
    }
}

// -1 never matches: the end marker stops every scan before its columns are compared.
TEST(EntityMap, MinusOneNeverMatches) {
    // The outputs start non-empty as in a caller that reuses its variables. Here only the return
    // values are checked; the emptying of outputs for -1 is checked in the tests of the two-output
    // lookups and of ids outside the table.
    std::string physical = "x", logical = "y";
    EXPECT_EQ(ipmiEntityId2DeviceId(-1), -1);
    EXPECT_EQ(deviceId2IPMIEntityId(-1), -1);
    EXPECT_FALSE(ipmiEntityId2LogicalPhysical(-1, physical, logical));
    EXPECT_FALSE(deviceId2LogicalPhysical(-1, physical, logical));
    EXPECT_FALSE(ipmiEntityId2Physical(-1, physical));
    EXPECT_FALSE(ipmiEntityId2Logical(-1, logical));
    EXPECT_EQ(deviceId2PhysicalClass(-1), "");
    EXPECT_EQ(deviceIdKey2PhysicalClass("-1.0"), "");
    EXPECT_FALSE(logicalIsSystemDevice(-1));  // although the end marker's flag is true
}

// The scan's rules on changed rows. The lookups answer from indexes built from the map while
// the library loads, so a changed map is shown through indexes built from a changed copy of
// it, by the same code and with the same answers as the library's lookups.
class ChangedMap : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two copies with different purposes: m_saved restores the exported map after the test,
        // and m_rows is the working copy a test may edit. TearDown runs after a failed expectation
        // too, so a test that writes to entityDeviceMap does not disturb the ones that follow.
        std::copy(entityDeviceMap, entityDeviceMap + 59, m_saved);
        std::copy(entityDeviceMap, entityDeviceMap + 59, m_rows);
    }
    void TearDown() override { std::copy(m_saved, m_saved + 59, entityDeviceMap); }

    // The indexes of the changed rows, with the three extra system-device names.
    const EntityIndex& index() {
        // No row of the map has one of these as its logical class, yet the library's lookup by
        // class name reports them as system devices. They are handed to build separately for that
        // reason.
        static const char* const extras[] = {"Tarvik_NumericSensor", "Tarvik_DiscreteSensor",
                                             "Tarvik_CacheMemory"};
        // Builds from m_rows as they are at this call, so a test has to finish its edits before
        // calling index(). The count of 59 includes the end marker, and the 3 must match the
        // number of extras.
        m_index.build(m_rows, 59, extras, 3);
        return m_index;
    }

    EntityDeviceMapEntry m_saved[59];
    EntityDeviceMapEntry m_rows[59];
    EntityIndex m_index;
};

TEST_F(ChangedMap, EndMarkersColumnsAreNeverCompared) {
    // Row 58 keeps its entityId of -1 and so remains the end marker; only its other columns get
    // values that could be found. Neither 500 nor the two class names occur in another row, so a
    // hit on any of them could come only from the marker.
    m_rows[58].deviceId = 500;
    m_rows[58].physicalClass = "Tarvik_End";
    m_rows[58].logicalClass = "Tarvik_EndLogical";
    const EntityIndex& x = index();
    EXPECT_EQ(x.byDeviceId(500).entityId, -1);
    EXPECT_EQ(x.classOf(x.byDeviceId(500), &IndexedRow::physical), "");
    // Row 58 still has its system flag set to true. The false expected here shows that a miss does
    // not hand back the marker's own flag.
    EXPECT_FALSE(x.byDeviceId(500).isSystemDevice);
    EXPECT_FALSE(x.byName("Tarvik_End").physical);
    EXPECT_FALSE(x.byName("Tarvik_EndLogical").logical);
    EXPECT_FALSE(x.byName("Tarvik_EndLogical").systemDevice);
}

TEST_F(ChangedMap, ScanStopsAtAnEarlierEndMarker) {
    // Only rows 0 to 2, entities 1 to 3, remain in front of the new marker.
    m_rows[3].entityId = -1;  // entity 4 becomes an end marker
    const EntityIndex& x = index();
    EXPECT_EQ(x.byEntityId(3).deviceId, 3);
    EXPECT_EQ(x.byEntityId(5).deviceId, -1);
    // The changed row still has device id 4, but it is now the marker itself and must not be found
    // through that column.
    EXPECT_EQ(x.byDeviceId(4).entityId, -1);
    // Entity 3 supplies this class before the marker. Tarvik_Fan first appears at entity 29,
    // behind it, and so must be unknown.
    EXPECT_TRUE(x.byName("Tarvik_Processor").logical);
    EXPECT_FALSE(x.byName("Tarvik_Fan").logical);
}

// Lookups by device id read deviceId, lookups by entity id read entityId; the first match wins.
TEST_F(ChangedMap, EachLookupReadsItsOwnColumn) {
    // Gives entity 3 different values in its two id columns. Entity 3 must now lead to device 1003
    // and device 1003 back to entity 3, while device 3 no longer exists. A lookup reading the
    // wrong column would still find 3.
    m_rows[2].deviceId = 1003;  // entity 3
    m_rows[9].deviceId = 9;     // entity 10 now shares device id 9 with entity 9
    const EntityIndex& x = index();
    EXPECT_EQ(x.byEntityId(3).deviceId, 1003);
    EXPECT_EQ(x.byDeviceId(1003).entityId, 3);
    EXPECT_EQ(x.byDeviceId(3).entityId, -1);
    EXPECT_EQ(x.classOf(x.byDeviceId(1003), &IndexedRow::physical), "Tarvik_Chip");
    EXPECT_EQ(x.classOf(x.byDeviceId(3), &IndexedRow::logical), "");
    // The device id is the number in front of the dot, so this key selects device 1003 and with it
    // the row of entity 3.
    EXPECT_EQ(x.classOfKey("1003.0", &IndexedRow::logical), "Tarvik_Processor");
    EXPECT_TRUE(x.byDeviceId(1003).isSystemDevice);
    std::string physical, logical;
    EXPECT_TRUE(x.fillClasses(x.byEntityId(3), physical, logical));
    EXPECT_EQ(physical, "Tarvik_Chip");
    // Entity 3 still exists, but the lookup here is by device id, where 3 is now a miss; filling
    // the classes from a miss reports false.
    EXPECT_FALSE(x.fillClasses(x.byDeviceId(3), physical, logical));

    // Rows 8 and 9 both have device id 9. The row of entity 9 comes first and wins, which the
    // class confirms: Tarvik_Processor is its logical class, while entity 10 has
    // Tarvik_PowerSupply.
    EXPECT_EQ(x.byDeviceId(9).entityId, 9);
    EXPECT_EQ(x.classOf(x.byDeviceId(9), &IndexedRow::logical), "Tarvik_Processor");
}

// The lookups keep the map as it was when the library loaded: a later write to the exported
// rows (which providers must only read) does not reach them, as a later change of a class-name
// constant does not reach the map.
TEST_F(ChangedMap, LookupsKeepTheMapAsLoaded) {
    // Unlike the tests above, this one writes to the exported map itself and depends on TearDown
    // to restore it.
    entityDeviceMap[2].deviceId = 1003;                   // entity 3
    entityDeviceMap[28].logicalClass = "Tarvik_Changed";  // entity 29
    // If the lookups read the live rows, this marker would hide everything from entity 4 on, and
    // the lookup of entity 5 below would give -1 and not 5.
    entityDeviceMap[3].entityId = -1;
    EXPECT_EQ(ipmiEntityId2DeviceId(3), 3);
    EXPECT_EQ(deviceId2IPMIEntityId(1003), -1);
    EXPECT_EQ(deviceId2IPMIEntityId(3), 3);
    EXPECT_EQ(ipmiEntityId2DeviceId(5), 5);
    EXPECT_EQ(deviceId2LogicalClass(29), "Tarvik_Fan");
    EXPECT_FALSE(isSmashLogicalClass("Tarvik_Changed"));
    EXPECT_TRUE(isSmashLogicalClass("Tarvik_Fan"));
}

// ---- Lookups

TEST(EntityMap, IdTranslations) {
    // One id tried in both directions: as an entity id it must give deviceOfEntity, as a device id
    // entityOfDevice. -1 is the expected value where no row matches.
    struct Case {
        int id;
        int deviceOfEntity;
        int entityOfDevice;
    };
    // 56 and 63 are the two ends of the gap between entities 55 and 64, where an off-by-one in the
    // range would show. 0, -2, 100 and 10003 lie outside the table on either side.
    const Case cases[] = {
        {3, 3, 3},    {66, 66, 66}, {1, 1, 1},     {55, 55, 55}, {64, 64, 64}, {0, -1, -1},
        {56, -1, -1}, {63, -1, -1}, {100, -1, -1}, {-1, -1, -1}, {-2, -1, -1}, {10003, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipmiEntityId2DeviceId(c.id), c.deviceOfEntity) << c.id;
        EXPECT_EQ(deviceId2IPMIEntityId(c.id), c.entityOfDevice) << c.id;
    }
    // Every real row must translate both ways. The end marker is left out because -1 would be the
    // expected answer whether it matched or not.
    for (const Row& r : documented) {
        if (r.entityId != -1) {
            EXPECT_EQ(ipmiEntityId2DeviceId(r.entityId), r.deviceId) << r.entityId;
            EXPECT_EQ(deviceId2IPMIEntityId(r.deviceId), r.entityId) << r.deviceId;
        }
    }
}

TEST(EntityMap, TwoOutputLookupsEmptyTheirOutputsFirst) {
    struct Case {
        // Selects the lookup: true reads id as a device id, false as an entity id.
        bool byDevice;
        int id;
        // Separates a known id without classes from an unknown one, since both leave the outputs
        // empty: entity 1 is found with two empty strings, entity 56 is not found.
        bool found;
        const char* physical;
        const char* logical;
    };
    const Case cases[] = {
        {false, 3, true, "Tarvik_Chip", "Tarvik_Processor"},
        {false, 1, true, "", ""},
        {false, 47, true, "", "Tarvik_IPMIAccessPoint"},
        {false, 56, false, "", ""},
        {false, -1, false, "", ""},
        {true, 23, true, "Tarvik_Chassis", ""},
        {true, 66, true, "Tarvik_Card", "Tarvik_HardwareSubSystem"},
        {true, 32, true, "", ""},
        {true, 99, false, "", ""},
    };
    for (const Case& c : cases) {
        // Stale text in both outputs. A lookup that wrote only on a hit, or only the classes that
        // exist, would leave it behind and fail the comparisons below.
        std::string physical = "old physical", logical = "old logical";
        const bool found = c.byDevice ? deviceId2LogicalPhysical(c.id, physical, logical)
                                      : ipmiEntityId2LogicalPhysical(c.id, physical, logical);
        const std::string what = (c.byDevice ? "device " : "entity ") + std::to_string(c.id);
        EXPECT_EQ(found, c.found) << what;
        EXPECT_EQ(physical, c.physical) << what;
        EXPECT_EQ(logical, c.logical) << what;
    }
}

TEST(EntityMap, SingleOutputLookups) {
    struct Case {
        int entityId;
        // Says whether the row exists, not whether the class does. Entity 47 has no physical
        // class, yet its physical lookup returns true with an empty output.
        bool found;
        const char* physical;
        const char* logical;
    };
    const Case cases[] = {
        {47, true, "", "Tarvik_IPMIAccessPoint"},
        {3, true, "Tarvik_Chip", "Tarvik_Processor"},
        {34, true, "Tarvik_SMASHFirmwareIdentity", ""},
        {2, true, "", ""},
        {56, false, "", ""},
        {0, false, "", ""},
    };
    for (const Case& c : cases) {
        std::string physical = "old", logical = "old";
        EXPECT_EQ(ipmiEntityId2Physical(c.entityId, physical), c.found) << c.entityId;
        EXPECT_EQ(physical, c.physical) << c.entityId;
        EXPECT_EQ(ipmiEntityId2Logical(c.entityId, logical), c.found) << c.entityId;
        EXPECT_EQ(logical, c.logical) << c.entityId;
    }
}

TEST(EntityMap, EveryRowThroughTheLookups) {
    for (const Row& r : documented) {
        // The marker cannot be looked up by its own id, so the round trip below applies to the
        // real rows alone.
        if (r.entityId == -1) {
            continue;
        }
        SCOPED_TRACE("entity " + std::to_string(r.entityId));
        // The lookups report a null cell as an empty string, so the expected values are converted
        // in the same way.
        const std::string physical = r.physicalClass ? r.physicalClass : "";
        const std::string logical = r.logicalClass ? r.logicalClass : "";
        std::string p = "x", l = "y";
        EXPECT_TRUE(ipmiEntityId2LogicalPhysical(r.entityId, p, l));
        EXPECT_EQ(p, physical);
        EXPECT_EQ(l, logical);
        // The first lookup has already filled both strings with the right answer. Without the
        // reset, a second lookup that wrote nothing would pass.
        p = "x", l = "y";
        EXPECT_TRUE(deviceId2LogicalPhysical(r.deviceId, p, l));
        EXPECT_EQ(p, physical);
        EXPECT_EQ(l, logical);
        EXPECT_EQ(deviceId2PhysicalClass(r.deviceId), physical);
        EXPECT_EQ(deviceId2LogicalClass(r.deviceId), logical);
        // The 7 is arbitrary: the class depends on the device id in the key, and the second number
        // must not affect it.
        const std::string key = createDeviceKey(r.deviceId, 7);
        EXPECT_EQ(deviceIdKey2PhysicalClass(key), physical);
        EXPECT_EQ(deviceIdKey2LogicalClass(key), logical);
        EXPECT_EQ(logicalIsSystemDevice(r.deviceId), r.isSystemDevice);
        // A name used in a row must be recognised by the class test of its column. The opposite
        // case, names that must be refused, is in ClassNameTests.
        if (r.physicalClass) {
            EXPECT_TRUE(isSmashPhysicalClass(physical));
        }
        if (r.logicalClass) {
            EXPECT_TRUE(isSmashLogicalClass(logical));
        }
    }
}

TEST(EntityMap, ClassOfDeviceIdAndKey) {
    struct Case {
        const char* key;
        const char* physical;
        const char* logical;
    };
    // A key needs a number, a dot and a second number; a third part, as in 29.1.5, is tolerated,
    // and so are spaces and a negative second number. Hexadecimal is not read: 0x1D would be 29
    // and give the fan classes, but an empty result is expected. A malformed key, an unknown
    // device and a device without classes all give the same empty string.
    const Case cases[] = {
        {"29.1", "Tarvik_PhysicalPackage", "Tarvik_Fan"},
        {"29.1.5", "Tarvik_PhysicalPackage", "Tarvik_Fan"},
        {" 29. -4", "Tarvik_PhysicalPackage", "Tarvik_Fan"},
        {"23.0", "Tarvik_Chassis", ""},
        {"65.abc", "", ""},  // no second number: the key does not parse
        {"29", "", ""},
        {"99.1", "", ""},
        {"", "", ""},
        {"-1.0", "", ""},
        {"0x1D.1", "", ""},
        {"8.1", "", ""},  // in the table, no classes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceIdKey2PhysicalClass(c.key), c.physical) << c.key;
        EXPECT_EQ(deviceIdKey2LogicalClass(c.key), c.logical) << c.key;
    }
    EXPECT_EQ(deviceId2PhysicalClass(65), "Tarvik_Chip");
    EXPECT_EQ(deviceId2LogicalClass(23), "");
    EXPECT_EQ(deviceId2PhysicalClass(99), "");
    EXPECT_EQ(deviceId2LogicalClass(99), "");
}

TEST(EntityMap, ClassNameTests) {
    struct Case {
        // A std::string and not a const char*, because one case contains a NUL. Tarvik_Chip has 11
        // characters, and the 12 given to the constructor keep the NUL; a C string would end
        // before it and become a name that matches.
        std::string name;
        bool physical;
        bool logical;
    };
    // The match is exact: other letter case, a trailing space and a shortened name are all
    // refused. Tarvik_NumericSensor is refused here although it counts as a system device, because
    // no row uses it as a class.
    const Case cases[] = {
        {"Tarvik_PhysicalPackage", true, false},
        {"Tarvik_SMASHSoftwareIdentity", true, false},
        {"Tarvik_MCFirmwareIdentity", true, false},
        {"Tarvik_Chassis", true, false},
        {"Tarvik_Processor", false, true},
        {"Tarvik_IPMIAccessPoint", false, true},
        {"Tarvik_Battery", false, true},
        {"Tarvik_PhysicalMemory", false, false},  // a constant that no entry uses
        {"Tarvik_EthernetPort", false, false},
        {"Tarvik_Memory", false, false},
        {"tarvik_processor", false, false},
        {"TARVIK_CHIP", false, false},
        {"", false, false},
        {"Tarvik_Chip ", false, false},
        {"Tarvik_Chi", false, false},
        {std::string("Tarvik_Chip\0", 12), false, false},  // whole strings, NUL included
        {"Tarvik_NumericSensor", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSmashPhysicalClass(c.name), c.physical) << c.name;
        EXPECT_EQ(isSmashLogicalClass(c.name), c.logical) << c.name;
    }
}

TEST(EntityMap, SystemDeviceByLogicalClass) {
    struct Case {
        std::string logicalClass;
        bool system;
    };
    // A class name takes the flag of the first row having it as logical class, or true if it is
    // one of the three extra sensor and cache names. Tarvik_Chip and Tarvik_PhysicalPackage are
    // false because they appear only in the physical column.
    const Case cases[] = {
        {"Tarvik_Processor", true},
        {"Tarvik_DiskDrive", true},
        {"Tarvik_HardwareSubSystem", true},  // entity 6 decides; 44 and 45 are not reached
        {"Tarvik_PowerSupply", true},
        {"Tarvik_Fan", true},
        {"Tarvik_Battery", true},
        {"Tarvik_IPMIAccessPoint", false},
        {"Tarvik_NumericSensor", true},
        {"Tarvik_DiscreteSensor", true},
        {"Tarvik_CacheMemory", true},
        {"Tarvik_Memory", false},
        {"Tarvik_Chip", false},
        {"Tarvik_PhysicalPackage", false},
        {"tarvik_cachememory", false},
        {"Tarvik_CacheMemory ", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logicalIsSystemDevice(c.logicalClass), c.system) << c.logicalClass;
    }
}

TEST(EntityMap, SystemDeviceByDeviceId) {
    // The device ids whose flag is false, listed again here so that the expectation does not
    // depend on the flag column of the documented rows.
    const int notSystem[] = {8, 32, 44, 45, 47};
    for (const Row& r : documented) {
        if (r.entityId == -1) {
            continue;
        }
        // Stays true unless the device id equals one in the list; one match makes it false for the
        // rest of the loop.
        bool expected = true;
        for (int id : notSystem) {
            expected = expected && r.deviceId != id;
        }
        EXPECT_EQ(logicalIsSystemDevice(r.deviceId), expected) << r.deviceId;
    }
    // By device id the answer comes from the device's own row. Device 44 is therefore false here,
    // while its logical class Tarvik_HardwareSubSystem is true when asked by name, since entity 6
    // answers for the name.
    EXPECT_FALSE(logicalIsSystemDevice(44));
    EXPECT_FALSE(logicalIsSystemDevice(200));
    EXPECT_FALSE(logicalIsSystemDevice(-1));
    EXPECT_TRUE(logicalIsSystemDevice(6));
    // Device 1 names no class at all and is still a system device: the flag does not depend on the
    // class columns.
    EXPECT_TRUE(logicalIsSystemDevice(1));
}

TEST(EntityMap, IdsNotInTheTableGiveTheFailureValues) {
    // Covers 601 ids, of which 58 are in the table and skipped. The other 543 include -1, the gap
    // from 56 to 63 and ids on both sides of the table.
    for (int id = -300; id <= 300; ++id) {
        if (inTable(id)) {
            continue;
        }
        SCOPED_TRACE("id " + std::to_string(id));
        std::string physical = "p", logical = "l";
        EXPECT_EQ(ipmiEntityId2DeviceId(id), -1);
        EXPECT_EQ(deviceId2IPMIEntityId(id), -1);
        EXPECT_FALSE(ipmiEntityId2LogicalPhysical(id, physical, logical));
        EXPECT_EQ(physical, "");
        EXPECT_EQ(logical, "");
        // Refilled before each kind of lookup, because the previous one has emptied the strings
        // and would hide a lookup that leaves its outputs alone.
        physical = "p", logical = "l";
        EXPECT_FALSE(deviceId2LogicalPhysical(id, physical, logical));
        EXPECT_EQ(physical, "");
        EXPECT_EQ(logical, "");
        physical = "p", logical = "l";
        EXPECT_FALSE(ipmiEntityId2Physical(id, physical));
        EXPECT_FALSE(ipmiEntityId2Logical(id, logical));
        EXPECT_EQ(physical, "");
        EXPECT_EQ(logical, "");
        EXPECT_EQ(deviceId2PhysicalClass(id), "");
        EXPECT_EQ(deviceId2LogicalClass(id), "");
        // A well-formed key for an unknown device, negative ids included, must give the same empty
        // class as the plain id.
        EXPECT_EQ(deviceIdKey2PhysicalClass(createDeviceKey(id, 0)), "");
        EXPECT_EQ(deviceIdKey2LogicalClass(createDeviceKey(id, 0)), "");
        EXPECT_FALSE(logicalIsSystemDevice(id));
    }
}

// The same variable as both outputs ends with the logical class, written last.
TEST(EntityMap, OneStringForBothOutputs) {
    std::string both = "old";
    // Entity 3 has both classes, so the logical one overwrites the physical one in the shared
    // string.
    EXPECT_TRUE(ipmiEntityId2LogicalPhysical(3, both, both));
    EXPECT_EQ(both, "Tarvik_Processor");
    // Device 23 has no logical class, so the physical one must survive. This holds only if both
    // outputs are emptied before either is written and a missing logical class writes nothing
    // afterwards.
    EXPECT_TRUE(deviceId2LogicalPhysical(23, both, both));
    EXPECT_EQ(both, "Tarvik_Chassis");
}

// The table took the constants' values at load time; a later change of a constant does not
// reach it.
TEST(EntityMap, LaterChangeOfAConstantDoesNotReachTheTable) {
    // The constant is shared by the whole process, so its value is kept and put back at the end.
    // The checks in between are EXPECT and not ASSERT, since an ASSERT would leave the function on
    // failure and skip the restoring line.
    const char* const saved = clsFan;
    clsFan = "Tarvik_Changed";
    // Device 29 takes its logical class from clsFan, so it would show the new text if the lookup
    // went through the constant.
    EXPECT_EQ(deviceId2LogicalClass(29), "Tarvik_Fan");
    EXPECT_TRUE(isSmashLogicalClass("Tarvik_Fan"));
    EXPECT_FALSE(isSmashLogicalClass("Tarvik_Changed"));
    clsFan = saved;
}

// Receives the results below so that the calls are kept.
volatile int g_sink = 0;

TEST(EntityMap, IdLookupsAndClassTestsDoNotAllocate) {
    SKIP_UNLESS_ALLOCATIONS_COUNTED();
    // These names are too long for the small string buffer of common libraries and may allocate,
    // so they are built before the counter below exists.
    const std::string physical = "Tarvik_PhysicalPackage", logical = "Tarvik_HardwareSubSystem";
    const std::string sensor = "Tarvik_DiscreteSensor", other = "Tarvik_SomethingElseEntirely";
    int sink = 0;
    AllocationCount allocations;
    // From -2 to 69 the ids pass below the table, through the marker's -1, the gap between 55 and
    // 64, and beyond the last entity 66, so hits and misses are both measured.
    for (int id = -2; id < 70; ++id) {
        sink += ipmiEntityId2DeviceId(id) + deviceId2IPMIEntityId(id);
        sink += logicalIsSystemDevice(id) ? 1 : 0;
    }
    // Each class test is run once with a name it knows and once with one it does not; the bool
    // results add up as 0 or 1.
    sink += isSmashPhysicalClass(physical) + isSmashPhysicalClass(other);
    sink += isSmashLogicalClass(logical) + isSmashLogicalClass(other);
    // Three paths by name: a logical class from a row, one of the extra names, and a name found
    // nowhere.
    sink += logicalIsSystemDevice(logical) + logicalIsSystemDevice(sensor) +
            logicalIsSystemDevice(other);
    g_sink = sink;
    EXPECT_EQ(allocations.count(), 0u);
}

// The counter itself: a string result that leaves the small buffer allocates.
TEST(EntityMap, AllocationCounterSeesAllocations) {
    SKIP_UNLESS_ALLOCATIONS_COUNTED();
    // Guards the test above: if the counter never counted, its expectation of zero would hold
    // without proving anything.
    AllocationCount allocations;
    // Device 6 is chosen for its long class name. Its 24 characters exceed the small string buffer
    // of the common standard libraries, so the result needs heap memory.
    std::string s = deviceId2LogicalClass(6);
    // A lower bound, because the number of allocations depends on how many temporary strings the
    // lookup makes.
    EXPECT_GE(allocations.count(), 1u);
    EXPECT_EQ(s, "Tarvik_HardwareSubSystem");
}

}  // namespace
