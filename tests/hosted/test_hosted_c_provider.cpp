// A plain C provider (c-provider/TarvikCSensor.c) hosted in process by the test kit's provider
// host: the values it returns, the context's principal as sfcb gives it, its up-calls answered
// from the in-memory CIMOM, the broker's failures as sfcb words them, the objects of each
// request released at its end, and several threads in one provider.
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/ProviderHost.h>

namespace {

using TarvikTestKit::Cimom;
using TarvikTestKit::LoadedProvider;
using TarvikTestKit::Match;
using TarvikTestKit::Named;
using TarvikTestKit::Op;
using TarvikTestKit::Path;
using TarvikTestKit::ProviderHost;
using TarvikTestKit::Result;
using TarvikTestKit::Type;
using TarvikTestKit::Value;
namespace CimType = TarvikTestKit::CimType;

// What callers ask the provider for. Its data comes from Tarvik_SensorConfig in root/config, so an
// up-call counted under that class is one the provider made, not the test's own request.
const char* const kNs = "root/cimv2";
const char* const kClass = "Tarvik_CSensor";

// googletest builds a new fixture for each test, so call counts, context entries and armed
// failures start fresh every time. The provider reads the configuration through its broker and
// answers ten times the stored reading: 21 becomes 210, 35 becomes 350.
class CProvider : public ::testing::Test {
  protected:
    // The host works on this very Cimom, not on a snapshot: tests set entries, handlers and
    // failures on it after this point and the provider still meets them.
    CProvider() : host(cimom) {
        cimom.declare(
            "root/config", "Tarvik_SensorConfig",
            {{"Name", Type::String, true}, {"Reading", Type::Uint16}, {"Label", Type::String}});
        // The order of the two adds is the order of enumeration. Tests index on it: inlet is
        // instance 0, outlet is instance 1, and anything created later comes after them.
        cimom.add("root/config", "Tarvik_SensorConfig")
            .set("Name", CmpiData("inlet"))
            .set("Reading", CmpiData(CMPIUint16(21)))
            .set("Label", CmpiData("Inlet air"));
        cimom.add("root/config", "Tarvik_SensorConfig")
            .set("Name", CmpiData("outlet"))
            .set("Reading", CmpiData(CMPIUint16(35)));  // Label left CIM NULL
    }

    // The second argument is the provider name from which the entry points are derived, as in
    // TarvikCSensor_Create_InstanceMI; the last test shows what a wrong one does.
    LoadedProvider load() { return host.load(C_PROVIDER, "TarvikCSensor"); }

    static Path sensor(const std::string& name) {
        Path p;
        p.ns = kNs;
        p.cls = kClass;
        p.keys.emplace_back("Name", Value::ofString(name));
        return p;
    }

