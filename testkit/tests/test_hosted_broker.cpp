// The provider host's broker as sfcb 1.3.11 answers a provider, driven through a plain C
// provider (c-provider/TarvikCBrokerProbe.c) that makes the calls its in-arguments describe:
// names of keys, properties and arguments in any case, property lists of the up-calls, the
// instance a path names by its declared keys, and the entries of a provider's context.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/ProviderHost.h>

namespace {

using TarvikTestKit::Cimom;
using TarvikTestKit::LoadedProvider;
using TarvikTestKit::Named;
using TarvikTestKit::Op;
using TarvikTestKit::Path;
using TarvikTestKit::ProviderHost;
using TarvikTestKit::Request;
using TarvikTestKit::Result;
using TarvikTestKit::Type;
using TarvikTestKit::Value;
namespace CimType = TarvikTestKit::CimType;

const char* const kNs = "root/cimv2";
const char* const kWidget = "Tarvik_Widget";  // keys Id and Slot
const char* const kLoose = "Tarvik_Loose";    // declares nothing

Value text(const std::string& s) {
    return Value::ofString(s);
}

std::vector<std::string> names(const Named& list) {
    std::vector<std::string> out;
    for (const auto& n : list) {
        out.push_back(n.first);
    }
    return out;
}

unsigned outUint(const Result& r, const char* name) {
    const Value* v = TarvikTestKit::find(r.out, name);
    EXPECT_NE(v, nullptr) << name;
    return v ? static_cast<unsigned>(v->uint) : 999u;
}

Path probe() {
    Path p;
    p.ns = kNs;
    p.cls = "Tarvik_Probe";
    return p;
}

// The in-arguments of a call on a path of cls with these keys ("key:" added).
Named on(const char* cls, const Named& keys) {
    Named in = {{"ns", text(kNs)}, {"cls", text(cls)}};
    for (const auto& k : keys) {
        in.emplace_back("key:" + k.first, k.second);
    }
    return in;
}

// Two widgets (keys Id and Slot) and an instance of a class that declares nothing.
struct Content {
    Content() : host(cimom) {
        cimom.declare(kNs, kWidget,
                      {{"Id", Type::String, true},
                       {"Slot", Type::Uint16, true},
                       {"V", Type::Uint32},
                       {"Label", Type::String}});
        cimom.add(kNs, kWidget)
            .set("Id", CmpiData("a"))
            .set("Slot", CmpiData(CMPIUint16(1)))
            .set("V", CmpiData(CMPIUint32(10)))
            .set("Label", CmpiData("first"));
        cimom.add(kNs, kWidget)
            .set("Id", CmpiData("b"))
            .set("Slot", CmpiData(CMPIUint16(2)))
            .set("V", CmpiData(CMPIUint32(20)))
            .set("Label", CmpiData("second"));
        cimom.add(kNs, kLoose).set("Name", CmpiData("n")).set("Size", CmpiData(CMPIUint32(5)));
    }

    LoadedProvider load() { return host.load(C_PROVIDER_PROBE, "TarvikCBrokerProbe"); }

