// The provider host's view of the in-memory CIMOM: instance and method calls of the broker on
// Cimom's content, with its log, faults and holds, in plain values.
#include "HostModel.h"
#include "StandInValues.h"

#include <strings.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include <tarviksmash-testkit/Cimom.h>

namespace TarvikTestKit {

namespace HostModel {
Enumeration::~Enumeration() {}
Model::~Model() {}
// Names match in ASCII without regard to case. Property, key and declaration lookups go through
// this, while context entry names are compared exactly (see isSfcbEntry).
bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}
}  // namespace HostModel

namespace {

using HostModel::sameName;

using CmpiStandIn::Access;
using CmpiStandIn::DataRep;

// hasMessage keeps "no message" apart from an empty one: a null msg gives hasMessage false with
// message "", and a msg of "" gives hasMessage true.
Status status(int rc, const char* msg = nullptr) {
    Status s;
    s.rc = rc;
    s.hasMessage = msg != nullptr;
    s.message = msg ? msg : "";
    return s;
}

// sfcb's answers to an up-call (brokerUpc.c, internalProvider.c).
const int rcFailed = 1;
const int rcInvalidNamespace = 3;
const int rcInvalidClass = 5;
const int rcNotFound = 6;
const int rcAlreadyExists = 11;
const char* const msgNoClass = "Class not found";
const char* const msgNoNamespace = "Invalid namespace";
const char* const msgNoMethod = "DefaultProvider does not support invokeMethod operations";

// Reads a NULL text as "". A caller that must tell the two apart tests charPtr() itself, as
// valueOf does for nullText.
std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "";
}

// Declared ahead because the two recurse: a Ref value holds a path, and a path's keys are values.
Path pathOf(const CmpiStandIn::PathRep& rep);

// The stand-in's types and their CMPIType codes.
struct TypeCode {
    Type type;
    unsigned code;
};
// Read in both directions, by codeOf and typeOf, so a type added here is known to both. A type
// without a row can be neither stored nor named by its code.
const TypeCode typeCodes[] = {
    {Type::String, CimType::string},     {Type::Chars, CimType::chars},
    {Type::Uint16, CimType::uint16},     {Type::Uint32, CimType::uint32},
    {Type::Sint32, CimType::sint32},     {Type::Real64, CimType::real64},
    {Type::Instance, CimType::instance}, {Type::Ref, CimType::ref},
    {Type::Boolean, CimType::boolean},   {Type::Char16, CimType::char16},
    {Type::Uint8, CimType::uint8},       {Type::Uint64, CimType::uint64},
    {Type::Sint8, CimType::sint8},       {Type::Sint16, CimType::sint16},
    {Type::Sint64, CimType::sint64},     {Type::Real32, CimType::real32},
};

// A type without a row, such as NotFound, gives CimType::null rather than an error.
unsigned codeOf(Type t) {
    for (const TypeCode& c : typeCodes) {
        if (c.type == t) {
            return c.code;
        }
    }
    return CimType::null;
}

// Returns false for a code without a row and then leaves t as it was, so the caller must test the
// result before it uses t.
bool typeOf(unsigned code, Type& t) {
    for (const TypeCode& c : typeCodes) {
        if (c.code == code) {
            t = c.type;
            return true;
        }
    }
    return false;
}

// Copies in depth: the instances and references inside the data become Value trees of their own. A
// typed NULL keeps its type code beside the null flag, so it stays distinct from an untyped one.
Value valueOf(const CmpiData& data) {
    const DataRep& r = Access::rep(data);
    Value v;
    v.null = r.null;
    if (r.type == Type::NotFound) {
        // Missing, as the stand-in tells it: its untyped CIM NULL is what a missing entry reads.
        v.notFound = true;
        v.null = false;
        return v;
    }
    v.type = codeOf(r.type);
    switch (r.type) {
        case Type::String:
        case Type::Chars:
            v.type = CimType::string;  // the CIMOM stores a text as a string
            // nullText is not the same as null: it marks a string whose text pointer is NULL, and
            // v.text then reads "".
            v.nullText = r.str.charPtr() == nullptr;
            v.text = text(r.str);
            break;
        case Type::Boolean:
            // Both fields are filled because sameValue compares uint along with boolean.
            v.boolean = r.uint != 0;
            v.uint = r.uint;
            break;
        case Type::Instance:
            // Data of type Instance without an instance leaves v.instance empty. Readers must test
            // the pointer, as dataOf does on the way back.
            if (r.inst) {
                auto inst = std::make_shared<InstanceValue>();
                if (r.inst->path) {
                    inst->path = pathOf(*r.inst->path);
                }
                for (const auto& p : r.inst->props) {
                    inst->properties.emplace_back(p.first, valueOf(p.second));
                }
                v.instance = inst;
            }
            break;
        case Type::Ref:
            if (r.ref) {
                v.ref = std::make_shared<Path>(pathOf(*r.ref));
            }
            break;
        default:
            // Copies the three number fields whatever the exact type is, so no case per width is
            // needed; v.type tells which one counts.
            v.uint = r.uint;
            v.sint = r.sint;
            v.real = r.real;
            break;
    }
    return v;
}

