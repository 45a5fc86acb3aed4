// The in-memory CIMOM core (Core.h).
#include "Core.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "Sfcb.h"

namespace TarvikTestKit {

namespace {

using Sfcb::sameName;

bool matchText(const std::string& want, const std::string& have) {
    return want.empty() || want == have;
}

std::string methodKey(const std::string& ns, const std::string& cls, const std::string& m) {
    return ns + '\n' + cls + '\n' + m;
}

const Property* findProperty(const std::vector<Property>& properties, const std::string& name,
                             bool anyCase) {
    for (const auto& p : properties) {
        if (anyCase ? sameName(p.name, name) : p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const Value* named(const Named& list, const std::string& name) {
    for (const auto& n : list) {
        if (sameName(n.first, name)) {
            return &n.second;
        }
    }
    return nullptr;
}

// The value as the CIMOM stores it: a text (chars) as a string.
Value stored(Value v) {
    if (v.type == CimType::chars) {
        v.type = CimType::string;
    }
    return v;
}

// Whether two key values are the same, as sfcb compares their normalized strings.
bool sameValue(const Value& a, const Value& b) {
    if (a.notFound || b.notFound || a.null || b.null) {
        return false;
    }
    const bool aText = a.type == CimType::string || a.type == CimType::chars;
    const bool bText = b.type == CimType::string || b.type == CimType::chars;
    if (aText || bText) {
        return aText && bText && !a.nullText && !b.nullText && a.text == b.text;
    }
    return a.type == b.type && a.uint == b.uint && a.sint == b.sint && a.real == b.real &&
           a.boolean == b.boolean;
}

bool declaresKeys(const std::vector<Property>& properties) {
    return std::any_of(properties.begin(), properties.end(),
                       [](const Property& p) { return p.key; });
}

void put(Core::Instance& inst, const std::string& name, const Value& value) {
    inst.removed.erase(std::remove(inst.removed.begin(), inst.removed.end(), name),
                       inst.removed.end());
    for (auto& p : inst.props) {
        if (p.first == name) {
            p.second = stored(value);
            return;
        }
    }
    inst.props.emplace_back(name, stored(value));
}

class ListEnumeration : public Core::Enumeration {
  public:
    ListEnumeration(Core& core, std::string ns, std::string cls, std::vector<Value> elements)
        : m_core(core),
          m_ns(std::move(ns)),
          m_cls(std::move(cls)),
          m_elements(std::move(elements)) {}
    bool hasNext() override {
        m_core.enter(Call{Op::HasNext, m_ns, m_cls, std::string()});
        return m_next < m_elements.size();
    }
    Value next() override {
        m_core.enter(Call{Op::GetNext, m_ns, m_cls, std::string()});
        if (m_next >= m_elements.size()) {
            Sfcb::fail(Sfcb::Answer::NotFound);
        }
        return m_elements[m_next++];
    }

  private:
    Core& m_core;
    std::string m_ns;
    std::string m_cls;
    std::vector<Value> m_elements;
    std::size_t m_next = 0;
};

}  // namespace

Core::Enumeration::~Enumeration() {}

Core::Core() {
    newContext();
    declare("root/config", "Tarvik_Config",
            {{"InstanceID", Type::String, true},
             {"Namespace", Type::String},
             {"InteropNamespace", Type::String},
             {"StageNamespace", Type::String}});
    declare("root/config", "Tarvik_NameSpaceConfig",
            {{"InstanceID", Type::String, true},
             {"Name", Type::String},
             {"NameSpace", Type::String},
             {"Priority", Type::Uint16}});
    declare("root/config", "Tarvik_IgnoreInstanceConfig",
            {{"InstanceID", Type::String, true},
             {"ClassName", Type::String},
             {"MatchProp", Type::String},
             {"MatchValue", Type::String}});
    declare("root/cimv2", "Tarvik_Chassis",
            {{"Tag", Type::String, true}, {"IpmiNodeCount", Type::Uint16}});
    declare("root/cimv2", "Holvek_UserAuthorizationService", {{"Name", Type::String, true}});
}

// ---- Content

void Core::declare(const std::string& ns, const std::string& cls,
                   const std::vector<Property>& properties) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces.insert(ns);
    Class& c = m_classes[Key(ns, cls)];
    c.declared = true;
    c.properties = properties;
}

std::vector<Property> Core::declaration(const std::string& ns, const std::string& cls) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(ns, cls));
    if (found == m_classes.end() || !found->second.declared) {
        return {};
    }
    return found->second.properties;
}

std::vector<std::pair<std::string, std::string>> Core::declaredClasses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : m_classes) {
        if (c.second.declared) {
            out.push_back(c.first);
        }
    }
    return out;
}