    Cimom cimom;
    ProviderHost host;
};

class Broker : public ::testing::Test, public Content {};

// A name set twice in other cases is one key, property or argument, under its first spelling,
// and found in any case (sfcb's strcasecmp); context entries are told apart by case (strcmp).
TEST_F(Broker, NamesOfKeysPropertiesAndArgumentsIgnoreCase) {
    struct Case {
        const char* kind;
        const char* set1;
        const char* set2;
        const char* get;
        unsigned count;
        unsigned rc;
        const char* value;  // what get read; null: nothing
        const char* names;
    };
    const char* const sfcb = "CMPIInvocationFlags,CMPIPrincipal,CMPISessionId,";
    const Case cases[] = {
        {"key", "Id", "ID", "id", 1, 0, "second", "Id"},
        {"key", "Id", "Other", "OTHER", 2, 0, "second", "Id,Other"},
        {"key", "Id", "Id", "Nope", 1, 6, nullptr, "Id"},
        {"property", "Name", "NAME", "name", 1, 0, "second", "Name"},
        {"property", "V", "W", "v", 2, 0, "first", "V,W"},
        {"property", "V", "v", "X", 1, 6, nullptr, "V"},
        {"arg", "Name", "NAME", "nAmE", 1, 0, "second", "Name"},
        {"arg", "User", "Level", "level", 2, 0, "second", "User,Level"},
        {"entry", "Mine", "Mine", "Mine", 4, 0, "second", "Mine"},
        {"entry", "Mine", "MINE", "mine", 5, 12, nullptr, "Mine,MINE"},
        {"entry", "Mine", "MINE", "MINE", 5, 0, "second", "Mine,MINE"},
    };
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.set1 + "/" + c.set2 + " get " + c.get);
        Result r = p.invokeMethod(probe(), "Names",
                                  {{"kind", text(c.kind)},
                                   {"set1", text(c.set1)},
                                   {"set2", text(c.set2)},
                                   {"get", text(c.get)}});
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "count"), c.count);
        EXPECT_EQ(outUint(r, "rc"), c.rc);
        const Value* value = TarvikTestKit::find(r.out, "value");
        ASSERT_EQ(value != nullptr, c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(value->text, c.value);
        }
        const std::string listed =
            std::string(c.kind) == "entry" ? std::string(sfcb) + c.names : std::string(c.names);
        ASSERT_NE(TarvikTestKit::find(r.out, "names"), nullptr);
        EXPECT_EQ(TarvikTestKit::find(r.out, "names")->text, listed);
    }
}

// getInstance finds the instance whose declared keys the path holds, no more and no fewer, in
// any case; a properties list keeps the keys; NULL and an empty list ask for every property.
TEST_F(Broker, GetInstanceByTheDeclaredKeysWithItsPropertyList) {
    struct Case {
        const char* what;
        Named in;
        unsigned rc;
        std::vector<std::string> properties;  // of the instance found
    };
    const std::vector<std::string> all = {"Id", "Slot", "V", "Label"};
    auto widget = [](Named keys, const char* props = nullptr) {
        Named in = on(kWidget, keys);
        if (props) {
            in.emplace_back("props", text(props));
        }
        return in;
    };
    const Named a = {{"Id", text("a")}, {"Slot", Value::ofUint16(1)}};
    const Case cases[] = {
        {"both keys", widget(a), 0, all},
        {"key names in other cases", widget({{"id", text("a")}, {"SLOT", Value::ofUint16(1)}}), 0,
         all},
        {"the second instance", widget({{"Slot", Value::ofUint16(2)}, {"Id", text("b")}}), 0, all},
        {"one key missing", widget({{"Id", text("a")}}), 6, {}},
        {"a non-key besides the keys",
         widget({{"Id", text("a")}, {"Slot", Value::ofUint16(1)}, {"V", Value::ofUint32(10)}}),
         6,
         {}},
        {"only a non-key", widget({{"V", Value::ofUint32(10)}}), 6, {}},
        {"a key of another instance",
         widget({{"Id", text("a")}, {"Slot", Value::ofUint16(2)}}),
         6,
         {}},
        {"no keys", widget({}), 6, {}},
        {"list of one property: the keys stay", widget(a, "V"), 0, {"Id", "Slot", "V"}},
        {"list in other cases", widget(a, "label,v"), 0, all},
        {"list naming a key", widget(a, "Slot"), 0, {"Id", "Slot"}},
        {"list naming nothing there", widget(a, "Nope"), 0, {"Id", "Slot"}},
        {"empty list: every property", widget(a, ""), 0, all},
        {"NULL list: every property", widget(a), 0, all},
        // A class that declares no keys: its instances are matched on the path's keys as
        // properties.
        {"undeclared class", on(kLoose, {{"size", Value::ofUint32(5)}}), 0, {"Name", "Size"}},
        {"undeclared class, other value", on(kLoose, {{"Size", Value::ofUint32(6)}}), 6, {}},
    };
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = p.invokeMethod(probe(), "GetInstance", c.in);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "rc"), c.rc);
        ASSERT_EQ(r.instances.size(), c.rc == 0 ? 1u : 0u);
        if (c.rc == 0) {
            EXPECT_EQ(names(r.instances[0].properties), c.properties);
        }
    }
}