Path pathOf(const CmpiStandIn::PathRep& rep) {
    Path p;
    p.ns = text(rep.ns);
    p.cls = text(rep.cls);
    p.host = text(rep.host);
    for (const auto& k : rep.keys) {
        p.keys.emplace_back(k.first, valueOf(k.second));
    }
    return p;
}

CmpiObjectPath objectPath(const Path& p);

// Declared ahead, like the overload below, because dataOf of a value calls both of them and both
// call it again for nested keys and properties.
CmpiStandIn::PathRep pathRep(const Path& p);

std::vector<std::pair<std::string, CmpiData>> dataOf(const Named& properties);

// The value in the stand-in CIMOM's terms; arrays and dates are not held by it.
CmpiData dataOf(const Value& v) {
    DataRep r;
    // Tested before null and type, since a missing value has no type code to look up. It becomes a
    // DataRep left as constructed; the untyped NULL below is the same rep with the null flag set.
    if (v.notFound) {
        return Access::make(r);
    }
    if (v.null && v.type == CimType::null) {
        // An untyped CIM NULL (a handler's CmpiData() on the published binding) is the
        // stand-in's untyped CIM NULL.
        r.null = true;
        return Access::make(r);
    }
    // Chars are looked up as string, so the switch below needs no case for them. A code without a
    // row throws a Status with rc 1, even when the value is a typed NULL, because the lookup comes
    // before the null flag is used.
    if (!typeOf(v.type == CimType::chars ? CimType::string : v.type, r.type)) {
        throw status(rcFailed, "the test kit's CIMOM stores no value of this CMPI type");
    }
    r.null = v.null;
    switch (r.type) {
        case Type::String:
            // A NULL text is passed on as a default CmpiString instead of an empty text. Other
            // texts go through c_str(), so they end at their first NUL byte.
            r.str = v.nullText ? CmpiString() : Access::string(v.text.c_str());
            break;
        case Type::Boolean:
            // Derived from boolean alone; v.uint is ignored. A value with boolean true and uint 0
            // is stored as 1 and reads back through valueOf as boolean true with uint 1.
            r.uint = v.boolean ? 1 : 0;
            break;
        case Type::Instance:
            if (v.instance) {
                auto inst = std::make_shared<CmpiStandIn::InstanceRep>();
                inst->path =
                    std::make_shared<const CmpiStandIn::PathRep>(pathRep(v.instance->path));
                inst->props = dataOf(v.instance->properties);
                r.inst = inst;
            } else {
                // A value typed as an instance but holding none becomes a typed NULL. Ref below
                // does the same.
                r.null = true;
            }
            break;
        case Type::Ref:
            if (v.ref) {
                r.ref = std::make_shared<const CmpiStandIn::PathRep>(pathRep(*v.ref));
            } else {
                r.null = true;
            }
            break;
        default:
            r.uint = v.uint;
            r.sint = v.sint;
            r.real = v.real;
            break;
    }
    return Access::make(r);
}

// The properties of an instance in the stand-in CIMOM's terms.
std::vector<std::pair<std::string, CmpiData>> dataOf(const Named& properties) {
    // Keeps names and order. The first value that cannot be stored throws, so the caller gets the
    // whole list or nothing.
    std::vector<std::pair<std::string, CmpiData>> out;
    for (const auto& p : properties) {
        out.emplace_back(p.first, dataOf(p.second));
    }
    return out;
}

