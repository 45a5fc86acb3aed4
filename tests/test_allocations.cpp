// Heap allocations of the library's calls, counted by replacing every form of the global
// operator new in this program and counting only while a measured call runs on this thread,
// and only the allocations the library's own code makes (AllocationCounter.h): those of the
// binding's implementation and the test kit beneath a call are not the library's.
//
// Lookups, parsers, class tests and the learned node count allocate nothing; a call that
// returns or fills a string allocates at most that string's own buffer (nothing when the text
// fits the string's small buffer); an output that already has the capacity is filled without
// allocating.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "AllocationCounter.h"

using AllocationCounter::allocationsIn;
using AllocationCounter::Whose;

namespace {

using namespace TarvikSmash;

// Every test here counts allocations, the library's told by where its code is.
class Allocations : public ::testing::Test {
  protected:
    // A skip or a fatal failure in SetUp keeps the test body from running. The second check
    // matters because allocations are put down to the library by where its code is mapped: with
    // the library not found, the tests that expect zero would pass without having measured
    // anything.
    void SetUp() override {
        SKIP_UNLESS_ALLOCATIONS_COUNTED();
        ASSERT_TRUE(AllocationCounter::libraryFound()) << "libtarviksmash.so is not mapped";
    }
};

// Where an allocation goes, so that the optimiser cannot drop a new/delete pair.
void* volatile g_sink;

// An alignment of 64 is above what plain operator new promises on common platforms, so from C++17
// on a new-expression for this type picks the overloads that take std::align_val_t. With an
// ordinary type those forms would never be called.
struct alignas(64) Wide {
    char bytes[64];
};

// ---- The counter itself: every form is seen, and nothing is counted outside a measured call.

TEST_F(Allocations, CounterSeesEveryFormOfOperatorNew) {
    struct Form {
        const char* what;
        std::function<void()> call;
    };
    // Each entry makes exactly one allocation and releases it again, so that one expected count
    // fits the whole table. An entry that allocates twice would need a count of its own.
    const Form forms[] = {
        {"new",
         [] {
             g_sink = new int(1);
             delete static_cast<int*>(g_sink);
         }},
        {"new[]",
         [] {
             g_sink = new int[3];
             delete[] static_cast<int*>(g_sink);
         }},
        {"nothrow new",
         [] {
             g_sink = new (std::nothrow) int(1);
             delete static_cast<int*>(g_sink);
         }},
        {"nothrow new[]",
         [] {
             g_sink = new (std::nothrow) int[3];
             delete[] static_cast<int*>(g_sink);
         }},
        {"aligned new",
         [] {
             g_sink = new Wide;
             delete static_cast<Wide*>(g_sink);
         }},
        {"aligned new[]",
         [] {
             g_sink = new Wide[2];
             delete[] static_cast<Wide*>(g_sink);
         }},
        {"aligned nothrow new",
         [] {
             g_sink = new (std::nothrow) Wide;
             delete static_cast<Wide*>(g_sink);
         }},
        {"aligned nothrow new[]",
         [] {
             g_sink = new (std::nothrow) Wide[2];
             delete[] static_cast<Wide*>(g_sink);
         }},
        {"a string beyond the small buffer",
         [] {
             // 100 characters fit no small buffer, so the constructor goes to the heap once. The
             // sink still holds the address after s is gone, but it is only written here: the
             // forms that delete through it store a fresh pointer first.
             std::string s(100, 'x');
             g_sink = &s[0];
         }},
    };
    // The call runs twice, once per way of counting. The first count proves that the form is seen,
    // the second that an allocation made by the test program is not put down to the library; zero
    // in the second means something only because the first is one.
    for (const Form& f : forms) {
        EXPECT_EQ(allocationsIn(f.call, Whose::Any), 1u) << f.what;
        // Made here, not by the library.
        EXPECT_EQ(allocationsIn(f.call), 0u) << f.what << ", counting the library's";
    }
    // Five characters stay in the string's small buffer. This is the counterpart of the
    // 100-character entry and shows that constructing a string does not count in itself, only its
    // heap buffer.
    EXPECT_EQ(allocationsIn(
                  [] {
                      std::string s(5, 'x');
                      g_sink = &s[0];
                  },
                  Whose::Any),
              0u)
        << "a short string";
    // The allocation is made before the measured call and released after it, so the empty call
    // between them must count zero. A counter that ran on outside the measurement, or was not set
    // back at its start, would show here.
    void* p = new int[4];
    EXPECT_EQ(allocationsIn([] {}, Whose::Any), 0u) << "an allocation before the measured call";
    delete[] static_cast<int*>(p);
    Wide* w = new Wide;
    // The aligned forms are replaced too, so the replacement has to keep their promise: the
    // address must be a multiple of 64.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % alignof(Wide), 0u);
    delete w;
}

// A key of 305 characters: its buffer is allocated by the library (through libstdc++, which the
// walk steps over), and is the call's only allocation.
std::string longKey() {
    // Built on the first call and kept. Its own buffer is allocated by this program, so it never
    // enters a count of the library's allocations, but a first call measured with Whose::Any would
    // include it.
    static const std::string text(300, 'k');
    // Four digits, the dot and 300 letters make the 305 characters.
    return TarvikSmash::createDeviceKey(1234, text.c_str());
}

TEST_F(Allocations, CounterTellsTheLibrarysAllocations) {
    std::string key;
    // The returned string is moved into key, which takes over its buffer, so the assignment adds
    // nothing. This call also gets the static text inside longKey built before the Whose::Any
    // measurement below, which would otherwise count three instead of two.
    EXPECT_EQ(allocationsIn([&] { key = longKey(); }), 1u);
    EXPECT_EQ(key.size(), 305u);
    // The same call, and a copy of its result made here.
    EXPECT_EQ(allocationsIn(
                  [&] {
                      key = longKey();
                      // The copy needs a second buffer of 305 characters, allocated from this
                      // program's code: two in all with the key's own buffer.
                      std::string copy = key;
                      g_sink = &copy[0];
                  },
                  Whose::Any),
              2u);
    // The same work counted the default way: the copy's buffer drops out and only the key's
    // remains.
    EXPECT_EQ(allocationsIn([&] {
                  key = longKey();
                  std::string copy = key;
                  g_sink = &copy[0];
              }),
              1u);
}

TEST_F(Allocations, FailingAllocationFailsOnlyTheLibrarys) {
    bool threw = false;
    {
        // Arms the failure of the first allocation made by the library while arm lives. The block
        // ends that lifetime before the next arm is created.
        AllocationCounter::FailingAllocation arm(1);
        try {
            g_sink = new int(1);  // not the library's: goes through
            delete static_cast<int*>(g_sink);
            // Here the library makes its first allocation, which fails; the std::bad_alloc must
            // come out of createDeviceKey to this handler. If the static text in longKey is built
            // only now, its buffer is not the library's and goes through.
            std::string key = longKey();
            g_sink = &key[0];
        } catch (std::bad_alloc&) {
            threw = true;
        }
        // Tells a failure that was really provoked from a std::bad_alloc of some other origin.
        EXPECT_TRUE(arm.reached());
    }
    EXPECT_TRUE(threw) << "the library's allocation did not fail";
    {
        // The key costs one library allocation, so a failure set for the second is never reached
        // and the call succeeds. Together with the first block this pins the numbering: it starts
        // at one and counts the library's allocations only.
        AllocationCounter::FailingAllocation arm(2);
        std::string key;
        EXPECT_NO_THROW(key = longKey()) << "a call with one allocation failed at the second";
        EXPECT_FALSE(arm.reached());
    }
}

// Each thread counts its own measurement, while others count theirs at the same time.
TEST_F(Allocations, ThreadsCountTheirOwnCalls) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    // Each thread writes only its own element, and the elements are read after all threads have
    // been joined.
    std::size_t counts[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &counts] {
            counts[t] = allocationsIn([t] {
                // The number of calls differs per thread, 200, 201, 202 and 203, so that counts
                // mixed up between threads cannot come out right by chance.
                for (int i = 0; i < kCalls + t; ++i) {
                    std::string key = longKey();
                    g_sink = &key[0];
                }
            });
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], static_cast<std::size_t>(kCalls + t)) << "thread " << t;
    }
}