TEST_F(Broker, EnumInstancesWithItsPropertyList) {
    struct Case {
        const char* props;  // null: NULL
        std::vector<std::string> properties;
    };
    const std::vector<std::string> all = {"Id", "Slot", "V", "Label"};
    const Case cases[] = {
        {nullptr, all},
        {"", all},
        {"V", {"Id", "Slot", "V"}},
        {"LABEL,Nope", {"Id", "Slot", "Label"}},
        {"id", {"Id", "Slot"}},
    };
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props ? c.props : "NULL");
        Named in = on(kWidget, {});
        if (c.props) {
            in.emplace_back("props", text(c.props));
        }
        Result r = p.invokeMethod(probe(), "EnumInstances", in);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "rc"), 0u);
        ASSERT_EQ(r.instances.size(), 2u);
        for (const auto& inst : r.instances) {
            EXPECT_EQ(names(inst.properties), c.properties);
        }
        EXPECT_EQ(r.instances[1].property("Id")->text, "b");
    }
    EXPECT_EQ(cimom.count(Op::EnumInstances, kWidget), 5u);
}

// modifyInstance and deleteInstance name their instance as getInstance does.
TEST_F(Broker, ModifyAndDeleteByTheDeclaredKeys) {
    struct Case {
        const char* method;
        Named keys;
        unsigned rc;
        std::vector<std::string> left;  // the Ids enumerated after the call
    };
    const Case cases[] = {
        {"ModifyInstance", {{"V", Value::ofUint32(10)}}, 6, {"a", "b"}},
        {"ModifyInstance", {{"Id", text("a")}}, 6, {"a", "b"}},
        {"ModifyInstance", {{"ID", text("a")}, {"slot", Value::ofUint16(1)}}, 0, {"b", "a"}},
        {"DeleteInstance", {{"Label", text("first")}}, 6, {"a", "b"}},
        {"DeleteInstance",
         {{"Id", text("a")}, {"Slot", Value::ofUint16(1)}, {"Label", text("first")}},
         6,
         {"a", "b"}},
        {"DeleteInstance", {{"iD", text("a")}, {"SLOT", Value::ofUint16(1)}}, 0, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.keys[0].first);
        Content fresh;
        LoadedProvider p = fresh.load();
        Named in = on(kWidget, c.keys);
        in.emplace_back("prop:Id", text("a"));
        in.emplace_back("prop:Slot", Value::ofUint16(1));
        in.emplace_back("prop:V", Value::ofUint32(99));
        Result r = p.invokeMethod(probe(), c.method, in);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "rc"), c.rc);
        Result all = p.invokeMethod(probe(), "EnumInstances", on(kWidget, {}));
        std::vector<std::string> ids;
        for (const auto& inst : all.instances) {
            ids.push_back(inst.property("Id")->text);
            if (inst.property("Id")->text == "a") {
                EXPECT_EQ(inst.property("V")->uint, c.rc == 0 ? 99u : 10u);
            }
        }
        EXPECT_EQ(ids, c.left);
    }
}