CmpiStandIn::PathRep pathRep(const Path& p) {
    CmpiStandIn::PathRep rep;
    rep.ns = Access::string(p.ns.c_str());
    rep.cls = Access::string(p.cls.c_str());
    // The host is set only when there is one, so a path without a host keeps the rep's initial
    // value instead of an empty text.
    if (!p.host.empty()) {
        rep.host = Access::string(p.host.c_str());
    }
    for (const auto& k : p.keys) {
        rep.keys.emplace_back(k.first, dataOf(k.second));
    }
    return rep;
}

// Builds the path through the published binding, which is what a method handler receives.
// Namespace, class and keys are carried over; the host is not.
CmpiObjectPath objectPath(const Path& p) {
    CmpiObjectPath op(p.ns.c_str(), p.cls.c_str());
    for (const auto& k : p.keys) {
        op.setKey(k.first.c_str(), dataOf(k.second));
    }
    return op;
}

// The first match wins if a name occurs twice. The pointer leads into the list, so it holds only
// while the list lives unchanged; null means the name is absent.
const Value* named(const Named& list, const std::string& name) {
    for (const auto& n : list) {
        if (sameName(n.first, name)) {
            return &n.second;
        }
    }
    return nullptr;
}

// What sfcb's provider driver puts into every context of a provider (providerDrv.c): the
// invocation flags (none for the host's requests), the principal (without authentication a
// string whose text is NULL) and the session, numbered here by the CIMOM's context.
const char* const sfcbEntries[] = {"CMPIInvocationFlags", "CMPIPrincipal", "CMPISessionId"};

// Compares case and all: "cmpiprincipal" is not one of sfcb's entries.
bool isSfcbEntry(const std::string& name) {
    return std::find(std::begin(sfcbEntries), std::end(sfcbEntries), name) != std::end(sfcbEntries);
}

// The value an entry has when the context holds nothing of its own under that name. The session
// matters to CMPISessionId alone, and any other name answers notFound.
Value sfcbEntry(const std::string& name, unsigned session) {
    if (name == "CMPIInvocationFlags") {
        return Value::ofUint32(0);
    }
    if (name == "CMPIPrincipal") {
        Value v = Value::ofString("");
        // The entry exists and is a string, so neither null nor notFound is set; only its text is
        // NULL.
        v.nullText = true;
        return v;
    }
    if (name == "CMPISessionId") {
        return Value::ofUint32(session);
    }
    Value missing;
    missing.notFound = true;
    return missing;
}

bool sameValue(const Value& a, const Value& b) {
    // A NULL or missing value equals nothing, not even another NULL. An instance with a NULL key
    // can therefore not be found by its path, and it does not collide with a new one in
    // createInstance.
    if (a.notFound || b.notFound || a.null || b.null) {
        return false;
    }
    const bool aText = a.type == CimType::string || a.type == CimType::chars;
    const bool bText = b.type == CimType::string || b.type == CimType::chars;
    // String and chars count as one type here, since the CIMOM stores both as string. Numbers must
    // agree in type as well: uint32 5 and uint64 5 differ.
    if (aText || bText) {
        return aText && bText && !a.nullText && !b.nullText && a.text == b.text;
    }
    return a.type == b.type && a.uint == b.uint && a.sint == b.sint && a.real == b.real &&
           a.boolean == b.boolean;
}

}  // namespace

// Cimom's content under its own lock, for the host.
struct HostAccess {
    using Key = Cimom::Key;

    // Throws what sfcb answers for a namespace or class that is not there. Under the lock.
    static Cimom::Class& findClass(Cimom& c, const std::string& ns, const std::string& cls) {
        // The namespace is tested first, so a class asked for in an unknown namespace answers rc
        // 3, not 5.
        if (!c.m_namespaces.count(ns)) {
            throw status(rcInvalidNamespace, msgNoNamespace);
        }
        auto found = c.m_classes.find(Key(ns, cls));
        if (found == c.m_classes.end()) {
            throw status(rcInvalidClass, msgNoClass);
        }
        return found->second;
    }

    // Gives what was set on the instance itself, or null if nothing was. Unlike instanceOf it
    // knows nothing of declarations or removed properties.
    static const CmpiData* valueIn(const Cimom::Instance& inst, const std::string& name) {
        for (const auto& p : inst.m_props) {
            if (sameName(p.first, name)) {
                return &p.second;
            }
        }
        return nullptr;
    }

