// The CIMOM (Cimom.h) reached from code on the published binding, linked into the same program
// as the host: content, faults, method handlers and context entries as the binding's C++
// classes and the broker's C tables see them, and the host's conversions of plain values.
#include <new>
#include <stdexcept>
#include <string>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/cmpift.h>
#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>

using TarvikTestKit::Cimom;
using TarvikTestKit::Match;
using TarvikTestKit::Named;
using TarvikTestKit::Op;
using TarvikTestKit::Path;
using TarvikTestKit::Value;
namespace CimType = TarvikTestKit::CimType;

namespace {

// The null property list asks for every property. A failed answer comes out of this as a thrown
// CmpiStatus, which thrown() below turns into a pair to compare.
CmpiEnumeration enumerate(Cimom& c, const char* ns, const char* cls) {
    return c.broker().enumInstances(c.context(), CmpiObjectPath(ns, cls), nullptr);
}

// The status a call on the binding threw; rc 0 when it threw none.
template <class F>
std::pair<int, std::string> thrown(F f) {
    // Only CmpiStatus is caught; another exception type leaves this helper and fails the test. A
    // null msg() becomes "(no message)", both because std::string may not be built from null and
    // so that it stays distinct from an empty text, which one fault case expects.
    try {
        f();
    } catch (CmpiStatus& s) {
        return {s.rc(), s.msg() ? s.msg() : "(no message)"};
    }
    return {0, ""};
}

class CimomOnBinding : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so call counts, armed faults and content
    // start fresh every time.
    Cimom cimom;
};

// Instances are added without a declare() call, so the types checked here are the ones a new Cimom
// already holds for these classes.
TEST_F(CimomOnBinding, ContentReadsThroughTheBindingWithItsDeclaredTypes) {
    cimom.add("root/config", "Tarvik_Config")
        .set("InstanceID", CmpiData("one"))
        .set("Namespace", CmpiData("root/smash"));
    cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(3)));

    CmpiEnumeration e = enumerate(cimom, "root/config", "Tarvik_Config");
    ASSERT_TRUE(e.hasNext());
    CmpiInstance inst = e.getNext();
    EXPECT_STREQ(static_cast<const char*>(inst.getProperty("Namespace")), "root/smash");
    CmpiData stage = inst.getProperty("StageNamespace");  // declared, never set
    // A declared property without a value reads as a null value, while a name the class does not
    // have reads as not found; the two states must stay apart.
    EXPECT_TRUE(stage.isNullValue());
    EXPECT_TRUE(inst.getProperty("NoSuchProperty").isNotFound());
    EXPECT_FALSE(e.hasNext());

    CmpiInstance chassis = enumerate(cimom, "root/cimv2", "Tarvik_Chassis").getNext();
    EXPECT_EQ(static_cast<CMPIUint16>(chassis.getProperty("IpmiNodeCount")), 3);

    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
    // The two hasNext() calls on this enumeration add nothing to GetNext, and the chassis read is
    // counted under its own class.
    EXPECT_EQ(cimom.count(Op::GetNext, "Tarvik_Config"), 1u);
    // Namespace, StageNamespace and NoSuchProperty make three: a read that finds nothing is
    // counted too.
    EXPECT_EQ(cimom.count(Op::GetProperty, "Tarvik_Config"), 3u);
    EXPECT_EQ(cimom.count(Op::Convert), 0u);  // conversions stay in the binding
}

TEST_F(CimomOnBinding, ADeclaredPropertyTakesOnlyItsType) {
    Cimom::Instance& inst = cimom.add("root/cimv2", "Tarvik_Chassis");
    // The property is declared uint16 and "3" is a string, so set() refuses it. setUnchecked()
    // skips that check and lets a test serve a value of the wrong type, which then reads back as
    // the string it is.
    EXPECT_THROW(inst.set("IpmiNodeCount", CmpiData("3")), std::invalid_argument);
    inst.setUnchecked("IpmiNodeCount", CmpiData("3"));
    CmpiInstance read = enumerate(cimom, "root/cimv2", "Tarvik_Chassis").getNext();
    EXPECT_STREQ(static_cast<const char*>(read.getProperty("IpmiNodeCount")), "3");
}