void Core::removeClass(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classes.erase(Key(ns, cls));
}

void Core::removeNamespace(const std::string& ns) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces.erase(ns);
    for (auto it = m_classes.begin(); it != m_classes.end();) {
        it = it->first.first == ns ? m_classes.erase(it) : std::next(it);
    }
}

Core::Instance* Core::add(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces.insert(ns);
    return &append(ns, cls, Named());
}

Core::Instance& Core::append(const std::string& ns, const std::string& cls, const Named& props) {
    auto& list = m_classes[Key(ns, cls)].instances;
    list.push_back(Instance{ns, cls, Named(), {}});
    for (const auto& p : props) {
        put(list.back(), p.first, p.second);
    }
    return list.back();
}

void Core::set(Instance* inst, const std::string& name, const Value& value, bool checked) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(inst->ns, inst->cls));
    if (checked && found != m_classes.end() && found->second.declared) {
        const std::string where = inst->ns + ":" + inst->cls;
        const Property* declared = findProperty(found->second.properties, name, false);
        if (!declared) {
            throw std::invalid_argument("Cimom: " + where + " declares no property \"" + name +
                                        "\" (setUnchecked sets one on purpose)");
        }
        const Type type = value.notFound ? Type::NotFound : typeOfCode(stored(value).type);
        if (type != declared->type) {
            throw std::invalid_argument("Cimom: " + where + "." + name + " is declared " +
                                        typeName(declared->type) + ", set as " + typeName(type) +
                                        " (setUnchecked sets a mismatch on purpose)");
        }
    }
    put(*inst, name, value);
}

Type Core::declaredType(const Instance* inst, const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(inst->ns, inst->cls));
    if (found != m_classes.end()) {
        if (const Property* declared = findProperty(found->second.properties, name, false)) {
            return declared->type;
        }
    }
    return Type::String;
}

void Core::remove(Instance* inst, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = inst->props.begin(); it != inst->props.end(); ++it) {
        if (it->first == name) {
            inst->props.erase(it);
            break;
        }
    }
    if (std::find(inst->removed.begin(), inst->removed.end(), name) == inst->removed.end()) {
        inst->removed.push_back(name);
    }
}

void Core::clear(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(ns, cls));
    if (found != m_classes.end()) {
        found->second.instances.clear();
    }
}

void Core::emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_empty[Key(ns, cls)] = n;
}

void Core::onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                    Method handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_methods[methodKey(ns, cls, method)] = std::move(handler);
}

// ---- Contexts

unsigned Core::newContext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.emplace_back();
    return static_cast<unsigned>(m_contexts.size() - 1);
}

void Core::setEntry(unsigned ctx, const std::string& name, const Value& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.at(ctx)[name] = stored(value);
}

void Core::removeEntry(unsigned ctx, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.at(ctx)[name] = Value::missing();
}

Value Core::contextEntry(unsigned ctx, const std::string& name) {
    enter(Call{Op::GetContextEntry, std::string(), std::string(), name});
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& entries = m_contexts.at(ctx);
    auto found = entries.find(name);
    if (found != entries.end()) {
        return found->second;
    }
    // Never set nor removed: sfcb's own entries are there, numbered by the context.
    return Sfcb::contextEntry(name, ctx + 1);
}

std::vector<std::string> Core::contextEntryNames(unsigned ctx) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& set = m_contexts.at(ctx);
    auto removed = [&set](const std::string& name) {
        auto found = set.find(name);
        return found != set.end() && found->second.notFound;
    };
    std::vector<std::string> out;
    for (const std::string& name : Sfcb::contextEntries()) {
        if (!removed(name)) {
            out.push_back(name);
        }
    }
    for (const auto& e : set) {
        if (!Sfcb::isContextEntry(e.first) && !removed(e.first)) {
            out.push_back(e.first);
        }
    }
    return out;
}