    // An instance as its class answers it: every declared property in order (as set, or CIM
    // NULL), except those removed, then what was set under other names; its path holds the
    // declared keys. Under the lock.
    static InstanceValue instanceOf(const Cimom::Class& c, const Cimom::Instance& inst) {
        InstanceValue out;
        out.path.ns = inst.m_ns;
        out.path.cls = inst.m_cls;
        // Of a class that is not declared, the path gets no keys and the properties come only from
        // the second loop, in the order they are held.
        if (c.declared) {
            for (const auto& d : c.properties) {
                // A removed key property is left out of the path too. Of a class with two keys,
                // such an instance has one key in its path, so a path with both keys fails the
                // size test in names.
                if (std::any_of(inst.m_removed.begin(), inst.m_removed.end(),
                                [&d](const std::string& r) { return sameName(r, d.name); })) {
                    continue;
                }
                const CmpiData* value = valueIn(inst, d.name);
                // A declared property that was not set still appears, as a NULL of its declared
                // type.
                Value v = valueOf(value ? *value : Access::null(d.type));
                // The key is copied before the next statement moves v away; the two must stay in
                // this order.
                if (d.key) {
                    out.path.keys.emplace_back(d.name, v);
                }
                out.properties.emplace_back(d.name, std::move(v));
            }
        }
        for (const auto& p : inst.m_props) {
            // Declared names were handled above. Skipping them here keeps a property from being
            // listed twice and a removed one from coming back.
            if (!c.declared || !findDeclared(c, p.first)) {
                out.properties.emplace_back(p.first, valueOf(p.second));
            }
        }
        return out;
    }

    static const Property* findDeclared(const Cimom::Class& c, const std::string& name) {
        for (const auto& p : c.properties) {
            if (sameName(p.name, name)) {
                return &p;
            }
        }
        return nullptr;
    }

    // The instances in enumeration order (none while emptyFor counts down). Under the lock.
    static std::vector<InstanceValue> instances(Cimom& c, const std::string& ns,
                                                const std::string& cls) {
        // Looked up first, so an unknown class throws and uses up none of the empty answers.
        Cimom::Class& k = findClass(c, ns, cls);
        auto empty = c.m_empty.find(Key(ns, cls));
        // With a count of 2, two enumerations answer an empty list and the third lists the
        // instances. Instance and name enumerations draw on the same count; getInstance and the
        // other single lookups do not.
        if (empty != c.m_empty.end() && empty->second > 0) {
            --empty->second;
            return {};
        }
        std::vector<InstanceValue> out;
        for (const auto& inst : k.instances) {
            out.push_back(instanceOf(k, inst));
        }
        return out;
    }

    // A class can be declared and still have no key, in which case names compares against the
    // properties.
    static bool declaresKeys(const Cimom::Class& c) {
        return c.declared && std::any_of(c.properties.begin(), c.properties.end(),
                                         [](const Property& p) { return p.key; });
    }

    // Whether an instance is the one the path names. Of a class that declares keys, as sfcb
    // compares the normalized key strings: the path holds exactly the declared keys (names in
    // any case), each with the instance's value. Of a class that declares none, a path with
    // keys matches the instance whose properties of those names have those values.
    static bool names(const Cimom::Class& c, const Path& op, const InstanceValue& inst) {
        // Without this test a path without keys would match the first instance of a class that
        // declares none, as the loop below would have nothing to refuse.
        if (op.keys.empty()) {
            return false;
        }
        const Named& against = declaresKeys(c) ? inst.path.keys : inst.properties;
        // Refuses a partial path: with declared keys A and B, a path with A alone has 1 key
        // against 2. A class without declared keys skips this, so there A alone is enough.
        if (declaresKeys(c) && op.keys.size() != against.size()) {
            return false;
        }
        for (const auto& k : op.keys) {
            const Value* have = named(against, k.first);
            if (!have || !sameValue(*have, k.second)) {
                return false;
            }
        }
        return true;
    }

    // Builds each instance's answer in turn and returns the first that the path names, or end().
    // Call it under the lock and keep the lock while the iterator is in use.
    static std::list<Cimom::Instance>::iterator locate(Cimom::Class& k, const Path& op) {
        for (auto it = k.instances.begin(); it != k.instances.end(); ++it) {
            if (names(k, op, instanceOf(k, *it))) {
                return it;
            }
        }
        return k.instances.end();
    }