    // Must stay declared before host: members are built in this order and destroyed in reverse, so
    // the CIMOM exists before the host is given it and outlives it.
    Cimom cimom;
    ProviderHost host;
};

TEST_F(CProvider, EnumeratesInstancesWithTheTypesItSet) {
    cimom.setEntry("CMPIPrincipal", CmpiData("alice"));
    LoadedProvider p = load();
    ASSERT_TRUE(p.hasInstanceMI());
    ASSERT_TRUE(p.hasMethodMI());

    // A failed ASSERT leaves the test at once, so the checks on status and size guard the indexing
    // below.
    Result r = p.enumerateInstances(kNs, kClass);
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    EXPECT_EQ(r.doneCount, 1u);
    ASSERT_EQ(r.instances.size(), 2u);

    const auto& inlet = r.instances[0];
    EXPECT_EQ(inlet.path.ns, kNs);
    EXPECT_EQ(inlet.path.cls, kClass);
    // A null pointer means the path has no such key, hence the ASSERT before the next line
    // dereferences it.
    ASSERT_NE(inlet.path.key("Name"), nullptr);
    EXPECT_EQ(inlet.path.key("Name")->text, "inlet");
    struct Expect {
        const char* name;
        unsigned type;
    };
    // These are the types the provider sets, not those of the configuration: Reading is stored as
    // uint16 and comes back as uint32. An array type is the element type with the array bit added.
    for (const Expect& e : {Expect{"Name", CimType::string}, Expect{"Reading", CimType::uint32},
                            Expect{"Enabled", CimType::boolean}, Expect{"Label", CimType::string},
                            Expect{"LastSeen", CimType::dateTime},
                            Expect{"Thresholds", CimType::uint32 | CimType::array},
                            Expect{"Principal", CimType::string}}) {
        SCOPED_TRACE(e.name);
        // A null pointer means the property is absent; a property that is present but CIM NULL
        // gives a Value whose null flag is set. The unchecked dereferences after the loop rely on
        // the ASSERT here.
        const Value* v = inlet.property(e.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, e.type);
        EXPECT_FALSE(v->null);
    }
    EXPECT_EQ(inlet.property("Reading")->uint, 210u);
    EXPECT_TRUE(inlet.property("Enabled")->boolean);
    EXPECT_EQ(inlet.property("Label")->text, "Inlet air");
    // The sign and three digits at the end are an offset from UTC in minutes, which marks a point
    // in time; an interval has a colon there, hence the check that follows.
    EXPECT_EQ(inlet.property("LastSeen")->text, "20261225043000.000000+000");
    EXPECT_FALSE(inlet.property("LastSeen")->interval);
    ASSERT_EQ(inlet.property("Thresholds")->elements.size(), 2u);
    EXPECT_EQ(inlet.property("Thresholds")->elements[0].uint, 10u);
    EXPECT_EQ(inlet.property("Thresholds")->elements[1].uint, 20u);
    EXPECT_EQ(inlet.property("Principal")->text, "alice");

    // The CIM NULL label of the second reaches the provider as CIM NULL and comes back so.
    const Value* label = r.instances[1].property("Label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->null);
    EXPECT_EQ(label->type, CimType::string);
    EXPECT_EQ(r.instances[1].property("Reading")->uint, 350u);

    // One enumeration of the configuration, and its instances read property by property.
    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_SensorConfig"), 1u);
    // Two instances take three hasNext calls, since the last one answers that nothing is left, and
    // two getNext calls. Name, Reading and Label are read once per instance, which makes six
    // property reads.
    EXPECT_EQ(cimom.count(Op::HasNext, "Tarvik_SensorConfig"), 3u);
    EXPECT_EQ(cimom.count(Op::GetNext, "Tarvik_SensorConfig"), 2u);
    EXPECT_EQ(cimom.count(Op::GetProperty, "Tarvik_SensorConfig"), 6u);
}

// sfcb without authentication gives "CMPIPrincipal" as a string whose text is NULL.
TEST_F(CProvider, PrincipalAsTheContextGivesIt) {
    // The null flag tells the second case from the third: both expect the text \"\", but only the
    // NULL text may arrive as CIM NULL.
    struct Case {
        const char* what;
        bool set;
        CmpiData value;
        bool null;
        const char* text;
    };
    const Case cases[] = {
        {"a user", true, CmpiData("bob"), false, "bob"},
        {"an empty text", true, CmpiData(""), false, ""},
        {"a NULL text (sfcb, no authentication)", true, CmpiData(CmpiString()), true, ""},
        {"missing", false, CmpiData(), true, ""},
    };
    // One loaded provider serves all the cases, so the principal has to be taken from each
    // request's context and not remembered from an earlier one.
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set) {
            cimom.setEntry("CMPIPrincipal", c.value);
        } else {
            // Entries persist between requests, so the one set by the case before has to be taken
            // out.
            cimom.removeEntry("CMPIPrincipal");
        }
        Result r = p.enumerateInstances(kNs, kClass);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        ASSERT_EQ(r.instances.size(), 2u);
        const Value* principal = r.instances[0].property("Principal");
        ASSERT_NE(principal, nullptr);
        EXPECT_EQ(principal->null, c.null);
        EXPECT_EQ(principal->text, c.text);
    }
}