// setPropertyFilter as in sfcb: NULL changes nothing; a list keeps what it names and the keys
// it is given, now and for later sets.
TEST_F(Broker, PropertyFilterOfAnInstance) {
    struct Case {
        const char* what;
        const char* props;  // null: NULL
        const char* keys;
        std::vector<std::string> properties;
        unsigned v;  // V after the later set of 4, or 0 for none
        unsigned w;  // W after the later set of 3, or 0 for none
    };
    const Case cases[] = {
        {"NULL list", nullptr, nullptr, {"Id", "V", "W"}, 4, 3},
        {"a property and the key, in other cases", "v", "ID", {"Id", "V"}, 4, 0},
        {"an empty list and the key", "", "Id", {"Id"}, 0, 0},
        {"a list without keys", "W", nullptr, {"W"}, 0, 3},
    };
    LoadedProvider p = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Named in = on(kWidget, {});
        in.emplace_back("prop:Id", text("a"));
        in.emplace_back("prop:V", Value::ofUint32(1));
        in.emplace_back("prop:W", Value::ofUint32(2));
        if (c.props) {
            in.emplace_back("props", text(c.props));
        }
        if (c.keys) {
            in.emplace_back("keys", text(c.keys));
        }
        in.emplace_back("after:V", Value::ofUint32(4));
        in.emplace_back("after:W", Value::ofUint32(3));
        Result r = p.invokeMethod(probe(), "Filter", in);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "rc"), 0u);
        ASSERT_EQ(r.instances.size(), 1u);
        const auto& inst = r.instances[0];
        EXPECT_EQ(names(inst.properties), c.properties);
        EXPECT_EQ(inst.property("V") ? static_cast<unsigned>(inst.property("V")->uint) : 0u, c.v);
        EXPECT_EQ(inst.property("W") ? static_cast<unsigned>(inst.property("W")->uint) : 0u, c.w);
    }
}

// Every context of a provider holds sfcb's CMPIInvocationFlags (uint32 0), CMPIPrincipal (a
// string; without one set, one whose text is NULL) and CMPISessionId (uint32), first and in that
// order; a test may set them, set others, and remove one on purpose.
TEST_F(Broker, ContextEntriesAsSfcbGivesThem) {
    struct Entry {
        const char* name;
        unsigned type;
        const char* text;  // null: a string whose text is NULL, or not a string
        unsigned uint;
    };
    struct Case {
        const char* what;
        std::function<void(Cimom&)> arrange;
        bool otherContext;  // the request's context is a newContext()
        const char* add;    // an entry the provider adds ("mine"), or null
        std::vector<Entry> entries;
    };
    const Entry flags = {"CMPIInvocationFlags", CimType::uint32, nullptr, 0};
    const Entry noPrincipal = {"CMPIPrincipal", CimType::string, nullptr, 0};
    const Entry alice = {"CMPIPrincipal", CimType::string, "alice", 0};
    const Entry session1 = {"CMPISessionId", CimType::uint32, nullptr, 1};
    auto none = [](Cimom&) {};
    auto setAlice = [](Cimom& c) { c.setEntry("CMPIPrincipal", CmpiData("alice")); };
    const Case cases[] = {
        {"nothing set", none, false, nullptr, {flags, noPrincipal, session1}},
        {"principal set", setAlice, false, nullptr, {flags, alice, session1}},
        {"principal set empty",
         [](Cimom& c) { c.setEntry("CMPIPrincipal", CmpiData("")); },
         false,
         nullptr,
         {flags, {"CMPIPrincipal", CimType::string, "", 0}, session1}},
        {"principal removed",
         [](Cimom& c) { c.removeEntry("CMPIPrincipal"); },
         false,
         nullptr,
         {flags, session1}},
        {"removed, then set again",
         [](Cimom& c) {
             c.removeEntry("CMPIPrincipal");
             c.setEntry("CMPIPrincipal", CmpiData("alice"));
         },
         false,
         nullptr,
         {flags, alice, session1}},
        {"session and flags set by the test",
         [](Cimom& c) {
             c.setEntry("CMPISessionId", CmpiData(CMPIUint32(7)));
             c.setEntry("CMPIInvocationFlags", CmpiData(CMPIUint32(4)));
         },
         false,
         nullptr,
         {{"CMPIInvocationFlags", CimType::uint32, nullptr, 4},
          noPrincipal,
          {"CMPISessionId", CimType::uint32, nullptr, 7}}},
        {"another entry of the test's",
         [](Cimom& c) { c.setEntry("Extra", CmpiData("x")); },
         false,
         nullptr,
         {flags, noPrincipal, session1, {"Extra", CimType::string, "x", 0}}},
        {"an entry the provider adds",
         setAlice,
         false,
         "Mine",
         {flags, alice, session1, {"Mine", CimType::string, "mine", 0}}},
        {"the provider replaces the principal",
         setAlice,
         false,
         "CMPIPrincipal",
         {flags, {"CMPIPrincipal", CimType::string, "mine", 0}, session1}},
        {"another context: another session",
         none,
         true,
         nullptr,
         {flags, noPrincipal, {"CMPISessionId", CimType::uint32, nullptr, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Content fresh;
        c.arrange(fresh.cimom);
        LoadedProvider p = fresh.load();
        Request request;
        if (c.otherContext) {
            request.context = &fresh.cimom.newContext();
        }
        Named in;
        if (c.add) {
            in.emplace_back("add", text(c.add));
        }
        Result r = p.invokeMethod(probe(), "Entries", in, request);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "count"), c.entries.size());
        std::vector<std::string> listed;
        std::vector<std::string> want;
        for (const auto& o : r.out) {
            if (o.first.compare(0, 6, "entry:") == 0) {
                listed.push_back(o.first.substr(6));
            }
        }
        for (const Entry& e : c.entries) {
            want.push_back(e.name);
            SCOPED_TRACE(e.name);
            const Value* v = TarvikTestKit::find(r.out, std::string("entry:") + e.name);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->type, e.type);
            EXPECT_FALSE(v->null);
            if (e.type == CimType::string) {
                EXPECT_EQ(v->nullText, e.text == nullptr);
                EXPECT_EQ(v->text, e.text ? e.text : "");
            } else {
                EXPECT_EQ(v->uint, e.uint);
            }
        }
        EXPECT_EQ(listed, want);
    }
}