TEST_F(CimomOnBinding, FaultsReachTheBindingAsTheStatusTheyCarry) {
    using M = Match;
    struct Case {
        const char* what;
        // Arming is a closure so that it runs inside the loop, after clearFaults(). Armed while
        // the table was built, all four faults would be pending at once.
        std::function<void()> arm;
        int rc;
        std::string msg;
    };
    // A fault is either a ready status or a function that throws. A thrown CmpiStatus keeps its
    // code and text; bad_alloc, which carries no CMPI code, arrives as the general failure 1 with
    // its what() as the text.
    const Case cases[] = {
        {"status",
         [&] {
             cimom.fail(M::on(Op::EnumInstances), 1,
                        CmpiStatus(CMPI_RC_ERR_INVALID_PARAMETER, "bad"));
         },
         4, "bad"},
        // sfcb hands a failed answer without a text on with an empty one.
        {"status without text",
         [&] { cimom.fail(M::on(Op::EnumInstances), 1, CmpiStatus(CMPI_RC_ERR_NOT_FOUND)); }, 6,
         ""},
        {"thrower of a status",
         [&] {
             cimom.fail(M::any(), 1, [] { throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "denied"); });
         },
         2, "denied"},
        {"thrower of bad_alloc", [&] { cimom.fail(M::any(), 1, [] { throw std::bad_alloc(); }); },
         1, "std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops whatever an earlier case left armed, so a fault that did not fire cannot show up
        // under the next case's name.
        cimom.clearFaults();
        c.arm();
        EXPECT_EQ(thrown([&] { enumerate(cimom, "root/config", "Tarvik_Config"); }),
                  std::make_pair(c.rc, c.msg));
        // The same call again must succeed: armed with 1, a fault hits the first matching call and
        // is then used up.
        EXPECT_EQ(thrown([&] { enumerate(cimom, "root/config", "Tarvik_Config"); }).first, 0);
    }
    // This comes after the loop because it lasts: each case above needs root/config to answer with
    // rc 0 on its second call.
    cimom.removeNamespace("root/config");
    EXPECT_EQ(thrown([&] { enumerate(cimom, "root/config", "Tarvik_Config"); }),
              std::make_pair(3, std::string("Invalid namespace")));
}

// invokeMethod through the broker's C table, as the library calls it on the published binding.
CMPIData invoke(Cimom& c, const Path& where, const char* method, CMPIArgs* in, CMPIArgs* out,
                CMPIStatus* rc) {
    const CMPIBroker* mb = c.broker().getEnc();
    CMPIObjectPath* op = mb->eft->newObjectPath(mb, where.ns.c_str(), where.cls.c_str(), rc);
    // Keys are handed over by their text as CMPI_chars, so this helper suits string keys only; a
    // number's value is not in text and would be lost.
    for (const auto& k : where.keys) {
        CMAddKey(op, k.first.c_str(), k.second.text.c_str(), CMPI_chars);
    }
    return mb->bft->invokeMethod(mb, c.context().getEnc(), op, method, in, out, rc);
}