TEST_F(CProvider, NamesAndGetInstance) {
    LoadedProvider p = load();
    Result names = p.enumerateInstanceNames(kNs, kClass);
    ASSERT_EQ(names.status.rc, 0) << names.status.message;
    ASSERT_EQ(names.paths.size(), 2u);
    // The paths carry the namespace the caller asked in, although the data was read from
    // root/config.
    EXPECT_EQ(names.paths[1].ns, kNs);
    EXPECT_EQ(names.paths[1].key("Name")->text, "outlet");

    Result got = p.getInstance(sensor("outlet"));
    ASSERT_EQ(got.status.rc, 0) << got.status.message;
    ASSERT_EQ(got.instances.size(), 1u);
    EXPECT_EQ(got.instances[0].property("Reading")->uint, 350u);
    // One up-call for the names and one for the single instance. Both are recorded under
    // Op::EnumInstances, and the name field of the record tells which broker function it was.
    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_SensorConfig"), 2u);
    const auto calls = cimom.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "enumerateInstanceNames");

    Result missing = p.getInstance(sensor("exhaust"));
    // 6 is CMPI_RC_ERR_NOT_FOUND. The text names the class the caller asked for, not the
    // configuration class behind it.
    EXPECT_EQ(missing.status.rc, 6);
    EXPECT_EQ(missing.status.message, "No such Tarvik_CSensor");
}

// What the broker answers the provider's up-call, as sfcb does, reaches the provider's caller.
TEST_F(CProvider, BrokerFailuresReachTheProvidersAnswer) {
    struct Case {
        const char* what;
        // Runs on a new Cimom before the provider is loaded, either taking something away or
        // arming a failure for the nth matching up-call.
        std::function<void(Cimom&)> arrange;
        int rc;
        const char* message;  // null: none
    };
    const Case cases[] = {
        {"namespace missing", [](Cimom& c) { c.removeNamespace("root/config"); }, 3,
         "Invalid namespace"},
        {"class missing", [](Cimom& c) { c.removeClass("root/config", "Tarvik_SensorConfig"); }, 5,
         "Class not found"},
        {"enumeration fails",
         [](Cimom& c) {
             c.fail(Match::on(Op::EnumInstances, "Tarvik_SensorConfig"), 1,
                    CmpiStatus(CMPI_RC_ERR_FAILED, "repository offline"));
         },
         1, "repository offline"},
        {"second hasNext fails",
         [](Cimom& c) {
             // The second hasNext comes after one instance has been read, so the failure strikes
             // halfway through the enumeration and must still decide the status of the whole
             // request.
             c.fail(Match::on(Op::HasNext), 2, CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "denied"));
         },
         2, "denied"},
        {"getNext fails without a text",
         [](Cimom& c) { c.fail(Match::on(Op::GetNext), 1, CmpiStatus(CMPI_RC_ERR_NOT_FOUND)); }, 6,
         nullptr},
        {"a property read fails",
         [](Cimom& c) {
             // Only reads of Reading count here, so the second is the outlet's; the inlet has been
             // read completely by then.
             c.fail(Match::on(Op::GetProperty, "", "Reading"), 2,
                    CmpiStatus(CMPI_RC_ERR_FAILED, "sensor bus error"));
         },
         1, "sensor bus error"},
        {"the CIMOM runs out of memory",
         [](Cimom& c) { c.fail(Match::on(Op::EnumInstances), 1, [] { throw std::bad_alloc(); }); },
         1, "std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own CIMOM and host, because a removed namespace or an armed failure
        // would otherwise carry over into the next case. The fixture's pair plays no part in this
        // test.
        Cimom cimom2;
        cimom2.declare(
            "root/config", "Tarvik_SensorConfig",
            {{"Name", Type::String, true}, {"Reading", Type::Uint16}, {"Label", Type::String}});
        cimom2.add("root/config", "Tarvik_SensorConfig")
            .set("Name", CmpiData("inlet"))
            .set("Reading", CmpiData(CMPIUint16(1)));
        cimom2.add("root/config", "Tarvik_SensorConfig")
            .set("Name", CmpiData("outlet"))
            .set("Reading", CmpiData(CMPIUint16(2)));
        c.arrange(cimom2);
        ProviderHost host2(cimom2);
        LoadedProvider p = host2.load(C_PROVIDER, "TarvikCSensor");
        Result r = p.enumerateInstances(kNs, kClass);
        EXPECT_EQ(r.status.rc, c.rc);
        // Checked apart from the text, since a missing message and an empty one both compare equal
        // to \"\" on the next line.
        EXPECT_EQ(r.status.hasMessage, c.message != nullptr);
        EXPECT_EQ(r.status.message, c.message ? c.message : "");
    }
}