// ---- Faults, holds, call log

void Core::fail(const Match& match, unsigned nth, const Status& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(Fault{match, nth, 0, status, nullptr});
}

void Core::fail(const Match& match, unsigned nth, std::function<void()> thrower) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(Fault{match, nth, 0, Status(), std::move(thrower)});
}

void Core::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::shared_ptr<Hold> Core::hold(const Match& match) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto h = std::make_shared<Hold>();
    m_holds.push_back(HoldRule{match, h, false});
    return h;
}

std::vector<Call> Core::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::size_t Core::count(Op op, const std::string& cls) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& c : m_calls) {
        if (c.op == op && matchText(cls, c.cls)) {
            ++n;
        }
    }
    return n;
}

void Core::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void Core::enter(const Call& call) {
    std::shared_ptr<Hold> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        for (auto& h : m_holds) {
            if (!h.used && h.match.matches(call)) {
                h.used = true;
                held = h.hold;
                break;
            }
        }
    }
    if (held) {
        held->arriveAndWait();
    }
    // Every fault that matches counts the call, also when another one throws on it; of those
    // due, the one added first throws. A thrower runs without the lock.
    std::function<void()> thrower;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Fault* due = nullptr;
        for (auto& f : m_faults) {
            if (f.match.matches(call)) {
                ++f.seen;
                if (!due && (f.nth == 0 || f.seen == f.nth)) {
                    due = &f;
                }
            }
        }
        if (due) {
            if (!due->thrower) {
                throw due->status;
            }
            thrower = due->thrower;
        }
    }
    if (thrower) {
        thrower();
    }
}

// ---- The broker's operations

Core::Class& Core::upcallClass(const std::string& ns, const std::string& cls) {
    if (!m_namespaces.count(ns)) {
        Sfcb::fail(Sfcb::Answer::InvalidNamespace);
    }
    auto found = m_classes.find(Key(ns, cls));
    if (found == m_classes.end()) {
        Sfcb::fail(Sfcb::Answer::ClassNotFound);
    }
    return found->second;
}

namespace {

// An instance as its class answers it: every declared property in order (as set, or CIM NULL
// of its type), except those removed, then what was set under other names; its path holds the
// declared keys.
InstanceValue instanceOf(const std::vector<Property>& declared, bool isDeclared,
                         const Core::Instance& inst) {
    InstanceValue out;
    out.path.ns = inst.ns;
    out.path.cls = inst.cls;
    if (isDeclared) {
        for (const auto& d : declared) {
            if (std::any_of(inst.removed.begin(), inst.removed.end(),
                            [&d](const std::string& r) { return sameName(r, d.name); })) {
                continue;
            }
            const Value* value = named(inst.props, d.name);
            Value v = value ? *value : Value::nullOf(codeOf(d.type));
            if (d.key) {
                out.path.keys.emplace_back(d.name, v);
            }
            out.properties.emplace_back(d.name, std::move(v));
        }
    }
    for (const auto& p : inst.props) {
        if (!isDeclared || !findProperty(declared, p.first, true)) {
            out.properties.emplace_back(p.first, p.second);
        }
    }
    return out;
}

// Whether an instance is the one the path names. Of a class that declares keys, as sfcb
// compares the normalized key strings: the path holds exactly the declared keys (names in any
// case), each with the instance's value. Of a class that declares none, a path with keys
// matches the instance whose properties of those names have those values.
bool names(bool keyed, const Path& op, const InstanceValue& inst) {
    if (op.keys.empty()) {
        return false;
    }
    const Named& against = keyed ? inst.path.keys : inst.properties;
    if (keyed && op.keys.size() != against.size()) {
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

}  // namespace

std::list<Core::Instance>::iterator Core::locate(Class& c, const Path& op) const {
    const bool keyed = c.declared && declaresKeys(c.properties);
    for (auto it = c.instances.begin(); it != c.instances.end(); ++it) {
        if (names(keyed, op, instanceOf(c.properties, c.declared, *it))) {
            return it;
        }
    }
    return c.instances.end();
}

std::vector<InstanceValue> Core::instancesOf(const Path& op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Class& c = upcallClass(op.ns, op.cls);
    auto empty = m_empty.find(Key(op.ns, op.cls));
    if (empty != m_empty.end() && empty->second > 0) {
        --empty->second;
        return {};
    }
    std::vector<InstanceValue> out;
    for (const auto& inst : c.instances) {
        out.push_back(instanceOf(c.properties, c.declared, inst));
    }
    return out;
}

std::unique_ptr<Core::Enumeration> Core::enumerateInstances(const Path& op) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, std::string()});
    std::vector<Value> elements;
    for (auto& inst : instancesOf(op)) {
        Value v;
        v.type = CimType::instance;
        v.instance = std::make_shared<InstanceValue>(std::move(inst));
        elements.push_back(std::move(v));
    }
    return std::unique_ptr<Enumeration>(
        new ListEnumeration(*this, op.ns, op.cls, std::move(elements)));
}