    // Callers run this before they take m_mutex, so that a held call does not keep the CIMOM's
    // content locked. A fault comes out of the CIMOM as a CmpiStatus and goes on as the plain
    // Status the host expects.
    static void enter(Cimom& c, Op op, const std::string& ns, const std::string& cls,
                      const std::string& name) {
        try {
            c.enter(Call{op, ns, cls, name});
        } catch (CmpiStatus& s) {
            throw status(s.rc(), s.msg());
        }
    }

    // An entry of the context's own wins; sfcb's default is used only when there is none.
    static Value entry(Cimom& c, CmpiContext* ctx, const std::string& name) {
        Value v;
        try {
            v = valueOf(c.entryOf(ctx, name));
        } catch (CmpiStatus& s) {
            throw status(s.rc(), s.msg());
        }
        // notFound has two causes here: the name was never set, or it was removed. A removed name
        // is still in the map, marked NotFound, so count gives 1 and the entry stays missing
        // instead of falling back to the default.
        if (v.notFound && isSfcbEntry(name)) {
            unsigned session = 0;
            if (!c.entriesOf(ctx, session).count(name)) {
                return sfcbEntry(name, session);  // never set nor removed
            }
        }
        return v;
    }

    // Lists sfcb's entries first, in the order of the table, then the others in the order of the
    // map, which is by name.
    static std::vector<std::string> entryNames(Cimom& c, CmpiContext* ctx) {
        unsigned session = 0;
        const std::map<std::string, CmpiData> set = c.entriesOf(ctx, session);
        auto removed = [&set](const std::string& name) {
            auto found = set.find(name);
            return found != set.end() && Access::rep(found->second).type == Type::NotFound;
        };
        std::vector<std::string> out;
        for (const char* name : sfcbEntries) {
            if (!removed(name)) {
                out.push_back(name);
            }
        }
        for (const auto& e : set) {
            // sfcb's names were listed above even if the context set its own value for them;
            // leaving them out here avoids a second listing.
            if (!isSfcbEntry(e.first) && !removed(e.first)) {
                out.push_back(e.first);
            }
        }
        return out;
    }

    // Takes the lock itself, so the caller must not hold it: std::mutex is not recursive. The
    // method is returned by copy, which lets the caller run it after the lock is released.
    static Cimom::Method method(Cimom& c, const Path& op, const std::string& name) {
        std::lock_guard<std::mutex> lock(c.m_mutex);
        // Called for its throw alone, so that an unknown namespace or class is reported ahead of
        // an unknown method.
        findClass(c, op.ns, op.cls);
        // The newlines keep the parts apart: without them class "ab" with method "c" and class "a"
        // with method "bc" would give the same key.
        auto found = c.m_methods.find(op.ns + '\n' + op.cls + '\n' + name);
        if (found == c.m_methods.end()) {
            throw status(rcFailed, msgNoMethod);
        }
        return found->second;
    }

    // For callers that must look up, test and change under one lock; the helpers marked "Under the
    // lock" do not take it.
    static std::mutex& mutex(Cimom& c) { return c.m_mutex; }

    // Under the lock, and after findClass: the [] below would create a class that is not there.
    // The reference stays good when more instances are added, since the container is a list.
    static Cimom::Instance& add(Cimom& c, const std::string& ns, const std::string& cls) {
        auto& list = c.m_classes[Key(ns, cls)].instances;
        list.push_back(Cimom::Instance(c, ns, cls));
        return list.back();
    }
    static void put(Cimom::Instance& inst, const std::string& name, const CmpiData& value) {
        inst.put(name, value);
    }
};

namespace {

// Walks a list made when the enumeration began, so instances created or deleted later do not show.
// Each step still goes through enter, where it can be logged, held or made to fail.
class ListEnumeration : public HostModel::Enumeration {
  public:
    ListEnumeration(Cimom& cimom, std::string ns, std::string cls, std::vector<Value> elements)
        : m_cimom(cimom),
          m_ns(std::move(ns)),
          m_cls(std::move(cls)),
          m_elements(std::move(elements)) {}
    bool hasNext() override {
        HostAccess::enter(m_cimom, Op::HasNext, m_ns, m_cls, std::string());
        return m_next < m_elements.size();
    }
    Value next() override {
        HostAccess::enter(m_cimom, Op::GetNext, m_ns, m_cls, std::string());
        // Reading past the end answers rc 6 without a message. The position moves only when an
        // element is returned, so after a fault in enter the next call gives the same element.
        if (m_next >= m_elements.size()) {
            throw status(rcNotFound);
        }
        return m_elements[m_next++];
    }