TEST_F(CProvider, MethodUpCallReachesTheMethodHandler) {
    // The handler holds a reference to this vector, so no up-call may reach it after the test body
    // has ended.
    std::vector<std::string> users;
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [&users](const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs&) {
                       users.push_back(CmpiString(in.getArg("User")).charPtr());
                       // An EXPECT and not an ASSERT: a fatal assertion returns without a value,
                       // which does not compile in a lambda that returns CmpiData.
                       EXPECT_STREQ(CmpiString(op.getKey("Name")).charPtr(),
                                    "Holvek:UserAuthorizationService");
                       return CmpiData(CMPIUint32(5));
                   });
    cimom.setEntry("CMPIPrincipal", CmpiData("carol"));
    LoadedProvider p = load();
    Result r = p.invokeMethod(sensor("inlet"), "Check", Named());
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    // The handler's 5 comes back twice: as the method's returned data and as the out argument
    // Answer.
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].type, CimType::uint32);
    EXPECT_EQ(r.data[0].uint, 5u);
    ASSERT_NE(TarvikTestKit::find(r.out, "Answer"), nullptr);
    EXPECT_EQ(TarvikTestKit::find(r.out, "Answer")->uint, 5u);
    // Comparing the whole vector proves two things: the provider passed the context's principal as
    // User, and the handler ran exactly once.
    EXPECT_EQ(users, std::vector<std::string>{"carol"});
    EXPECT_EQ(cimom.count(Op::InvokeMethod, "Holvek_UserAuthorizationService"), 1u);
}

TEST_F(CProvider, MethodUpCallFailures) {
    struct Case {
        const char* what;
        std::function<void(Cimom&)> arrange;
        int rc;
        const char* message;
    };
    // No case declares the service class. Without a handler the class is still found and only the
    // method call is refused, so \"Class not found\" takes an explicit removeClass.
    const Case cases[] = {
        {"no handler: sfcb's internal provider", [](Cimom&) {}, 1,
         "DefaultProvider does not support invokeMethod operations"},
        {"class missing",
         [](Cimom& c) { c.removeClass("root/cimv2", "Holvek_UserAuthorizationService"); }, 5,
         "Class not found"},
        {"the handler refuses",
         [](Cimom& c) {
             // The return type is spelled out because the body only throws; it would otherwise be
             // deduced as void. The thrown CmpiStatus becomes the status of the up-call.
             c.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                        [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) -> CmpiData {
                            throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "not today");
                        });
         },
         2, "not today"},
        // Without a text from the CIMOM: an empty one, as sfcb hands it on.
        {"the call fails",
         [](Cimom& c) {
             c.fail(Match::on(Op::InvokeMethod), 1, CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED));
         },
         7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cimom cimom2;
        cimom2.setEntry("CMPIPrincipal", CmpiData("dave"));
        c.arrange(cimom2);
        ProviderHost host2(cimom2);
        LoadedProvider p = host2.load(C_PROVIDER, "TarvikCSensor");
        Result r = p.invokeMethod(sensor("inlet"), "Check", Named());
        EXPECT_EQ(r.status.rc, c.rc);
        // No case here has a null message, so a message is expected every time. For the last one
        // it is present but empty, unlike getNext failing without a text, where none is set.
        EXPECT_EQ(r.status.hasMessage, c.message != nullptr);
        EXPECT_EQ(r.status.message, c.message ? c.message : "");
    }
}