std::unique_ptr<Core::Enumeration> Core::enumerateInstanceNames(const Path& op) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, "enumerateInstanceNames"});
    std::vector<Value> elements;
    for (auto& inst : instancesOf(op)) {
        elements.push_back(Value::ofRef(inst.path));
    }
    return std::unique_ptr<Enumeration>(
        new ListEnumeration(*this, op.ns, op.cls, std::move(elements)));
}

InstanceValue Core::getInstance(const Path& op) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, "getInstance"});
    std::lock_guard<std::mutex> lock(m_mutex);
    Class& c = upcallClass(op.ns, op.cls);
    auto it = locate(c, op);
    if (it == c.instances.end()) {
        Sfcb::fail(Sfcb::Answer::NotFound);
    }
    return instanceOf(c.properties, c.declared, *it);
}

Path Core::createInstance(const Path& op, const InstanceValue& inst) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, "createInstance"});
    std::lock_guard<std::mutex> lock(m_mutex);
    Class& c = upcallClass(op.ns, op.cls);
    // The new instance's path: its declared keys as the instance gives them.
    Path made;
    made.ns = op.ns;
    made.cls = op.cls;
    for (const auto& d : c.properties) {
        if (d.key) {
            const Value* v = named(inst.properties, d.name);
            made.keys.emplace_back(d.name, v ? *v : Value::nullOf(CimType::string));
        }
    }
    if (locate(c, made.keys.empty() ? op : made) != c.instances.end()) {
        Sfcb::fail(Sfcb::Answer::AlreadyExists);
    }
    append(op.ns, op.cls, inst.properties);
    return made;
}

void Core::modifyInstance(const Path& op, const InstanceValue& inst) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, "modifyInstance"});
    std::lock_guard<std::mutex> lock(m_mutex);
    Class& c = upcallClass(op.ns, op.cls);
    auto it = locate(c, op);
    if (it == c.instances.end()) {
        Sfcb::fail(Sfcb::Answer::NotFound);
    }
    // The internal provider writes the instance anew: it enumerates last.
    append(op.ns, op.cls, inst.properties);
    c.instances.erase(it);
}

void Core::deleteInstance(const Path& op) {
    enter(Call{Op::EnumInstances, op.ns, op.cls, "deleteInstance"});
    std::lock_guard<std::mutex> lock(m_mutex);
    Class& c = upcallClass(op.ns, op.cls);
    auto it = locate(c, op);
    if (it == c.instances.end()) {
        Sfcb::fail(Sfcb::Answer::NotFound);
    }
    c.instances.erase(it);
}

Value Core::invokeMethod(const Path& op, const std::string& method, const Named& in, Named& out) {
    enter(Call{Op::InvokeMethod, op.ns, op.cls, method});
    Method handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        upcallClass(op.ns, op.cls);
        auto found = m_methods.find(methodKey(op.ns, op.cls, method));
        if (found == m_methods.end()) {
            Sfcb::fail(Sfcb::Answer::NoMethod);
        }
        handler = found->second;
    }
    return handler(op, in, out);
}

void Core::propertyRead(const std::string& ns, const std::string& cls, const std::string& name) {
    enter(Call{Op::GetProperty, ns, cls, name});
}

}  // namespace TarvikTestKit