  private:
    // Held by reference: the Cimom must outlive the enumeration.
    Cimom& m_cimom;
    std::string m_ns;
    std::string m_cls;
    std::vector<Value> m_elements;
    std::size_t m_next = 0;
};

// The instance operations share one order: enter first without the lock, then conversion of
// incoming values, then lookup and change under a single lock. Failures leave as Status.
class CimomModel : public HostModel::Model {
  public:
    explicit CimomModel(Cimom& cimom) : m_cimom(cimom) {}

    std::unique_ptr<HostModel::Enumeration> enumerateInstances(CmpiContext*,
                                                               const Path& op) override {
        // The other instance operations enter under this same Op and are told apart by the name,
        // which is empty for this one.
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, std::string());
        std::vector<Value> elements;
        {
            std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
            // The loop keeps the returned vector alive while it runs, and as the vector is this
            // call's own copy, its instances can be moved out.
            for (auto& inst : HostAccess::instances(m_cimom, op.ns, op.cls)) {
                Value v;
                v.type = CimType::instance;
                v.instance = std::make_shared<InstanceValue>(std::move(inst));
                elements.push_back(std::move(v));
            }
        }
        return std::unique_ptr<HostModel::Enumeration>(
            new ListEnumeration(m_cimom, op.ns, op.cls, std::move(elements)));
    }