// Reading an entry by name: sfcb's three are there unless removed; a missing one is type
// CMPI_null, state CMPI_nullValue, rc 12; names are compared in their case.
TEST_F(Broker, ContextEntryReadByName) {
    struct Case {
        const char* read;
        bool removePrincipal;
        unsigned rc;
        unsigned type;
    };
    const unsigned nullValue = 1 << 8;  // CMPI_nullValue
    const Case cases[] = {
        {"CMPIInvocationFlags", false, 0, CimType::uint32},
        {"CMPIPrincipal", false, 0, CimType::string},
        {"CMPISessionId", false, 0, CimType::uint32},
        {"CMPIPrincipal", true, 12, CimType::null},
        {"cmpiprincipal", false, 12, CimType::null},
        {"CMPIOther", false, 12, CimType::null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.read) + (c.removePrincipal ? " (principal removed)" : ""));
        Content fresh;
        if (c.removePrincipal) {
            fresh.cimom.removeEntry("CMPIPrincipal");
        }
        LoadedProvider p = fresh.load();
        Result r = p.invokeMethod(probe(), "Entries", {{"read", text(c.read)}});
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        EXPECT_EQ(outUint(r, "readRc"), c.rc);
        EXPECT_EQ(outUint(r, "readType"), c.type);
        EXPECT_EQ(outUint(r, "readState") & nullValue, c.rc == 0 ? 0u : nullValue);
        EXPECT_EQ(TarvikTestKit::find(r.out, "read") != nullptr, c.rc == 0);
        // Each read by name reaches the CIMOM's context, as the test kit logs it.
        bool logged = false;
        for (const auto& call : fresh.cimom.calls()) {
            logged = logged || (call.op == Op::GetContextEntry && call.name == c.read);
        }
        EXPECT_TRUE(logged);
    }
}

}  // namespace