// ---- Calls that must not allocate at all

struct Case {
    const char* what;
    // The result is checked within the call so that nothing has to be handed out of it; cases that
    // expect a refusal negate it and still return true.
    std::function<bool()> call;  // makes the call; true when its result is the expected one
};

// Runs each case once and checks its result as well as its count: a call that gave up early would
// also allocate nothing. The std::function objects exist before the measurement, and the
// expectations are evaluated after it.
void expectNoAllocation(const Case* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        bool right = false;
        std::size_t count = allocationsIn([&] { right = cases[i].call(); });
        EXPECT_TRUE(right) << cases[i].what << ": unexpected result";
        EXPECT_EQ(count, 0u) << cases[i].what;
    }
}

TEST_F(Allocations, IdTranslationsAndSystemDeviceByIdAllocateNothing) {
    const Case cases[] = {
        {"ipmiEntityId2DeviceId(3)", [] { return ipmiEntityId2DeviceId(3) == 3; }},
        {"ipmiEntityId2DeviceId(66)", [] { return ipmiEntityId2DeviceId(66) == 66; }},
        {"ipmiEntityId2DeviceId(100)", [] { return ipmiEntityId2DeviceId(100) == -1; }},
        {"deviceId2IPMIEntityId(3)", [] { return deviceId2IPMIEntityId(3) == 3; }},
        {"deviceId2IPMIEntityId(64)", [] { return deviceId2IPMIEntityId(64) == 64; }},
        {"deviceId2IPMIEntityId(-1)", [] { return deviceId2IPMIEntityId(-1) == -1; }},
        {"logicalIsSystemDevice(6)", [] { return logicalIsSystemDevice(6); }},
        {"logicalIsSystemDevice(44)", [] { return !logicalIsSystemDevice(44); }},
        {"logicalIsSystemDevice(200)", [] { return !logicalIsSystemDevice(200); }},
        {"updateEntityDeviceId",
         [] {
             int v = 0;
             // The expected value is 2 * 10000 + 3: the second argument goes above the lower four
             // digits, which hold the entity id.
             updateEntityDeviceId(3, 2, v);
             return v == 20003;
         }},
        {"restoreLogRecordId",
         [] {
             int high = 0, record = 0;
             // The expected parts satisfy 3 * 100000 + 42 = 300042.
             restoreLogRecordId(300042, high, record);
             return high == 3 && record == 42;
         }},
    };
    expectNoAllocation(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Allocations, ClassNameTestsAllocateNothing) {
    // The names are made before the measured calls; long ones are beyond the small buffer.
    static const std::string chip = "Tarvik_Chip";
    // 25 characters, more than the 15 of libstdc++'s small buffer, so a class test that copied its
    // argument would be caught. A short name such as Tarvik_Chip could be copied without a trace
    // in the count.
    static const std::string mcFirmware = "Tarvik_MCFirmwareIdentity";
    static const std::string physMem = "Tarvik_PhysicalMemory";
    static const std::string processor = "Tarvik_Processor";
    static const std::string accessPoint = "Tarvik_IPMIAccessPoint";
    static const std::string cacheMemory = "Tarvik_CacheMemory";
    static const std::string memory = "Tarvik_Memory";
    static const std::string empty;
    const Case cases[] = {
        {"isSmashPhysicalClass(Tarvik_Chip)", [] { return isSmashPhysicalClass(chip); }},
        {"isSmashPhysicalClass(Tarvik_MCFirmwareIdentity)",
         [] { return isSmashPhysicalClass(mcFirmware); }},
        {"isSmashPhysicalClass(Tarvik_PhysicalMemory)",
         [] { return !isSmashPhysicalClass(physMem); }},
        {"isSmashLogicalClass(Tarvik_Processor)", [] { return isSmashLogicalClass(processor); }},
        {"isSmashLogicalClass(Tarvik_IPMIAccessPoint)",
         [] { return isSmashLogicalClass(accessPoint); }},
        {"isSmashLogicalClass(\"\")", [] { return !isSmashLogicalClass(empty); }},
        {"logicalIsSystemDevice(Tarvik_Processor)",
         [] { return logicalIsSystemDevice(processor); }},
        {"logicalIsSystemDevice(Tarvik_IPMIAccessPoint)",
         [] { return !logicalIsSystemDevice(accessPoint); }},
        {"logicalIsSystemDevice(Tarvik_CacheMemory)",
         [] { return logicalIsSystemDevice(cacheMemory); }},
        {"logicalIsSystemDevice(Tarvik_Memory)", [] { return !logicalIsSystemDevice(memory); }},
        {"logicalIsSystemDevice(Tarvik_Chip)", [] { return !logicalIsSystemDevice(chip); }},
    };
    expectNoAllocation(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Allocations, ParsersAllocateNothing) {
    // The cases below pick these by position, so a new key belongs at the end. They are built
    // before the measured calls, since making the long one allocates.
    static const std::string keys[] = {
        "3.1",       "-2147483648.2147483647 and a tail beyond the buffer",
        "  12. +34", "3 .1",
        "29.1.5",    "99999999999999999999.1",
        "abc",       ""};
    const Case cases[] = {
        {"parseDeviceKey(3.1)",
         [] {
             int a, b;
             return parseDeviceKey(keys[0], a, b) && a == 3 && b == 1;
         }},
        {"parseDeviceKey(long key)",
         [] {
             int a, b;
             // The lowest int is written as a subtraction because 2147483648 does not fit an int,
             // so its negation would have a wider type. The text after the second number is
             // ignored.
             return parseDeviceKey(keys[1], a, b) && a == -2147483647 - 1 && b == 2147483647;
         }},
        {"parseDeviceKey(blanks and sign)",
         [] {
             int a, b;
             // Blanks before a number and a plus sign are accepted, so "  12. +34" gives 12 and
             // 34.
             return parseDeviceKey(keys[2], a, b) && a == 12 && b == 34;
         }},
        {"parseDeviceKey(blank before the dot)",
         [] {
             int a, b;
             // The dot must follow the first number directly. A refused key sets both outputs to
             // zero, even though the first number could be read.
             return !parseDeviceKey(keys[3], a, b) && a == 0 && b == 0;
         }},
        {"parseDeviceKey(out of range)",
         [] {
             int a, b;
             // A number too large for an int does not make the parse fail: it is held at
             // 2147483647, and the second number is still read.
             return parseDeviceKey(keys[5], a, b) && a == 2147483647 && b == 1;
         }},
        {"parseSensorKey(29.1.5)",
         [] {
             int a, b, c;
             return parseSensorKey(keys[4], a, b, c) && a == 29 && b == 1 && c == 5;
         }},
        {"parseSensorKey(3.1)",
         [] {
             int a, b, c;
             // Two numbers are too few for a sensor key; all three outputs become zero, including
             // those whose numbers were present.
             return !parseSensorKey(keys[0], a, b, c) && a == 0 && b == 0 && c == 0;
         }},
        {"parseLogRecordKey(abc)",
         [] {
             int a;
             return !parseLogRecordKey(keys[6], a) && a == 0;
         }},
        {"parseLogRecordKey(\"\")",
         [] {
             int a;
             return !parseLogRecordKey(keys[7], a) && a == 0;
         }},
        {"parseLogRecordKey(29.1.5)",
         [] {
             int a;
             // One leading number is enough for a log record key, and the rest, ".1.5", is
             // ignored.
             return parseLogRecordKey(keys[4], a) && a == 29;
         }},
    };
    expectNoAllocation(cases, sizeof cases / sizeof cases[0]);
}

// ---- Calls that return a string: at most the string's own buffer, none for a short text

struct StringCase {
    const char* what;
    std::function<std::string()> call;
    // Held as a std::string rather than a pointer, so that a case can compose its expected text,
    // as the 305-character key does.
    std::string expected;
};

void expectAtMostOwnBuffer(const StringCase* cases, std::size_t n) {
    // An empty string's capacity is the size of its small buffer, which avoids writing a number
    // that depends on the standard library.
    const std::size_t smallCapacity = std::string().capacity();
    for (std::size_t i = 0; i < n; ++i) {
        std::string result;
        // The string returned is moved into result, so its buffer is counted once. A copy here
        // would be made by this program and not be counted as the library's.
        std::size_t count = allocationsIn([&] { result = cases[i].call(); });
        EXPECT_EQ(result, cases[i].expected) << cases[i].what;
        // The bound follows from the expected length: with a small buffer of 15, "12.abcdefghijkl"
        // with 15 characters allows no allocation and "123.abcdefghijkl" with 16 allows one. A
        // builder that grew its result step by step through several buffers would exceed it.
        std::size_t bound = cases[i].expected.size() > smallCapacity ? 1u : 0u;
        EXPECT_LE(count, bound) << cases[i].what << " returning \"" << cases[i].expected << "\"";
    }
}

TEST_F(Allocations, KeyBuildersAllocateAtMostTheirResult) {
    static const std::string longText(300, 'k');
    const StringCase cases[] = {
        {"createDeviceKey(3, 1)", [] { return createDeviceKey(3, 1); }, "3.1"},
        {"createDeviceKey(0, 0)", [] { return createDeviceKey(0, 0); }, "0.0"},
        {"createDeviceKey(INT_MIN, INT_MAX)",
         [] { return createDeviceKey(-2147483647 - 1, 2147483647); }, "-2147483648.2147483647"},
        {"createDeviceKey(-2147483647, -2147483647)",
         [] { return createDeviceKey(-2147483647, -2147483647); }, "-2147483647.-2147483647"},
        {"createDeviceKey(7, abc)", [] { return createDeviceKey(7, "abc"); }, "7.abc"},
        {"createDeviceKey(7, null)", [] { return createDeviceKey(7, nullptr); }, "7."},
        {"createDeviceKey(7, empty)", [] { return createDeviceKey(7, ""); }, "7."},
        // 15 characters fill the small buffer exactly; 16 do not.
        {"createDeviceKey(12, 12 letters)", [] { return createDeviceKey(12, "abcdefghijkl"); },
         "12.abcdefghijkl"},
        {"createDeviceKey(123, 12 letters)", [] { return createDeviceKey(123, "abcdefghijkl"); },
         "123.abcdefghijkl"},
        {"createDeviceKey(INT_MIN, long text)",
         [] { return createDeviceKey(-2147483647 - 1, "Tarvik_PhysicalPackage.slot-12"); },
         "-2147483648.Tarvik_PhysicalPackage.slot-12"},
        {"createDeviceKey(1234, 300 characters)",
         [] { return createDeviceKey(1234, longText.c_str()); }, "1234." + longText},
    };
    expectAtMostOwnBuffer(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Allocations, ClassOfDeviceAllocatesAtMostItsResult) {
    static const std::string keys[] = {"29.1", "4.1", "66.0", "99.1", "x.1"};
    // An id may have a class on one side only: 47 has no physical class and 23 no logical one. An
    // id without a class and a key that cannot be parsed, such as "x.1", both give an empty
    // string.
    const StringCase cases[] = {
        {"deviceId2PhysicalClass(3)", [] { return deviceId2PhysicalClass(3); }, "Tarvik_Chip"},
        {"deviceId2PhysicalClass(4)", [] { return deviceId2PhysicalClass(4); },
         "Tarvik_PhysicalPackage"},
        {"deviceId2PhysicalClass(47)", [] { return deviceId2PhysicalClass(47); }, ""},
        {"deviceId2PhysicalClass(99)", [] { return deviceId2PhysicalClass(99); }, ""},
        {"deviceId2LogicalClass(29)", [] { return deviceId2LogicalClass(29); }, "Tarvik_Fan"},
        {"deviceId2LogicalClass(66)", [] { return deviceId2LogicalClass(66); },
         "Tarvik_HardwareSubSystem"},
        {"deviceId2LogicalClass(23)", [] { return deviceId2LogicalClass(23); }, ""},
        {"deviceIdKey2LogicalClass(29.1)", [] { return deviceIdKey2LogicalClass(keys[0]); },
         "Tarvik_Fan"},
        {"deviceIdKey2PhysicalClass(4.1)", [] { return deviceIdKey2PhysicalClass(keys[1]); },
         "Tarvik_PhysicalPackage"},
        {"deviceIdKey2LogicalClass(66.0)", [] { return deviceIdKey2LogicalClass(keys[2]); },
         "Tarvik_HardwareSubSystem"},
        {"deviceIdKey2PhysicalClass(99.1)", [] { return deviceIdKey2PhysicalClass(keys[3]); }, ""},
        {"deviceIdKey2LogicalClass(x.1)", [] { return deviceIdKey2LogicalClass(keys[4]); }, ""},
    };
    expectAtMostOwnBuffer(cases, sizeof cases / sizeof cases[0]);
}

// ---- Calls that fill the caller's strings

struct FillCase {
    const char* what;
    // Takes both outputs even for functions that fill only one, so that one table serves both
    // tests; such a case leaves the other parameter unnamed and untouched.
    std::function<bool(std::string& physical, std::string& logical)> call;
    bool found;
    // Null means that the call does not fill this output and it is not checked. An empty text is
    // different: the call must leave the output empty.
    const char* physical;
    const char* logical;
};

// A call reports true as soon as one of the sides it was asked for has a class: 23 has only a
// physical one, 47 only a logical one. 56 has neither and gives false with both outputs empty.
const FillCase kFillCases[] = {
    {"ipmiEntityId2LogicalPhysical(3)",
     [](std::string& p, std::string& l) { return ipmiEntityId2LogicalPhysical(3, p, l); }, true,
     "Tarvik_Chip", "Tarvik_Processor"},
    {"ipmiEntityId2LogicalPhysical(66)",
     [](std::string& p, std::string& l) { return ipmiEntityId2LogicalPhysical(66, p, l); }, true,
     "Tarvik_Card", "Tarvik_HardwareSubSystem"},
    {"ipmiEntityId2LogicalPhysical(23)",
     [](std::string& p, std::string& l) { return ipmiEntityId2LogicalPhysical(23, p, l); }, true,
     "Tarvik_Chassis", ""},
    {"ipmiEntityId2LogicalPhysical(56)",
     [](std::string& p, std::string& l) { return ipmiEntityId2LogicalPhysical(56, p, l); }, false,
     "", ""},
    {"deviceId2LogicalPhysical(4)",
     [](std::string& p, std::string& l) { return deviceId2LogicalPhysical(4, p, l); }, true,
     "Tarvik_PhysicalPackage", "Tarvik_DiskDrive"},
    {"deviceId2LogicalPhysical(47)",
     [](std::string& p, std::string& l) { return deviceId2LogicalPhysical(47, p, l); }, true, "",
     "Tarvik_IPMIAccessPoint"},
    // One side only: the other side's class (long for 66 and 4) must not cost an allocation.
    {"ipmiEntityId2Physical(66)",
     [](std::string& p, std::string&) { return ipmiEntityId2Physical(66, p); }, true, "Tarvik_Card",
     nullptr},
    {"ipmiEntityId2Physical(4)",
     [](std::string& p, std::string&) { return ipmiEntityId2Physical(4, p); }, true,
     "Tarvik_PhysicalPackage", nullptr},
    {"ipmiEntityId2Logical(4)",
     [](std::string&, std::string& l) { return ipmiEntityId2Logical(4, l); }, true, nullptr,
     "Tarvik_DiskDrive"},
    {"ipmiEntityId2Logical(47)",
     [](std::string&, std::string& l) { return ipmiEntityId2Logical(47, l); }, true, nullptr,
     "Tarvik_IPMIAccessPoint"},
    {"ipmiEntityId2Logical(100)",
     [](std::string&, std::string& l) { return ipmiEntityId2Logical(100, l); }, false, nullptr, ""},
};

void checkFill(const FillCase& c, bool found, const std::string& p, const std::string& l) {
    EXPECT_EQ(found, c.found) << c.what;
    // An output the call was not given still holds what the test put there, so only those with an
    // expected text are compared.
    if (c.physical) {
        EXPECT_EQ(p, c.physical) << c.what;
    }
    if (c.logical) {
        EXPECT_EQ(l, c.logical) << c.what;
    }
}

// The allocation bound for outputs that start empty: one buffer per expected class name beyond the
// small buffer. Entity 4 gives 2 (22 and 16 characters), entity 66 gives 1 (Tarvik_Card fits with
// 11, Tarvik_HardwareSubSystem does not with 24).
std::size_t longTexts(const FillCase& c) {
    const std::size_t smallCapacity = std::string().capacity();
    std::size_t n = 0;
    for (const char* s : {c.physical, c.logical}) {
        // The null check must come first, since constructing a std::string from a null pointer is
        // undefined.
        if (s && std::string(s).size() > smallCapacity) {
            ++n;
        }
    }
    return n;
}

TEST_F(Allocations, OutputsWithCapacityAreFilledWithoutAllocating) {
    for (const FillCase& c : kFillCases) {
        // Outputs that held other text before, with room for any class name.
        std::string physical(40, 'p');
        // 40 characters exceed the longest class name in the table, 24, so the existing buffer
        // suffices. The old text also shows whether a side without a class is really emptied. The
        // strings are made anew for each case, so no case inherits a buffer from the one before.
        std::string logical(40, 'l');
        bool found = false;
        // The count stays zero only if the library assigns into the caller's buffer; building a
        // long name in a temporary string and moving it over would cost an allocation.
        std::size_t count = allocationsIn([&] { found = c.call(physical, logical); });
        checkFill(c, found, physical, logical);
        EXPECT_EQ(count, 0u) << c.what;
    }
}

TEST_F(Allocations, EmptyOutputsCostAtMostOneBufferPerLongClass) {
    for (const FillCase& c : kFillCases) {
        std::string physical;
        std::string logical;
        bool found = false;
        // These outputs have only their small buffers, so a long class name may allocate once for
        // its output. Looking up a long name for a side that was not asked for must not add to
        // that.
        std::size_t count = allocationsIn([&] { found = c.call(physical, logical); });
        checkFill(c, found, physical, logical);
        EXPECT_LE(count, longTexts(c)) << c.what;
    }
}

// ---- Calls that reach process-wide state once it is set up

class AllocationsWithCimom : public Allocations {
  protected:
    // Runs once, before the first test of this fixture. All instances must be in place by then,
    // because the library keeps the configuration and the node count it has read; anything added
    // later could go unnoticed.
    static void SetUpTestSuite() {
        Kit::resetSystem();
        // Never destroyed: the process-wide store and node count outlive the tests.
        s_cimom = new Kit::Cimom;
        s_cimom->add("root/config", "Tarvik_Config")
            .set("Namespace", CmpiData("root/cimv2"))
            .set("InteropNamespace", CmpiData("root/interop/of/this/site"))
            .set("StageNamespace", CmpiData("root/stage"));
        // These entries are found by their Name: "hal" is the key that the query for an aggregate
        // namespace uses below. The namespace has 25 characters, so returning it needs a heap
        // buffer, while "root/ipmi" fits the small one.
        s_cimom->add("root/config", "Tarvik_NameSpaceConfig")
            .set("Name", CmpiData("hal"))
            .set("NameSpace", CmpiData("root/hardware/abstraction"))
            .set("Priority", CmpiData(CMPIUint16(1)));
        s_cimom->add("root/config", "Tarvik_NameSpaceConfig")
            .set("Name", CmpiData("ipmi"))
            .set("NameSpace", CmpiData("root/ipmi"))
            .set("Priority", CmpiData(CMPIUint16(2)));
        s_cimom->add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
    }
    static const CmpiBroker& broker() { return s_cimom->broker(); }
    static const CmpiContext& context() { return s_cimom->context(); }

    static Kit::Cimom* s_cimom;
};

Kit::Cimom* AllocationsWithCimom::s_cimom = nullptr;

// A read of the configuration: the library's allocations (the store, its strings and lists)
// are counted, the test kit's and the binding's beneath the broker calls are not.
TEST_F(AllocationsWithCimom, BrokerCallsAllocationsAreNotTheLibrarys) {
    // Creates a store of its own and destroys it again, so both measurements do a full read. The
    // process-wide store would be read at most once and leave nothing to compare.
    auto read = [] { TarvikSmashConfig::SmashConfigImpl store(broker(), context()); };
    const std::size_t library = allocationsIn(read);
    const std::size_t any = allocationsIn(read, Whose::Any);
    // Without this the next comparison would also hold if no allocation at all were put down to
    // the library.
    EXPECT_GT(library, 0u);
    EXPECT_GT(any, library);
}

TEST_F(AllocationsWithCimom, LearnedNodeCountAllocatesNothing) {
    const CmpiBroker& b = broker();
    const CmpiContext& ctx = context();
    // This call must stay outside the measurement: it asks the CIMOM and keeps the answer. Only a
    // call after it shows the cost of the learned count.
    ASSERT_EQ(TarvikSmash::ipmiNodesNum(b, ctx), 2);  // learns it (the CIMOM allocates)
    // Starts at a value the call cannot be expected to return, so the check below proves that the
    // measured call delivered the count.
    int count = -1;
    EXPECT_EQ(allocationsIn([&] { count = TarvikSmash::ipmiNodesNum(b, ctx); }), 0u);
    EXPECT_EQ(count, 2);
}

TEST_F(AllocationsWithCimom, ConfigurationQueriesAllocateAtMostTheirResult) {
    const CmpiBroker& b = broker();
    const CmpiContext& ctx = context();
    // Must precede the measured queries: otherwise the first of them would create the store, and
    // its allocations would exceed the bound of one buffer.
    TarvikSmashConfig::singletonInit(b, ctx);  // creates the store (the read allocates)
    static const std::string hal = "hal";
    // Short and long namespaces are mixed on purpose of the bound: "root/cimv2" must come back
    // without an allocation, while the 25-character ones may cost one buffer. The lambdas refer to
    // b and ctx, which outlive the table.
    const StringCase cases[] = {
        {"getSmashNs", [&] { return TarvikSmashConfig::getSmashNs(b, ctx); }, "root/cimv2"},
        {"getInteropNamespace", [&] { return TarvikSmashConfig::getInteropNamespace(b, ctx); },
         "root/interop/of/this/site"},
        {"getSmashStageNs", [&] { return TarvikSmashConfig::getSmashStageNs(b, ctx); },
         "root/stage"},
        {"getHalNs", [&] { return TarvikSmashConfig::getHalNs(b, ctx); },
         "root/hardware/abstraction"},
        {"getIpmiNs", [&] { return TarvikSmashConfig::getIpmiNs(b, ctx); }, "root/ipmi"},
        {"getAggregateNamespace(hal)",
         [&] { return TarvikSmashConfig::getAggregateNamespace(b, ctx, hal); },
         "root/hardware/abstraction"},
    };
    expectAtMostOwnBuffer(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