TEST_F(CProvider, CreateModifyAndDeleteThroughTheBroker) {
    LoadedProvider p = load();
    Named in = {{"Name", Value::ofString("exhaust")}, {"Reading", Value::ofUint16(40)}};
    Result made = p.invokeMethod(sensor("exhaust"), "Record", in);
    ASSERT_EQ(made.status.rc, 0) << made.status.message;
    ASSERT_EQ(made.paths.size(), 1u);
    // Record answers with the path of the configuration instance it created, not with the path of
    // the sensor it was invoked on.
    EXPECT_EQ(made.paths[0].ns, "root/config");
    EXPECT_EQ(made.paths[0].key("Name")->text, "exhaust");

    // Created with 40, then modified to 41: the new instance enumerates last, as written.
    Result all = p.enumerateInstances(kNs, kClass);
    ASSERT_EQ(all.status.rc, 0) << all.status.message;
    ASSERT_EQ(all.instances.size(), 3u);
    EXPECT_EQ(all.instances[2].property("Name")->text, "exhaust");
    // Ten times the modified value: 41 gives 410. Had the modification been lost, this would be
    // 400.
    EXPECT_EQ(all.instances[2].property("Reading")->uint, 410u);

    Result again = p.invokeMethod(sensor("exhaust"), "Record", in);
    EXPECT_EQ(again.status.rc, 11);  // CMPI_RC_ERR_ALREADY_EXISTS with sfcb's empty text
    EXPECT_TRUE(again.status.hasMessage);
    EXPECT_EQ(again.status.message, "");

    Result gone =
        p.invokeMethod(sensor("exhaust"), "Forget", {{"Name", Value::ofString("exhaust")}});
    ASSERT_EQ(gone.status.rc, 0) << gone.status.message;
    // The deletion is checked through a separate request, which gets CMPI_RC_ERR_NOT_FOUND; the
    // second Forget below gets the same code from the broker.
    EXPECT_EQ(p.getInstance(sensor("exhaust")).status.rc, 6);
    Result twice =
        p.invokeMethod(sensor("exhaust"), "Forget", {{"Name", Value::ofString("exhaust")}});
    EXPECT_EQ(twice.status.rc, 6);

    std::vector<std::string> names;
    for (const auto& c : cimom.calls()) {
        // Plain enumerations are recorded with an empty name, and the lookup through getInstance
        // above is left out as well, so that only the writes remain.
        if (c.op == Op::EnumInstances && !c.name.empty() && c.name != "getInstance") {
            names.push_back(c.name);
        }
    }
    // In order: the first Record creates and modifies; the second is refused at its create and
    // never gets to modify; each Forget deletes once. Refused up-calls are recorded too.
    EXPECT_EQ(names, (std::vector<std::string>{"createInstance", "modifyInstance", "createInstance",
                                               "deleteInstance", "deleteInstance"}));
}

TEST_F(CProvider, UnservedBrokerFunctionsAnswerNotSupported) {
    LoadedProvider p = load();
    // Probe calls each of these functions and reports its rc in an out argument of the same name,
    // while the request itself succeeds.
    Result r = p.invokeMethod(sensor("inlet"), "Probe", Named());
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    const char* const probed[] = {"execQuery",    "associators",    "associatorNames",
                                  "references",   "referenceNames", "deliverIndication",
                                  "setProperty",  "getProperty",    "newSelectExp",
                                  "newCMPIError", "trace",          "getClassQualifier",
                                  "returnError",  "getMessage"};
    // The extra one is getMessageText, which makes 15 in all. The exact size means that a function
    // added to the provider's probe must be added to this list too.
    EXPECT_EQ(r.out.size(), sizeof probed / sizeof probed[0] + 1);
    for (const char* name : probed) {
        SCOPED_TRACE(name);
        const Value* rc = TarvikTestKit::find(r.out, name);
        ASSERT_NE(rc, nullptr);
        EXPECT_EQ(rc->uint, 7u);  // CMPI_RC_ERR_NOT_SUPPORTED
    }
    // getMessage has no catalogue, as in sfcb: the default text as given, with rc 7.
    const Value* message = TarvikTestKit::find(r.out, "getMessageText");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, "Sensor $0");
}