TEST_F(CimomOnBinding, MethodHandlersSeeTheBindingsTypesAndAnswerThroughTheBroker) {
    // The handler fills these two by reference during the call, so the checks can compare what it
    // received with what the C caller sent.
    Path seen;
    Named seenIn;
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "GetUserPrivilege",
                   [&](const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs& out) -> CmpiData {
                       // The path and arguments are copied into plain values here, since the
                       // checks run after the handler has returned.
                       seen = TarvikTestKit::Convert::pathOf(op);
                       seenIn = TarvikTestKit::Convert::namedOf(in);
                       CmpiString user = in.getArg("UserName");
                       if (std::string(user.charPtr()) == "eve") {
                           // A status thrown by the handler reaches the C caller as rc and msg in
                           // its CMPIStatus, not as an exception; the refused call at the end of
                           // the test reads it there.
                           throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "who?");
                       }
                       out.setArg("Detail", CmpiData("granted"));
                       return CmpiData(CMPIUint16(3));
                   });
    const CMPIBroker* mb = cimom.broker().getEnc();
    Path where;
    where.ns = "root/cimv2";
    where.cls = "Holvek_UserAuthorizationService";
    where.keys.emplace_back("Name", Value::ofString("auth"));

    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIArgs* in = mb->eft->newArgs(mb, &rc);
    CMAddArg(in, "UserName", "admin", CMPI_chars);
    CMPIArgs* out = mb->eft->newArgs(mb, &rc);
    CMPIData result = invoke(cimom, where, "GetUserPrivilege", in, out, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(result.type, CMPI_uint16);
    EXPECT_EQ(result.value.uint16, 3);
    // The handler set Detail through the C++ wrapper, and it is read back here from the caller's
    // own C argument list.
    CMPIData detail = CMGetArg(out, "Detail", &rc);
    EXPECT_STREQ(CMGetCharPtr(detail.value.string), "granted");
    EXPECT_EQ(seen.cls, "Holvek_UserAuthorizationService");
    ASSERT_NE(seen.key("Name"), nullptr);
    EXPECT_EQ(seen.key("Name")->text, "auth");
    ASSERT_EQ(seenIn.size(), 1u);
    // The argument was added as CMPI_chars but arrives typed as a string.
    EXPECT_EQ(seenIn[0].second.type, CimType::string);

    CMPIArgs* refused = mb->eft->newArgs(mb, &rc);
    CMAddArg(refused, "UserName", "eve", CMPI_chars);
    // The refused call's output arguments are of no interest, so they are made in place and
    // without a status.
    invoke(cimom, where, "GetUserPrivilege", refused, mb->eft->newArgs(mb, nullptr), &rc);
    EXPECT_EQ(rc.rc, 2);
    // EXPECT_STREQ accepts a null pointer, so a missing message fails the check instead of
    // crashing it.
    EXPECT_STREQ(rc.msg ? CMGetCharPtr(rc.msg) : nullptr, "who?");
}

TEST_F(CimomOnBinding, EntriesOfEachContextAreItsOwn) {
    cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
    CmpiContext& other = cimom.newContext();
    // Without a context argument setEntry() writes to the Cimom's own context; this overload names
    // the one to change. The same entry name then holds "admin" in one and "operator" in the
    // other.
    cimom.setEntry(other, "CMPIPrincipal", CmpiData("operator"));
    EXPECT_STREQ(static_cast<const char*>(cimom.context().getEntry("CMPIPrincipal")), "admin");
    EXPECT_STREQ(static_cast<const char*>(other.getEntry("CMPIPrincipal")), "operator");
    cimom.removeEntry("CMPIPrincipal");
    // A missing entry: the broker's rc 12, which the binding throws.
    EXPECT_EQ(thrown([&] { cimom.context().getEntry("CMPIPrincipal"); }).first,
              CMPI_RC_ERR_NO_SUCH_PROPERTY);
    // A context of another CIMOM, and one no host made.
    Cimom second;
    EXPECT_THROW(cimom.setEntry(second.context(), "CMPIPrincipal", CmpiData("x")),
                 std::invalid_argument);
    CmpiContext foreign(static_cast<CMPIContext*>(nullptr));
    EXPECT_THROW(cimom.setEntry(foreign, "CMPIPrincipal", CmpiData("x")), std::invalid_argument);
}

// The plain value of a CMPIData, as the binding's C++ constructors make them.
struct DataAccess : CmpiData {
    // Protected access requires the member pointer to be formed through the derived class, yet its
    // type belongs to CmpiData, so it applies to a plain CmpiData as well. The result refers into
    // d and is valid only as long as d lives.
    static const CMPIData& of(const CmpiData& d) { return d.*(&DataAccess::_data); }
};