    std::unique_ptr<HostModel::Enumeration> enumerateInstanceNames(CmpiContext*,
                                                                   const Path& op) override {
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, "enumerateInstanceNames");
        std::vector<Value> elements;
        {
            std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
            for (auto& inst : HostAccess::instances(m_cimom, op.ns, op.cls)) {
                // Only the path is kept. For a class without declared keys it has no keys, so it
                // names the class but does not lead back to an instance.
                elements.push_back(Value::ofRef(inst.path));
            }
        }
        return std::unique_ptr<HostModel::Enumeration>(
            new ListEnumeration(m_cimom, op.ns, op.cls, std::move(elements)));
    }

    InstanceValue getInstance(CmpiContext*, const Path& op) override {
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, "getInstance");
        std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
        auto& k = HostAccess::findClass(m_cimom, op.ns, op.cls);
        auto it = HostAccess::locate(k, op);
        if (it == k.instances.end()) {
            throw status(rcNotFound);
        }
        return HostAccess::instanceOf(k, *it);
    }

    Path createInstance(CmpiContext*, const Path& op, const InstanceValue& inst) override {
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, "createInstance");
        // Converted before the lock and before anything is added: a value of a type that cannot be
        // stored throws while the class is still unchanged.
        const std::vector<std::pair<std::string, CmpiData>> values = dataOf(inst.properties);
        std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
        auto& k = HostAccess::findClass(m_cimom, op.ns, op.cls);
        // The new instance's path: its declared keys as the instance gives them.
        Path made;
        made.ns = op.ns;
        made.cls = op.cls;
        for (const auto& d : k.properties) {
            if (d.key) {
                const Value* v = named(inst.properties, d.name);
                // A key the instance does not give becomes NULL. As NULL equals nothing in
                // sameValue, such an instance meets no existing one and is added.
                made.keys.emplace_back(d.name, v ? *v : Value::nullOf(CimType::string));
            }
        }
        // Without declared keys there is nothing to build a path from, so the caller's path is
        // tested instead. If that has no keys either, locate finds nothing and the instance is
        // added.
        if (HostAccess::locate(k, made.keys.empty() ? op : made) != k.instances.end()) {
            throw status(rcAlreadyExists);
        }
        Cimom::Instance& added = HostAccess::add(m_cimom, op.ns, op.cls);
        for (const auto& v : values) {
            HostAccess::put(added, v.first, v.second);
        }
        return made;
    }

    void modifyInstance(CmpiContext*, const Path& op, const InstanceValue& inst) override {
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, "modifyInstance");
        // Converted first, as in createInstance, so a value that cannot be stored leaves the old
        // instance in place.
        const std::vector<std::pair<std::string, CmpiData>> values = dataOf(inst.properties);
        std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
        auto& k = HostAccess::findClass(m_cimom, op.ns, op.cls);
        auto it = HostAccess::locate(k, op);
        if (it == k.instances.end()) {
            throw status(rcNotFound);
        }
        // The internal provider writes the instance anew: it enumerates last.
        Cimom::Instance& replaced = HostAccess::add(m_cimom, op.ns, op.cls);
        // The new instance holds just the values given. A property the caller leaves out is not
        // carried over from the old one, and if declared it reads NULL again.
        for (const auto& v : values) {
            HostAccess::put(replaced, v.first, v.second);
        }
        // Erased last, so the old instance stays if adding or filling the new one throws. The
        // iterator is still good after the add because a list does not move its elements.
        k.instances.erase(it);
    }

    void deleteInstance(CmpiContext*, const Path& op) override {
        HostAccess::enter(m_cimom, Op::EnumInstances, op.ns, op.cls, "deleteInstance");
        std::lock_guard<std::mutex> lock(HostAccess::mutex(m_cimom));
        auto& k = HostAccess::findClass(m_cimom, op.ns, op.cls);
        auto it = HostAccess::locate(k, op);
        if (it == k.instances.end()) {
            throw status(rcNotFound);
        }
        k.instances.erase(it);
    }

    Value invokeMethod(CmpiContext*, const Path& op, const std::string& method, const Named& in,
                       Named& out) override {
        HostAccess::enter(m_cimom, Op::InvokeMethod, op.ns, op.cls, method);
        // A copy, with the lock already released: the handler runs without m_mutex and can call
        // back into the CIMOM without blocking itself.
        Cimom::Method handler = HostAccess::method(m_cimom, op, method);
        CmpiArgs inArgs;
        for (const auto& a : in) {
            inArgs.setArg(a.first.c_str(), dataOf(a.second));
        }
        CmpiArgs outArgs;
        CmpiData result;
        try {
            result = handler(objectPath(op), inArgs, outArgs);
        } catch (CmpiStatus& s) {
            throw status(s.rc(), s.msg());
        }
        // Reached only when the handler returned, so after a failure out is untouched. The
        // arguments are appended to whatever out already holds.
        for (const auto& a : Access::args(outArgs)) {
            out.emplace_back(a.first, valueOf(a.second));
        }
        return valueOf(result);
    }

    Value contextEntry(CmpiContext* ctx, const std::string& name) override {
        return HostAccess::entry(m_cimom, ctx, name);
    }

    std::vector<std::string> contextEntryNames(CmpiContext* ctx) override {
        return HostAccess::entryNames(m_cimom, ctx);
    }

    // Gives the CIMOM a chance to log, hold or fail the read. It looks nothing up, so an unknown
    // property is not reported here.
    void propertyRead(const std::string& ns, const std::string& cls,
                      const std::string& name) override {
        HostAccess::enter(m_cimom, Op::GetProperty, ns, cls, name);
    }

  private:
    Cimom& m_cimom;
};

}  // namespace

// This and the next three give other code access to the conversions above, which are local to this
// file.
Value HostModel::valueOfData(const CmpiData& data) {
    return valueOf(data);
}
CmpiData HostModel::dataOfValue(const Value& value) {
    return dataOf(value);
}
unsigned HostModel::codeOfType(Type type) {
    return codeOf(type);
}
// The counterpart of pathOf for a path of the published binding: it reads the names through the
// getters and the keys through Access.
Path HostModel::pathOfObjectPath(const CmpiObjectPath& op) {
    Path p;
    p.ns = text(op.getNameSpace());
    p.cls = text(op.getClassName());
    p.host = text(op.getHostname());
    for (const auto& k : Access::keys(op)) {
        p.keys.emplace_back(k.first, valueOf(k.second));
    }
    return p;
}

// The model keeps a reference to cimom, which must outlive it. It has no state of its own, so
// several models of one Cimom see the same content.
std::unique_ptr<HostModel::Model> HostModel::makeModel(Cimom& cimom) {
    return std::unique_ptr<Model>(new CimomModel(cimom));
}

}  // namespace TarvikTestKit