// A provider that releases an object twice, or calls it after releasing it, is answered
// CMPI_RC_ERR_INVALID_HANDLE (60); the object stays readable memory until the request ends, so
// the sanitizer builds see no use after free.
TEST_F(CProvider, ReleasedObjectsRefuseEveryLaterCall) {
    LoadedProvider p = load();
    // Taken after loading, so that only what the request makes is measured.
    const std::size_t before = host.liveObjects();
    Result r = p.invokeMethod(sensor("inlet"), "ReleaseTwice", Named());
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    for (const char* kind :
         {"path", "instance", "args", "array", "dateTime", "string", "enumeration", "context"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        // Each kind reports three codes: the first release, which succeeds, the second release,
        // and another call on the released object.
        const Value* first = TarvikTestKit::find(r.out, k + ".first");
        const Value* second = TarvikTestKit::find(r.out, k + ".second");
        const Value* after = TarvikTestKit::find(r.out, k + ".after");
        ASSERT_TRUE(first && second && after);
        EXPECT_EQ(first->uint, 0u);
        EXPECT_EQ(second->uint, 60u);
        EXPECT_EQ(after->uint, 60u);
    }
    const Value* textGone = TarvikTestKit::find(r.out, "string.textGone");
    ASSERT_NE(textGone, nullptr);
    EXPECT_TRUE(textGone->boolean);
    // Back at the baseline even though the provider released objects by hand: an object must leave
    // the count once, neither a second time at its second release nor again at the end of the
    // request.
    EXPECT_EQ(host.liveObjects(), before);
    // The host serves the next request as before.
    EXPECT_EQ(p.enumerateInstances(kNs, kClass).instances.size(), 2u);
    EXPECT_EQ(host.liveObjects(), before);
}

// sfcb aborts the provider on CMReturnData of a reference (result.c); the host refuses the
// data and fails the request, so that the provider's test sees it.
TEST_F(CProvider, ReturningAReferenceAsDataFailsTheRequest) {
    LoadedProvider p = load();
    Result r = p.invokeMethod(sensor("inlet"), "ReturnRef", Named());
    EXPECT_EQ(r.status.rc, 1);  // CMPI_RC_ERR_FAILED, though the provider returned OK
    EXPECT_TRUE(r.status.hasMessage);
    EXPECT_EQ(r.status.message,
              "CMReturnData with CMPI_ref: CMPIResult does not yet support returning references "
              "(sfcb aborts the provider)");
    // The provider's own view: the refused CMReturnData answered it with rc 1 on the spot, before
    // the host failed the request as a whole.
    const Value* rc = TarvikTestKit::find(r.out, "returnDataRc");
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->uint, 1u);
    ASSERT_EQ(r.data.size(), 1u);  // the reference refused, the uint32 after it kept
    EXPECT_EQ(r.data[0].type, CimType::uint32);
    EXPECT_EQ(r.data[0].uint, 7u);
    // Only that request fails.
    Result again =
        p.invokeMethod(sensor("inlet"), "NewArray", {{"Type", Value::ofUint32(CimType::uint32)}});
    EXPECT_EQ(again.status.rc, 0) << again.status.message;
}

// CMNewArray keeps the element type as sfcb does (array.c): text as CMPI_string, the array bit
// dropped; a text array handed over as CMPI_charsA is a CMPI_stringA.
TEST_F(CProvider, NewArrayTypesAsSfcbKeepsThem) {
    // The type asked for, the element type the array must report, and whether the provider fills
    // its single element with the text x or leaves it unset.
    struct Case {
        const char* what;
        unsigned asked;
        unsigned element;
        bool text;
    };
    const Case cases[] = {
        {"chars", CimType::chars, CimType::string, true},
        {"string", CimType::string, CimType::string, true},
        {"chars array", CimType::chars | CimType::array, CimType::string, true},
        {"uint16 array", CimType::uint16 | CimType::array, CimType::uint16, false},
        {"uint32", CimType::uint32, CimType::uint32, false},
    };
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r =
            p.invokeMethod(sensor("inlet"), "NewArray", {{"Type", Value::ofUint32(c.asked)}});
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        ASSERT_EQ(r.data.size(), 1u);
        // The same type is seen from two sides: CMGetArrayType gives the bare element type, the
        // out argument's type has the array bit. Asking for chars with the array bit gives string
        // here and string with the array bit below.
        EXPECT_EQ(r.data[0].uint, c.element);  // CMGetArrayType
        const Value* array = TarvikTestKit::find(r.out, "Array");
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->type, c.element | CimType::array);
        ASSERT_EQ(array->elements.size(), 1u);
        EXPECT_EQ(array->elements[0].type, c.element);
        // Only text arrays get a value. In the uint16 and uint32 arrays the element exists with
        // its type, but is CIM NULL and has no text.
        EXPECT_EQ(array->elements[0].null, !c.text);
        EXPECT_EQ(array->elements[0].text, c.text ? "x" : "");
    }
}

