// The stand-in binding answers as the published CMPI C++ binding with sfcb behind it, for the
// calls the library, the example provider and provider tests make: which conversion accepts
// which type, what a failed conversion or read throws (the return code alone, no message),
// CIM NULL and not-found data, texts that become strings once stored, the object path's
// setters and missing keys, the broker's calls, and the signatures (const-ness, conversions,
// constructors) that decide whether code written against one compiles against the other.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiCharData.h>
#include <cmpi/CmpiStandIn.h>
#include <tarviksmash-testkit/Cimom.h>

namespace {

using CmpiStandIn::Access;
using TarvikTestKit::Cimom;
using TarvikTestKit::Match;
using TarvikTestKit::Op;

// ---- Signatures. Each line holds as the published headers declare it; a stand-in that
// differed would let code through here that does not compile there, or the reverse.

template <typename T, typename = void>
struct HasConstPropertyCount : std::false_type {};
// The partial specialization is picked only when the call compiles on a const T&: its decltype is
// then void, which equals the default second parameter. If the call does not compile, substitution
// fails quietly and the false primary template stays.
template <typename T>
struct HasConstPropertyCount<T, decltype(void(std::declval<const T&>().getPropertyCount()))>
    : std::true_type {};
static_assert(!HasConstPropertyCount<CmpiInstance>::value,
              "CmpiInstance::getPropertyCount is not const");

// Same detection for msg(). Its not being const is also why the handlers in this file catch
// CmpiStatus by non-const reference.
template <typename T, typename = void>
struct HasConstMsg : std::false_type {};
template <typename T>
struct HasConstMsg<T, decltype(void(std::declval<const T&>().msg()))> : std::true_type {};
static_assert(!HasConstMsg<CmpiStatus>::value, "CmpiStatus::msg is not const");

template <typename T, typename = void>
struct HasConstHasNext : std::false_type {};
template <typename T>
struct HasConstHasNext<T, decltype(void(std::declval<const T&>().hasNext()))> : std::true_type {};
static_assert(!HasConstHasNext<CmpiEnumeration>::value, "CmpiEnumeration::hasNext is not const");
// is_same wants the exact type, so a hasNext that returned bool would fail here even though
// callers that only test the result would still compile.
static_assert(
    std::is_same<decltype(std::declval<CmpiEnumeration&>().hasNext()), CMPIBoolean>::value,
    "hasNext returns a CMPIBoolean");

template <typename T, typename = void>
struct HasConstEnumInstances : std::false_type {};
// The call is spelled with a const context, a const path and a null property list, so the trait
// asks about the way callers really write it and not just about the method's name.
template <typename T>
struct HasConstEnumInstances<T, decltype(void(std::declval<const T&>().enumInstances(
                                    std::declval<const CmpiContext&>(),
                                    std::declval<const CmpiObjectPath&>(), nullptr)))>
    : std::true_type {};
static_assert(!HasConstEnumInstances<CmpiBroker>::value, "CmpiBroker::enumInstances is not const");

template <typename T, typename = void>
struct HasConstGetInstance : std::false_type {};
template <typename T>
struct HasConstGetInstance<T, decltype(void(std::declval<const T&>().getInstance(
                                  std::declval<const CmpiContext&>(),
                                  std::declval<const CmpiObjectPath&>(), nullptr)))>
    : std::true_type {};
static_assert(!HasConstGetInstance<CmpiBroker>::value, "CmpiBroker::getInstance is not const");
// This also backs the assertion before it: the same argument list compiles on a non-const broker,
// so the trait above can be false only because of the const.
static_assert(std::is_same<decltype(std::declval<CmpiBroker&>().getInstance(
                               std::declval<const CmpiContext&>(),
                               std::declval<const CmpiObjectPath&>(), nullptr)),
                           CmpiInstance>::value,
              "CmpiBroker::getInstance returns a CmpiInstance");

// A provider hands texts over as CmpiData; strings and embedded instances come from the CIMOM.
static_assert(!std::is_constructible<CmpiString, const char*>::value, "no CmpiString from a text");
// Tests that need instance-valued data have to go through Access::data instead, as
// embeddedInstance() does.
static_assert(!std::is_constructible<CmpiData, CmpiInstance>::value,
              "no CmpiData from an instance");
static_assert(!std::is_default_constructible<CmpiEnumeration>::value,
              "no enumeration but from the CIMOM");
// return CMPI_RC_OK; in a function returning CmpiStatus.
static_assert(std::is_convertible<CMPIrc, CmpiStatus>::value, "a CMPIrc converts to a status");
static_assert(std::is_base_of<CmpiData, CmpiBooleanData>::value, "CmpiBooleanData is data");
// is_convertible demands an implicit conversion, so making the constructor explicit would break
// this line while direct construction went on compiling.
static_assert(std::is_convertible<CmpiObjectPath, CmpiInstance>::value,
              "an instance is made from its path implicitly");
// This proves only that the conversions compile. Whether one accepts the value it is given is
// decided at run time, by the type the data carries, and EachConversionAcceptsOnlyItsOwnType
// covers that.
static_assert(std::is_convertible<CmpiData, CMPIUint32>::value &&
                  std::is_convertible<CmpiData, CMPIUint64>::value &&
                  std::is_convertible<CmpiData, CMPISint64>::value &&
                  std::is_convertible<CmpiData, CMPIReal32>::value &&
                  std::is_convertible<CmpiData, CMPIBoolean>::value,
              "the numeric conversions of the published binding");

// ---- Return codes, with the values of CMPI 2.0

TEST(StandInBinding, ReturnCodesHaveTheValuesOfCmpi) {
    // The numbers are written out because the codes have gaps. An enumerator that lost its
    // explicit value would just continue the count: CMPI_RC_DO_NOT_UNLOAD would become 18 after
    // CMPI_RC_ERR_METHOD_NOT_FOUND, not 50.
    const struct {
        CMPIrc rc;
        int value;
    } codes[] = {
        {CMPI_RC_OK, 0},
        {CMPI_RC_ERR_FAILED, 1},
        {CMPI_RC_ERR_ACCESS_DENIED, 2},
        {CMPI_RC_ERR_INVALID_NAMESPACE, 3},
        {CMPI_RC_ERR_INVALID_PARAMETER, 4},
        {CMPI_RC_ERR_INVALID_CLASS, 5},
        {CMPI_RC_ERR_NOT_FOUND, 6},
        {CMPI_RC_ERR_NOT_SUPPORTED, 7},
        {CMPI_RC_ERR_CLASS_HAS_CHILDREN, 8},
        {CMPI_RC_ERR_CLASS_HAS_INSTANCES, 9},
        {CMPI_RC_ERR_INVALID_SUPERCLASS, 10},
        {CMPI_RC_ERR_ALREADY_EXISTS, 11},
        {CMPI_RC_ERR_NO_SUCH_PROPERTY, 12},
        {CMPI_RC_ERR_TYPE_MISMATCH, 13},
        {CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED, 14},
        {CMPI_RC_ERR_INVALID_QUERY, 15},
        {CMPI_RC_ERR_METHOD_NOT_AVAILABLE, 16},
        {CMPI_RC_ERR_METHOD_NOT_FOUND, 17},
        {CMPI_RC_DO_NOT_UNLOAD, 50},
        {CMPI_RC_NEVER_UNLOAD, 51},
        {CMPI_RC_ERR_INVALID_HANDLE, 60},
        {CMPI_RC_ERR_INVALID_DATA_TYPE, 61},
        {CMPI_RC_ERROR_SYSTEM, 100},
        {CMPI_RC_ERROR, 200},
    };
    for (const auto& c : codes) {
        EXPECT_EQ(static_cast<int>(c.rc), c.value);
    }
}

// ---- Conversions

// What a conversion gave: its value as text, or the status it threw.
struct Outcome {
    // Says which of the other fields count: value when false, rc and hadMessage when true. The
    // unused ones hold 0, false or an empty string.
    bool threw;
    int rc;
    bool hadMessage;
    std::string value;
};

// Turns a throwing or returning call into plain data, so one loop can check both results. Only
// CmpiStatus is caught; an exception of another type passes through and fails the test in
// googletest.
Outcome attempt(const std::function<std::string()>& convert) {
    try {
        return Outcome{false, 0, false, convert()};
    } catch (CmpiStatus& st) {
        // The message is reduced to whether there was one, so no pointer obtained from the status
        // is kept after the handler ends. Tests that compare the message text need their own try
        // block.
        return Outcome{true, static_cast<int>(st.rc()), st.msg() != nullptr, std::string()};
    }
}

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
// That also keeps a CIM NULL apart from an empty string in comparisons.
std::string textOf(const char* s) {
    return s ? s : "(null)";
}

struct Conversion {
    // Doubles as the key that the accepted lists are matched against, so a name must be spelled
    // the same in both tables. A mismatch would make the test expect a throw from a conversion
    // that succeeds.
    const char* name;
    std::function<std::string(const CmpiData&)> convert;
};

// Each entry forces one conversion operator and renders its result as text, so all types fit one
// signature. std::to_string promotes the 8-bit types to int, so -8 gives "-8" and not a character,
// and prints reals with six decimals, so 1.5 gives "1.500000".
const Conversion kConversions[] = {
    {"CmpiString", [](const CmpiData& d) { return textOf(CmpiString(d).charPtr()); }},
    {"const char*", [](const CmpiData& d) { return textOf(d.operator const char*()); }},
    {"CMPISint8", [](const CmpiData& d) { return std::to_string(CMPISint8(d)); }},
    {"CMPISint16", [](const CmpiData& d) { return std::to_string(CMPISint16(d)); }},
    {"CMPISint32", [](const CmpiData& d) { return std::to_string(CMPISint32(d)); }},
    {"CMPISint64", [](const CmpiData& d) { return std::to_string(CMPISint64(d)); }},
    {"CMPIUint8", [](const CmpiData& d) { return std::to_string(CMPIUint8(d)); }},
    {"CMPIUint16", [](const CmpiData& d) { return std::to_string(CMPIUint16(d)); }},
    {"CMPIUint32", [](const CmpiData& d) { return std::to_string(CMPIUint32(d)); }},
    {"CMPIUint64", [](const CmpiData& d) { return std::to_string(CMPIUint64(d)); }},
    {"CMPIReal32", [](const CmpiData& d) { return std::to_string(CMPIReal32(d)); }},
    {"CMPIReal64", [](const CmpiData& d) { return std::to_string(CMPIReal64(d)); }},
    {"CmpiObjectPath",
     [](const CmpiData& d) { return textOf(CmpiObjectPath(d).getClassName().charPtr()); }},
    {"CmpiInstance",
     [](const CmpiData& d) {
         // The class name is reached through the instance's path, so this entry also needs the
         // embedded instance to have kept the path it was made from.
         return textOf(CmpiInstance(d).getObjectPath().getClassName().charPtr());
     }},
};

// Goes through an argument container because a CmpiString cannot be built from a text and a bare
// CmpiData text is not yet a string. A null text comes back as a CIM NULL string. Callers read the
// result after args is gone, so the returned data must not depend on it.
CmpiData storedString(const char* text) {
    CmpiArgs args;
    args.setArg("x", CmpiData(text));
    return args.getArg("x");
}

CmpiData embeddedInstance() {
    return Access::data(CmpiInstance(CmpiObjectPath("root/test", "Test_Embedded")));
}

// Nothing is set on the instance, so the lookup must miss. The miss is reported in the returned
// data, not by a throw, which lets the tables use this function as an ordinary value source.
CmpiData missingProperty() {
    return CmpiInstance(CmpiObjectPath("root/test", "Test_Class")).getProperty("Missing");
}

// Each value converts with exactly the conversions named, to the text given; every other
// conversion throws CMPI_RC_ERR_TYPE_MISMATCH without a message.
TEST(StandInBinding, EachConversionAcceptsOnlyItsOwnType) {
    // A row lists the conversions that must succeed with their text; an empty list means that all
    // of kConversions must throw. The values are chosen to expose narrowing: 70000 cut to 16 bits
    // would read 4464, and 5000000000 does not fit in 32 bits.
    const struct {
        const char* what;
        std::function<CmpiData()> value;
        // The value is compared as text, in the format the matching kConversions entry produces.
        std::vector<std::pair<std::string, std::string>> accepted;  // conversion, value
    } cases[] = {
        {"sint8", [] { return CmpiData(CMPISint8(-8)); }, {{"CMPISint8", "-8"}}},
        {"sint16", [] { return CmpiData(CMPISint16(-16)); }, {{"CMPISint16", "-16"}}},
        {"sint32", [] { return CmpiData(CMPISint32(-32)); }, {{"CMPISint32", "-32"}}},
        {"sint64",
         [] { return CmpiData(CMPISint64(-5000000000LL)); },
         {{"CMPISint64", "-5000000000"}}},
        {"uint8", [] { return CmpiData(CMPIUint8(8)); }, {{"CMPIUint8", "8"}}},
        {"uint16", [] { return CmpiData(CMPIUint16(16)); }, {{"CMPIUint16", "16"}}},
        // Beyond 16 bits: once read through the 16-bit conversion and refused.
        {"uint32", [] { return CmpiData(CMPIUint32(70000)); }, {{"CMPIUint32", "70000"}}},
        {"uint64",
         [] { return CmpiData(CMPIUint64(5000000000ULL)); },
         {{"CMPIUint64", "5000000000"}}},
        {"real32", [] { return CmpiData(CMPIReal32(1.5f)); }, {{"CMPIReal32", "1.500000"}}},
        {"real64", [] { return CmpiData(CMPIReal64(2.5)); }, {{"CMPIReal64", "2.500000"}}},
        // The 8-bit conversion also reads booleans, the 16-bit one char16s.
        {"boolean", [] { return CmpiData(CmpiBooleanData(1)); }, {{"CMPIUint8", "1"}}},
        {"CmpiTrue", [] { return CmpiData(CmpiTrue); }, {{"CMPIUint8", "1"}}},
        {"char16", [] { return CmpiData(CmpiCharData(65)); }, {{"CMPIUint16", "65"}}},
        // CMPIBoolean is CMPIUint8: CmpiData(CMPIBoolean) is a uint8, not a boolean.
        {"CMPIBoolean", [] { return CmpiData(CMPIBoolean(1)); }, {{"CMPIUint8", "1"}}},
        {"string",
         [] { return storedString("text"); },
         {{"CmpiString", "text"}, {"const char*", "text"}}},
        {"CIM NULL string",
         [] { return storedString(nullptr); },
         {{"CmpiString", "(null)"}, {"const char*", "(null)"}}},
        {"string of a CmpiString",
         [] { return CmpiData(storedString("s").operator CmpiString()); },
         {{"CmpiString", "s"}, {"const char*", "s"}}},
        // A text not yet stored is no string.
        {"text", [] { return CmpiData("text"); }, {}},
        {"reference",
         [] { return CmpiData(CmpiObjectPath("root/test", "Test_Ref")); },
         {{"CmpiObjectPath", "Test_Ref"}}},
        {"embedded instance", embeddedInstance, {{"CmpiInstance", "Test_Embedded"}}},
        {"default (untyped CIM NULL)", [] { return CmpiData(); }, {}},
        {"not found", missingProperty, {}},
    };
    for (const auto& c : cases) {
        // Crossing each value with the whole conversion table is what tests the refusals: a
        // conversion that became too lenient fails here even though no row mentions it.
        for (const Conversion& conv : kConversions) {
            SCOPED_TRACE(std::string(c.what) + " as " + conv.name);
            // Made anew for each conversion, so no conversion sees what an earlier one did to the
            // value. It is also made outside attempt(), so a throw while creating it cannot pass
            // for a refused conversion.
            const CmpiData value = c.value();
            const Outcome got = attempt([&] { return conv.convert(value); });
            // Stays null when the row does not name this conversion, and null means a throw is
            // expected. For "boolean", CMPIUint8 finds "1", while CMPISint8 finds nothing and must
            // be refused.
            const std::string* want = nullptr;
            for (const auto& a : c.accepted) {
                // The first operand is a std::string, so this compares the characters and not the
                // two pointers.
                if (a.first == conv.name) {
                    want = &a.second;
                }
            }
            if (want) {
                EXPECT_FALSE(got.threw) << "rc " << got.rc;
                EXPECT_EQ(got.value, *want);
            } else {
                // When a conversion wrongly succeeds, got.value shows what it produced, which
                // tells a truncated number from a reinterpreted one.
                EXPECT_TRUE(got.threw) << "converted to " << got.value;
                EXPECT_EQ(got.rc, CMPI_RC_ERR_TYPE_MISMATCH);
                EXPECT_FALSE(got.hadMessage);
            }
        }
    }
}

// The states of data: a default CmpiData is an untyped CIM NULL (not "not found"), a missing
// property or argument is not found (and not NULL), a NULL of a type is NULL.
TEST(StandInBinding, NullAndNotFoundAreTheStatesTheBindingReports) {
    // Both flags are given for each state because they are independent: a missing property that
    // also reported NULL would fail, as would a default value that reported not found.
    const struct {
        const char* what;
        std::function<CmpiData()> value;
        bool null;
        bool notFound;
    } cases[] = {
        {"default", [] { return CmpiData(); }, true, false},
        {"missing property", missingProperty, false, true},
        {"missing argument", [] { return CmpiArgs().getArg("Missing"); }, false, true},
        {"argument past the last", [] { return CmpiArgs().getArg(0); }, false, true},
        {"CIM NULL string", [] { return storedString(nullptr); }, true, false},
        {"CIM NULL uint16", [] { return Access::null(CmpiStandIn::Type::Uint16); }, true, false},
        // Good values until stored, as in the published binding.
        {"null text", [] { return CmpiData(static_cast<const char*>(nullptr)); }, false, false},
        {"CIM NULL CmpiString", [] { return CmpiData(CmpiString()); }, false, false},
        {"text", [] { return CmpiData(""); }, false, false},
        {"uint32", [] { return CmpiData(CMPIUint32(0)); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CmpiData d = c.value();
        // The binding answers with a CMPIBoolean, an 8-bit integer, so != 0 turns it into a bool
        // before the comparison and a nonzero value other than 1 still counts as true.
        EXPECT_EQ(d.isNullValue() != 0, c.null);
        EXPECT_EQ(d.isNotFound() != 0, c.notFound);
    }
}

// A text handed to a key, property or argument reads back as a string; a null text as a CIM
// NULL string.
TEST(StandInBinding, TextsReadBackAsStringsFromEveryContainer) {
    // Each function builds its own container, stores one value and reads it back by the same name.
    // Nothing is shared between calls, so the checks below can run in any order.
    const struct {
        const char* what;
        std::function<CmpiData(const CmpiData&)> storeAndRead;
    } containers[] = {
        {"key",
         [](const CmpiData& d) {
             CmpiObjectPath op("root/test", "Test_Class");
             op.setKey("K", d);
             return op.getKey("K");
         }},
        {"property",
         [](const CmpiData& d) {
             CmpiInstance inst(CmpiObjectPath("root/test", "Test_Class"));
             inst.setProperty("P", d);
             return inst.getProperty("P");
         }},
        {"argument",
         [](const CmpiData& d) {
             CmpiArgs args;
             args.setArg("A", d);
             return args.getArg("A");
         }},
    };
    for (const auto& c : containers) {
        SCOPED_TRACE(c.what);
        const CmpiData text = c.storeAndRead(CmpiData("value"));
        EXPECT_FALSE(text.isNullValue());
        EXPECT_STREQ(CmpiString(text).charPtr(), "value");
        // Two ways to hand over nothing: a null text, whose cast gives the pointer the type const
        // char*, and a CmpiString that holds no text. Both count as good values until stored, so
        // it is the storing that must make them NULL.
        for (const CmpiData& nothing :
             {CmpiData(static_cast<const char*>(nullptr)), CmpiData(CmpiString())}) {
            const CmpiData null = c.storeAndRead(nothing);
            EXPECT_TRUE(null.isNullValue());
            // Converting a NULL string does not throw; it gives a CmpiString whose charPtr() is
            // null. Code that reads such a string has to check the pointer before using it.
            EXPECT_EQ(CmpiString(null).charPtr(), nullptr);
        }
        // Other types are stored as they are.
        EXPECT_EQ(CMPIUint32(c.storeAndRead(CmpiData(CMPIUint32(7)))), 7u);
    }
}

// ---- Strings

TEST(StandInBinding, StringComparisons) {
    const CmpiString abc = storedString("abc");
    const CmpiString null = storedString(nullptr);
    // The comparisons run while the table is built, and the loop below only compares the recorded
    // results. The calls to operator CmpiString() name the conversion because the data also
    // converts to const char*, and these rows are meant to test a CmpiString argument.
    const struct {
        const char* what;
        bool got;
        bool want;
    } cases[] = {
        {"equals same", abc.equals("abc") != 0, true},
        {"equals other case", abc.equals("ABC") != 0, false},
        {"equalsIgnoreCase other case", abc.equalsIgnoreCase("AbC") != 0, true},
        {"equalsIgnoreCase other text", abc.equalsIgnoreCase("abd") != 0, false},
        {"equals a CmpiString", abc.equals(storedString("abc").operator CmpiString()) != 0, true},
        {"equalsIgnoreCase a CmpiString",
         abc.equalsIgnoreCase(storedString("ABC").operator CmpiString()) != 0, true},
        {"NULL equals a text", null.equals("") != 0, false},
        {"NULL equals NULL", null.equals(CmpiString()) != 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

// ---- Object paths

TEST(StandInBinding, ObjectPathSettersAndConstructors) {
    // Starts with values that differ from those set later, so a setter that did nothing would
    // leave "root/a" or "Test_A" behind and be noticed.
    CmpiObjectPath op("root/a", "Test_A");
    EXPECT_EQ(op.getHostname().charPtr(), nullptr);  // no host name is set
    op.setNameSpace("root/b");
    op.setClassName("Test_B");
    op.setHostname("host-b");
    EXPECT_STREQ(op.getNameSpace().charPtr(), "root/b");
    EXPECT_STREQ(op.getClassName().charPtr(), "Test_B");
    EXPECT_STREQ(op.getHostname().charPtr(), "host-b");

    // The CmpiString overloads, with strings of another path.
    CmpiObjectPath other("root/c", "Test_C");
    other.setHostname("host-c");
    // Each of the three parts already holds a "-b" or "root/b" style value from the text setters,
    // so these calls must replace a value and not merely fill an empty one.
    op.setNameSpace(other.getNameSpace());
    op.setClassName(other.getClassName());
    op.setHostname(other.getHostname());
    EXPECT_STREQ(op.getNameSpace().charPtr(), "root/c");
    EXPECT_STREQ(op.getClassName().charPtr(), "Test_C");
    EXPECT_STREQ(op.getHostname().charPtr(), "host-c");

    // Mixes a CmpiString namespace with a text class name, a constructor form the setters above do
    // not cover.
    CmpiObjectPath fromString(other.getNameSpace(), "Test_D");
    EXPECT_STREQ(fromString.getNameSpace().charPtr(), "root/c");
    EXPECT_STREQ(fromString.getClassName().charPtr(), "Test_D");
    // The cast picks the text overload, since setNameSpace also takes a CmpiString. A null text
    // clears the namespace: it reads back as null, not as "root/c" and not as an empty string.
    op.setNameSpace(static_cast<const char*>(nullptr));
    EXPECT_EQ(op.getNameSpace().charPtr(), nullptr);
}

// sfcb fails the read of a key the path does not have, and the binding throws its status; an
// instance's missing property, by contrast, is not-found data.
TEST(StandInBinding, MissingKeysThrowNotFoundWithoutAMessage) {
    // With one key set, index 0 is the only valid one, so 1 tests the first position past the end
    // and -1 the one before the start.
    CmpiObjectPath op("root/test", "Test_Class");
    op.setKey("Tag", CmpiData("t1"));
    const struct {
        const char* what;
        std::function<void()> read;
    } reads[] = {
        {"by name", [&op] { op.getKey("Other"); }},
        {"by index past the last", [&op] { op.getKey(1); }},
        {"by negative index", [&op] { op.getKey(-1); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        // attempt() wants a string result but these reads give nothing useful, so a fixed text
        // stands for "no throw". It is returned only if read() comes back normally, which the test
        // then reports as a failure.
        const Outcome got = attempt([&r] {
            r.read();
            return std::string("read");
        });
        EXPECT_TRUE(got.threw);
        EXPECT_EQ(got.rc, CMPI_RC_ERR_NOT_FOUND);
        EXPECT_FALSE(got.hadMessage);
    }
    // An output argument: getKey writes the key's name here and returns its value.
    CmpiString name;
    EXPECT_STREQ(CmpiString(op.getKey(0, &name)).charPtr(), "t1");
    EXPECT_STREQ(name.charPtr(), "Tag");
    EXPECT_STREQ(CmpiString(op.getKey(0)).charPtr(), "t1");  // the name is optional
}

// Properties are numbered from 0 in the order they were set, and the name argument is overwritten
// by each read, so it must be checked before the next one.
TEST(StandInBinding, InstancePropertiesByIndex) {
    CmpiInstance inst(CmpiObjectPath("root/test", "Test_Class"));
    inst.setProperty("First", CmpiData(CMPIUint16(1)));
    inst.setProperty("Second", CmpiData("two"));
    EXPECT_EQ(inst.getPropertyCount(), 2u);
    CmpiString name;
    EXPECT_EQ(CMPIUint16(inst.getProperty(0, &name)), 1u);
    EXPECT_STREQ(name.charPtr(), "First");
    EXPECT_STREQ(CmpiString(inst.getProperty(1, &name)).charPtr(), "two");
    EXPECT_STREQ(name.charPtr(), "Second");
    // One past the last property gives not-found data. The same mistake on an object path's key
    // throws, so a loop over keys needs an exact bound or a handler.
    EXPECT_TRUE(inst.getProperty(2).isNotFound());
}

// ---- The broker

// What the published binding does not implement fails with rc 7 and no text, whatever the
// CIMOM could answer; nothing reaches the CIMOM.
TEST(StandInBinding, BrokerCallsThePublishedBindingLacksAreNotSupported) {
    // The instance is there so that the calls could have been answered: getProperty for "Name" has
    // a value to find. A refusal therefore comes from the binding and not from an empty CIMOM.
    Cimom cimom;
    cimom.add("root/test", "Test_Class").set("Name", CmpiData("a"));
    CmpiBroker& broker = cimom.broker();
    const CmpiContext& ctx = cimom.context();
    const CmpiObjectPath op("root/test", "Test_Class");
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"execQuery", [&] { broker.execQuery(ctx, op, "SELECT * FROM Test_Class", "WQL"); }},
        {"associators",
         [&] { broker.associators(ctx, op, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"associatorNames",
         [&] { broker.associatorNames(ctx, op, nullptr, nullptr, nullptr, nullptr); }},
        {"references", [&] { broker.references(ctx, op, nullptr, nullptr, nullptr); }},
        {"referenceNames", [&] { broker.referenceNames(ctx, op, nullptr, nullptr); }},
        {"setProperty", [&] { broker.setProperty(ctx, op, "Name", CmpiData("b")); }},
        {"getProperty", [&] { broker.getProperty(ctx, op, "Name"); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        const Outcome got = attempt([&c] {
            c.call();
            return std::string("answered");
        });
        EXPECT_TRUE(got.threw);
        EXPECT_EQ(got.rc, CMPI_RC_ERR_NOT_SUPPORTED);
        EXPECT_FALSE(got.hadMessage);
    }
    // Separates a refusal in the binding from one made by the CIMOM, which would have recorded the
    // call. Adding the instance above does not count as a call.
    EXPECT_TRUE(cimom.calls().empty());
}

// getInstance reaches the CIMOM, which answers the instance whose properties equal the path's
// keys, with its class's declared properties, as sfcb's internal provider does.
TEST(StandInBinding, GetInstanceFindsTheInstanceByItsKeys) {
    Cimom cimom;
    // Caption is declared but never set on an instance. It shows whether the answer is built from
    // the class's declaration or only from the properties that were set.
    cimom.declare("root/test", "Test_Device",
                  {{"DeviceID", CmpiStandIn::Type::String},
                   {"Count", CmpiStandIn::Type::Uint16},
                   {"Caption", CmpiStandIn::Type::String}});
    cimom.add("root/test", "Test_Device")
        .set("DeviceID", CmpiData("d1"))
        .set("Count", CmpiData(CMPIUint16(1)));
    // A second instance of the same class, with a different Count, makes the key matter: returning
    // the first one found would give 1 where the test expects 2.
    cimom.add("root/test", "Test_Device")
        .set("DeviceID", CmpiData("d2"))
        .set("Count", CmpiData(CMPIUint16(2)));

    CmpiObjectPath op("root/test", "Test_Device");
    op.setKey("DeviceID", CmpiData("d2"));
    CmpiInstance inst = cimom.broker().getInstance(cimom.context(), op, nullptr);
    // Three are expected although only two were set: DeviceID, Count and the declared Caption,
    // which arrives as a typed NULL and so is not "not found".
    EXPECT_EQ(inst.getPropertyCount(), 3u);
    EXPECT_STREQ(CmpiString(inst.getProperty("DeviceID")).charPtr(), "d2");
    EXPECT_EQ(CMPIUint16(inst.getProperty("Count")), 2u);
    EXPECT_TRUE(inst.getProperty("Caption").isNullValue());
    // Checked before the failing lookups below, which ask for the same class and could raise the
    // count.
    EXPECT_EQ(cimom.count(Op::GetInstance, "Test_Device"), 1u);

    // Not there, an unknown class, an unknown namespace, an injected fault.
    CmpiObjectPath absent("root/test", "Test_Device");
    absent.setKey("DeviceID", CmpiData("d3"));
    // Left without keys on purpose. Two devices exist, yet a path that names none of them must not
    // match either.
    CmpiObjectPath noKeys("root/test", "Test_Device");
    CmpiObjectPath noClass("root/test", "Test_None");
    noClass.setKey("DeviceID", CmpiData("d1"));
    // The key d1 exists in root/test, so the namespace is the only thing wrong with this path and
    // the only possible reason for the error.
    CmpiObjectPath noNamespace("root/none", "Test_Device");
    noNamespace.setKey("DeviceID", CmpiData("d1"));
    // The message column matters because the failures differ in it: a missing instance gives a
    // code alone, while an unknown class or namespace also brings a text.
    const struct {
        const char* what;
        CmpiObjectPath path;
        int rc;
        const char* message;  // null: none
    } failures[] = {
        {"no such instance", absent, CMPI_RC_ERR_NOT_FOUND, nullptr},
        {"no keys", noKeys, CMPI_RC_ERR_NOT_FOUND, nullptr},
        {"no such class", noClass, CMPI_RC_ERR_INVALID_CLASS, "Class not found"},
        {"no such namespace", noNamespace, CMPI_RC_ERR_INVALID_NAMESPACE, "Invalid namespace"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // Written out instead of using attempt(), which keeps only whether a message was present
        // and not its words. ADD_FAILURE reports a call that returned, since otherwise the handler
        // would be skipped and the row would pass.
        try {
            cimom.broker().getInstance(cimom.context(), f.path, nullptr);
            ADD_FAILURE() << "answered";
        } catch (CmpiStatus& st) {
            EXPECT_EQ(st.rc(), f.rc);
            // textOf on both sides lets a null message be compared like any other: a missing one
            // must match "(null)", and an empty message would not.
            EXPECT_EQ(textOf(st.msg()), textOf(f.message));
        }
    }
    // Set up last, so the lookups above do not run into it. The path op was answered earlier in
    // this test, so the failure now can only be the injected one.
    cimom.fail(Match::on(Op::GetInstance), 1, CmpiStatus(CMPI_RC_ERR_FAILED, "injected"));
    try {
        cimom.broker().getInstance(cimom.context(), op, nullptr);
        ADD_FAILURE() << "the fault did not throw";
    } catch (CmpiStatus& st) {
        EXPECT_EQ(st.rc(), CMPI_RC_ERR_FAILED);
        EXPECT_STREQ(st.msg(), "injected");
    }
}

// The calls a backend does not serve fail with rc 7, never crash; a thread is attached with the
// request's context.
TEST(StandInBinding, BrokerCallsTheCimomDoesNotServeAreNotSupported) {
    // No class or instance is added: the refusals tested here do not depend on what the CIMOM
    // holds.
    Cimom cimom;
    CmpiBroker& broker = cimom.broker();
    const CmpiContext& ctx = cimom.context();
    const CmpiObjectPath op("root/cimv2", "Tarvik_Chassis");
    // The const instance is made from the path alone and has no properties; it only has to satisfy
    // the signatures of the calls that take one.
    const CmpiInstance inst(op);
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"enumInstanceNames", [&] { broker.enumInstanceNames(ctx, op); }},
        {"createInstance", [&] { broker.createInstance(ctx, op, inst); }},
        {"setInstance", [&] { broker.setInstance(ctx, op, inst, nullptr); }},
        {"deleteInstance", [&] { broker.deleteInstance(ctx, op); }},
        {"deliverIndication", [&] { broker.deliverIndication(ctx, "root/cimv2", inst); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        const Outcome got = attempt([&c] {
            c.call();
            return std::string("answered");
        });
        EXPECT_TRUE(got.threw);
        // Only the code is checked here. Unlike in the test of calls the binding lacks, nothing is
        // required about a message.
        EXPECT_EQ(got.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    }

    // Set before the context is prepared, so that the value read back below has to come by way of
    // the request's context.
    cimom.setEntry("CMPIPrincipal", CmpiData("alice"));
    // The order is prepare, attach, use, detach, with the same prepared context throughout. All of
    // it runs on the test's own thread, so this checks that the calls work and the entry arrives,
    // not behaviour across threads.
    CmpiContext prepared = broker.prepareAttachThread(ctx);
    broker.attachThread(prepared);
    EXPECT_STREQ(CmpiString(prepared.getEntry("CMPIPrincipal")).charPtr(), "alice");
    broker.detachThread(prepared);
}

}  // namespace