TEST(HostedValues, ValueOfReadsTheBindingsData) {
    struct Case {
        const char* what;
        CmpiData data;
        unsigned type;
        bool null;
        std::string text;
        unsigned long long uint;
    };
    // 70000 does not fit 16 bits: a value cut to uint16 would come back as 4464.
    const Case cases[] = {
        {"chars", CmpiData("x"), CimType::string, false, "x", 0},
        {"uint16", CmpiData(CMPIUint16(7)), CimType::uint16, false, "", 7},
        {"uint32", CmpiData(CMPIUint32(70000)), CimType::uint32, false, "", 70000},
        {"untyped null", CmpiData(), CimType::null, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value v = TarvikTestKit::ProviderHost::valueOf(&DataAccess::of(c.data));
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.null, c.null);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.uint, c.uint);
    }
    // A null pointer gives a value marked not found, rather than being read.
    EXPECT_TRUE(TarvikTestKit::ProviderHost::valueOf(nullptr).notFound);
}

// dataOf is valueOf's inverse, on the host's own objects, which the binding reads as a
// provider's data.
TEST(HostedValues, DataOfIsReadBackAsTheValue) {
    Cimom cimom;
    Path fan;
    fan.ns = "root/smash";
    fan.cls = "Tarvik_Fan";
    fan.keys.emplace_back("DeviceID", Value::ofString("fan.1"));
    Value sensors;
    // An array's type is its element type combined with the array bit. The NULL element checks
    // that null is kept per element, not just for the whole array.
    sensors.type = CimType::uint16 | CimType::array;
    sensors.elements = {Value::ofUint16(3), Value::nullOf(CimType::uint16)};
    Value offset;
    offset.type = CimType::sint64;
    offset.sint = -5;
    // Starts as a NULL string, then clears null and sets nullText: a string that is present but
    // has no characters to point to, which differs from both CIM NULL and "".
    Value noText = Value::nullOf(CimType::string);
    noText.null = false;
    noText.nullText = true;
    Value missing;
    missing.notFound = true;
    const struct {
        const char* what;
        Value value;
    } cases[] = {
        {"string", Value::ofString("Fan 1")},
        {"string without a text", noText},
        {"uint32", Value::ofUint32(70000)},
        {"sint64", offset},
        {"boolean", Value::ofBoolean(true)},
        {"CIM NULL uint16", Value::nullOf(CimType::uint16)},
        {"untyped CIM NULL", Value::nullOf(CimType::null)},
        {"array with a NULL element", sensors},
        {"reference", Value::ofRef(fan)},
        {"not found", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Left uninitialised, so whatever valueOf() reads below must have been written by
        // dataOf().
        CMPIData d;
        TarvikTestKit::ProviderHost::dataOf(cimom.broker().getEnc(), c.value, &d);
        const Value back = TarvikTestKit::ProviderHost::valueOf(&d);
        EXPECT_EQ(back.type, c.value.type);
        EXPECT_EQ(back.notFound, c.value.notFound);
        EXPECT_EQ(back.null, c.value.null);
        EXPECT_EQ(back.nullText, c.value.nullText);
        EXPECT_EQ(back.text, c.value.text);
        EXPECT_EQ(back.uint, c.value.uint);
        EXPECT_EQ(back.sint, c.value.sint);
        EXPECT_EQ(back.boolean, c.value.boolean);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(back.elements.size(), c.value.elements.size());
        for (std::size_t i = 0; i < back.elements.size(); ++i) {
            EXPECT_EQ(back.elements[i].null, c.value.elements[i].null);
            EXPECT_EQ(back.elements[i].uint, c.value.elements[i].uint);
        }
        ASSERT_EQ(back.ref != nullptr, c.value.ref != nullptr);
        // Only the reference case gets here, so comparing with fan directly is enough.
        if (back.ref) {
            EXPECT_EQ(back.ref->ns, fan.ns);
            EXPECT_EQ(back.ref->cls, fan.cls);
            ASSERT_NE(back.ref->key("DeviceID"), nullptr);
            EXPECT_EQ(back.ref->key("DeviceID")->text, "fan.1");
        }
    }
    // What a provider reads of it.
    CMPIData d;
    TarvikTestKit::ProviderHost::dataOf(cimom.broker().getEnc(), Value::ofString("Fan 1"), &d);
    EXPECT_STREQ(CMGetCharsPtr(d.value.string, nullptr), "Fan 1");
    // A broker is required even for a plain number.
    EXPECT_THROW(TarvikTestKit::ProviderHost::dataOf(nullptr, Value::ofUint16(1), &d),
                 std::invalid_argument);
}

}  // namespace