// CDToString as sfcb answers it (brokerEnc.c): an object path's own text, an instance's as
// instance2String writes it, CMPI_RC_ERR_NOT_SUPPORTED and NULL for anything else.
TEST_F(CProvider, ToStringOfEachKind) {
    // String keys are quoted and numeric ones are not. This text occurs three times in the
    // expected instance: in its heading, in the PATH line and as the value of the reference
    // Config.
    const std::string path = "root/config:Tarvik_SensorConfig.Name=\"inlet\",Slot=7";
    struct Case {
        const char* kind;
        unsigned rc;
        const char* text;  // null: none
    };
    const std::string instance = "Instance of " + path + " {\n PATH: " + path +
                                 "\n Name = \"inlet\" ;\n Reading = 210 ;\n Enabled = true ;\n"
                                 " Label =  ;\n Config = " +
                                 path + " ;\n}\n";
    // The cases keep pointers into path and instance, so both strings must stay alive and
    // unchanged until the loop is done.
    const Case cases[] = {
        {"path", 0, path.c_str()},
        {"pathWithoutNamespace", 0, "Tarvik_CSensor"},
        {"instance", 0, instance.c_str()},
        {"string", 7, nullptr},
        {"args", 7, nullptr},
        {"array", 7, nullptr},
        {"dateTime", 7, nullptr},
        {"context", 7, nullptr},
        {"result", 7, nullptr},
        {"null", 7, nullptr},
    };
    LoadedProvider p = load();
    Result r = p.invokeMethod(sensor("inlet"), "ToString", Named());
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Value* rc = TarvikTestKit::find(r.out, std::string(c.kind) + ".rc");
        ASSERT_NE(rc, nullptr);
        EXPECT_EQ(rc->uint, c.rc);
        const Value* text = TarvikTestKit::find(r.out, c.kind);
        // For a kind that has no text the out argument must be missing altogether, not merely
        // empty. After this check the comparison below runs exactly for the kinds that expect a
        // text.
        ASSERT_EQ(text != nullptr, c.text != nullptr);
        if (text) {
            EXPECT_EQ(text->text, c.text);
        }
    }
}

// A thread of the provider's own, attached with a context from prepareAttachThread, reaches the
// CIMOM; what it made is gone when it detaches.
TEST_F(CProvider, AttachedThreadUsesTheBroker) {
    LoadedProvider p = load();
    const std::size_t before = host.liveObjects();
    Result r = p.invokeMethod(sensor("inlet"), "Background", Named());
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    ASSERT_EQ(r.data.size(), 1u);
    // As many as the configuration instances the fixture added; the single enumeration counted
    // below is the one made by the attached thread.
    EXPECT_EQ(r.data[0].uint, 2u);
    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_SensorConfig"), 1u);
    EXPECT_EQ(host.liveObjects(), before);

    // The 2 counts from here on: the first Background request had already gone past its second
    // hasNext, yet this one still fails.
    cimom.fail(Match::on(Op::HasNext), 2, CmpiStatus(CMPI_RC_ERR_FAILED, "bus reset"));
    Result failed = p.invokeMethod(sensor("inlet"), "Background", Named());
    // The failure happens in the provider's own thread and has to be carried back into the answer
    // of the request that started it. The object count below covers this path as well.
    EXPECT_EQ(failed.status.rc, 1);
    EXPECT_EQ(host.liveObjects(), before);
}

