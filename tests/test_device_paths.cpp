// The physical element and logical device object paths: namespace, class, keys in order, no
// host name, and the base library's computer system class name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiString.h>
#include <tarvik/TarvikStandIn.h>
#include <tarviksmash/SmashDevice.h>

#include "Kit.h"

using TarvikSmash::createLogicalDeviceObjectPath;
using TarvikSmash::createPhysicalElementObjectPath;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A null character pointer becomes "(null)", because std::string must not be built from null. An
// unset string therefore differs from an empty one: the "empty strings" row expects "" and fails
// on "(null)".
std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "(null)";
}

// The keys of the path in their order, each value read as a string.
Keys keysOf(const CmpiObjectPath& path) {
    Keys keys;
    const int count = static_cast<int>(path.getKeyCount());
    for (int i = 0; i < count; ++i) {
        CmpiString name;
        // The call returns the value and writes the key's name through the pointer, so both belong
        // to index i.
        CmpiData data = path.getKey(i, &name);
        CmpiString value = data;
        keys.emplace_back(text(name), text(value));
    }
    return keys;
}

// A null pointer and an empty string both count as no host; null is tested first because the
// second test dereferences the pointer.
bool noHost(const CmpiObjectPath& path) {
    const char* host = path.getHostname().charPtr();
    return host == nullptr || *host == '\0';
}

// One row serves both path tests: second is expected back as Tag in the physical path and as
// DeviceID in the logical one.
struct Args {
    const char* what;
    std::string className;
    std::string second;  // tag or device id
    std::string ns;
};

// Arguments must come back byte for byte, even quotes, commas and equals signs, which have a
// meaning in a path's text form. No row holds a NUL, since text() reads only up to the first one.
const Args argCases[] = {
    {"ordinary", "Tarvik_Fan", "29.1", "root/cimv2"},
    {"physical", "Tarvik_PhysicalPackage", "Fan 1 (front)", "root/smash"},
    {"empty strings", "", "", ""},
    {"blanks", " ", "  ", "   "},
    {"quotes and separators", "Tarvik_\"Odd\"", "a\"b'c\\d,e=f", "root/\"ns\""},
    {"the fixed system name as an argument", "Fix_Me #10", "Fix_Me #10", "Fix_Me #10"},
    {"same text everywhere", "X", "X", "X"},
    {"long", std::string(300, 'c'), std::string(500, 't'), std::string(200, 'n')},
    {"bytes above ASCII", "Tarvik_\xc3\xa9", "\xff\xfe", "root/\x80"},
};

class DevicePaths : public ::testing::Test {
  protected:
    void SetUp() override { TarvikStandIn::reset(); }
    void TearDown() override { TarvikStandIn::reset(); }
    // The binding makes paths and strings with the broker of the loaded provider.
    Kit::Cimom m_cimom;
};

TEST_F(DevicePaths, PhysicalElementPath) {
    for (const Args& a : argCases) {
        SCOPED_TRACE(a.what);
        const CmpiObjectPath path = createPhysicalElementObjectPath(a.className, a.second, a.ns);
        EXPECT_EQ(text(path.getNameSpace()), a.ns);
        EXPECT_EQ(text(path.getClassName()), a.className);
        EXPECT_TRUE(noHost(path));
        const Keys expected = {{"CreationClassName", a.className}, {"Tag", a.second}};
        // Comparing whole vectors checks names, values, order and number of keys at once, so an
        // extra or swapped key fails too.
        EXPECT_EQ(keysOf(path), expected);
    }
    // The base library is not asked for anything.
    const TarvikStandIn::Calls calls = TarvikStandIn::calls();
    // Nothing resets the counters inside the loop, so zero here covers every row.
    EXPECT_EQ(calls.className, 0u);
    EXPECT_EQ(calls.nameConstBroker + calls.nameMutableBroker, 0u);
}

TEST_F(DevicePaths, LogicalDevicePath) {
    TarvikStandIn::setComputerSystemClassName("Tarvik_UnitaryComputerSystem");
    for (const Args& a : argCases) {
        SCOPED_TRACE(a.what);
        const CmpiObjectPath path = createLogicalDeviceObjectPath(a.className, a.second, a.ns);
        EXPECT_EQ(text(path.getNameSpace()), a.ns);
        EXPECT_EQ(text(path.getClassName()), a.className);
        EXPECT_TRUE(noHost(path));
        const Keys expected = {{"SystemCreationClassName", "Tarvik_UnitaryComputerSystem"},
                               {"SystemName", "Fix_Me #10"},
                               {"CreationClassName", a.className},
                               {"DeviceID", a.second}};
        EXPECT_EQ(keysOf(path), expected);
    }
}

// The system's class name comes from the base library on every call; the name never does.
TEST_F(DevicePaths, LogicalDevicePathAsksTheBaseLibraryEachTime) {
    struct Case {
        std::string systemClass;
    };
    const Case cases[] = {{"Tarvik_ComputerSystem"}, {"Other_System"}, {""}, {"with \"quotes\""}};
    // Expected running total of class name queries. Were the first answer cached, the second case
    // would still count 1 instead of 2 and show "Tarvik_ComputerSystem" instead of "Other_System".
    unsigned calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemClass);
        TarvikStandIn::setComputerSystemClassName(c.systemClass);
        // A name unlike the fixed one makes any use of it visible in keys[1].
        TarvikStandIn::setComputerSystemName("some-host");
        const CmpiObjectPath path = createLogicalDeviceObjectPath("Tarvik_Fan", "29.1", "ns");
        ++calls;
        const Keys keys = keysOf(path);
        // Fatal, because the indexing below needs these elements.
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_EQ(keys[0], Keys::value_type("SystemCreationClassName", c.systemClass));
        EXPECT_EQ(keys[1], Keys::value_type("SystemName", "Fix_Me #10"));
        EXPECT_EQ(TarvikStandIn::calls().className, calls);
    }
    const TarvikStandIn::Calls after = TarvikStandIn::calls();
    EXPECT_EQ(after.nameConstBroker + after.nameMutableBroker, 0u);
    EXPECT_EQ(after.makeInstanceID, 0u);
}

// Each call builds a path of its own.
TEST_F(DevicePaths, PathsAreIndependent) {
    CmpiObjectPath first = createLogicalDeviceObjectPath("A", "1", "ns1");
    CmpiObjectPath second = createLogicalDeviceObjectPath("B", "2", "ns2");
    // Index 3 is DeviceID, the last of the four keys; with shared storage, second would now read
    // "changed" there.
    first.setKey("DeviceID", CmpiData("changed"));
    EXPECT_EQ(keysOf(second)[3], Keys::value_type("DeviceID", "2"));
    EXPECT_EQ(text(second.getNameSpace()), "ns2");
    CmpiObjectPath third = createPhysicalElementObjectPath("A", "t", "ns1");
    third.setKey("Extra", CmpiData("x"));
    // A path built again from the same arguments must not carry "Extra"; a reused one would count
    // 3 keys.
    EXPECT_EQ(createPhysicalElementObjectPath("A", "t", "ns1").getKeyCount(), 2u);
}

}  // namespace