// What a request made, the provider's own releases included, is gone when it ends.
TEST_F(CProvider, RequestsLeaveNoObjectsBehind) {
    cimom.setEntry("CMPIPrincipal", CmpiData("erin"));
    cimom.onMethod(
        "root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
        [](const CmpiObjectPath&, const CmpiArgs&, CmpiArgs&) { return CmpiData(CMPIUint32(4)); });
    LoadedProvider p = load();
    const std::size_t before = host.liveObjects();
    EXPECT_EQ(p.enumerateInstances(kNs, kClass).instances.size(), 2u);
    EXPECT_EQ(host.liveObjects(), before);
    // These requests run one after another before the next count, so a leak in any of them shows,
    // including the lookup that ends in not found.
    EXPECT_EQ(p.enumerateInstanceNames(kNs, kClass).paths.size(), 2u);
    EXPECT_EQ(p.getInstance(sensor("inlet")).instances.size(), 1u);
    EXPECT_EQ(p.invokeMethod(sensor("inlet"), "Check", Named()).data.size(), 1u);
    EXPECT_EQ(p.getInstance(sensor("nowhere")).status.rc, 6);
    EXPECT_EQ(host.liveObjects(), before);
}

// Each host counts its own objects: a context made outside a request in one host (it lives as
// long as that host) and a request held in the other are each counted by their host alone.
TEST_F(CProvider, LiveObjectsAreCountedPerHost) {
    LoadedProvider p = load();
    // Both hosts share one CIMOM, so a count kept there rather than in the host would mix them up.
    ProviderHost other(cimom);
    ASSERT_NE(other.newContext(), nullptr);
    EXPECT_EQ(other.liveObjects(), 1u);
    EXPECT_EQ(host.liveObjects(), 0u);
    // Has to be in place before the thread starts. It stops the request inside its up-call, and
    // waitArrived returns once it is there, so the counts below are taken at a known point and not
    // in a race.
    auto hold = cimom.hold(Match::on(Op::EnumInstances, "Tarvik_SensorConfig"));
    Result r;
    std::thread request([&] { r = p.enumerateInstances(kNs, kClass); });
    hold->waitArrived();
    // The request's context and result, its object path and the provider's for the up-call.
    EXPECT_EQ(host.liveObjects(), 4u);
    EXPECT_EQ(other.liveObjects(), 1u);
    // Must come before join, since the request cannot finish while it is held. The thread writes
    // r, so r is read only after the join.
    hold->release();
    request.join();
    EXPECT_EQ(r.instances.size(), 2u);
    EXPECT_EQ(host.liveObjects(), 0u);
    EXPECT_EQ(other.liveObjects(), 1u);
}

TEST_F(CProvider, ThreadsShareOneProvider) {
    cimom.setEntry("CMPIPrincipal", CmpiData("frank"));
    LoadedProvider p = load();
    std::atomic<int> good(0);
    std::vector<std::thread> threads;
    const int kThreads = 8;
    const int kRounds = 40;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; p and good are shared and
        // outlive the threads, which are joined below. kRounds needs no capture, being a constant.
        threads.emplace_back([&p, &good, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Alternates the two kinds of request and offsets neighbouring threads: thread 0
                // begins with names, thread 1 with instances. Only one of the two vectors is
                // filled, so a correct answer gives 2 + 0 or 0 + 2.
                Result r = (t + i) % 2 ? p.enumerateInstances(kNs, kClass)
                                       : p.enumerateInstanceNames(kNs, kClass);
                const std::size_t n = r.instances.size() + r.paths.size();
                if (r.status.rc == 0 && n == 2) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(good.load(), kThreads * kRounds);
    // 8 threads with 40 rounds make 320 requests of one up-call each, and both kinds are recorded
    // under Op::EnumInstances. A lost or repeated up-call changes the count even if the answers
    // look right.
    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_SensorConfig"),
              static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(CProvider, LoadingFailsForAMissingLibraryOrEntryPoint) {
    EXPECT_THROW(host.load("./libNoSuchProvider.so", "NoSuch"), std::runtime_error);
    try {
        // The library is the one the other tests load, so only the entry point can be missing.
        // EXPECT_THROW does not look at the message, hence the try block: the text must name the
        // symbol that was sought.
        host.load(C_PROVIDER, "SomeoneElse");
        ADD_FAILURE() << "loaded a provider name the library does not have";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("SomeoneElse_Create_InstanceMI"), std::string::npos);
    }
}

}  // namespace
