// The in-memory CIMOM of the test kit.
#include <tarviksmash-testkit/Cimom.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace TarvikTestKit {

namespace {

// A string whose text pointer is null reads as empty, because building a std::string from a null
// pointer is undefined.
std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "";
}

// An empty want is a wildcard; any other text must be equal, case included. So a filter cannot ask
// for calls whose name is empty: it gets those with a name as well.
bool matchText(const std::string& want, const std::string& have) {
    return want.empty() || want == have;
}

std::string methodKey(const std::string& ns, const std::string& cls, const std::string& m) {
    // The newline keeps the parts apart: without it, class "Fan" with method "SetX" and class
    // "FanSet" with method "X" would share one key.
    return ns + '\n' + cls + '\n' + m;
}

const char* typeName(Type type) {
    switch (type) {
        case Type::NotFound:
            return "not found";
        case Type::String:
            return "string";
        case Type::Uint16:
            return "uint16";
        case Type::Uint32:
            return "uint32";
        case Type::Sint32:
            return "sint32";
        case Type::Real64:
            return "real64";
        case Type::Instance:
            return "embedded instance";
        case Type::Ref:
            return "reference";
        case Type::Chars:
            return "chars";
        case Type::Boolean:
            return "boolean";
        case Type::Char16:
            return "char16";
        case Type::Uint8:
            return "uint8";
        case Type::Uint64:
            return "uint64";
        case Type::Sint8:
            return "sint8";
        case Type::Sint16:
            return "sint16";
        case Type::Sint64:
            return "sint64";
        case Type::Real32:
            return "real32";
    }
    // Reached only by a value that has no case above.
    return "?";
}

// The result points into the given list, so it is valid only while that list is unchanged. The
// callers hold the Cimom's mutex for as long as they use it.
const Property* findProperty(const std::vector<Property>& properties, const std::string& name) {
    for (const auto& p : properties) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// Whether two stored values are the same key value: of one type, both CIM NULL or equal.
bool sameValue(const CmpiData& a, const CmpiData& b) {
    const CmpiStandIn::DataRep& x = CmpiStandIn::Access::rep(a);
    const CmpiStandIn::DataRep& y = CmpiStandIn::Access::rep(b);
    // The type counts as well as the number: a uint16 5 and a uint32 5 are different keys.
    if (x.type != y.type || x.null != y.null) {
        return false;
    }
    if (x.null) {
        return true;
    }
    return x.str.equals(y.str) && x.uint == y.uint && x.sint == y.sint && x.real == y.real;
}

// What sfcb answers a provider's up-call for a class or namespace it does not have.
const char* const msgNoClass = "Class not found";
const char* const msgNoNamespace = "Invalid namespace";
// What sfcb answers a method call up to a class that no provider serves (its internal
// provider's answer).
const char* const msgNoMethod = "DefaultProvider does not support invokeMethod operations";

}  // namespace

// With anyOp set and every text empty, this fits any call; each field that is filled in narrows it
// further.
bool Match::matches(const Call& c) const {
    return (anyOp || op == c.op) && matchText(ns, c.ns) && matchText(cls, c.cls) &&
           matchText(name, c.name);
}

// ---- Hold

void Hold::waitArrived() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate lets this return at once when the call arrived before the wait began, and
    // keeps it waiting after a spurious wakeup.
    m_cond.wait(lock, [this] { return m_arrived; });
}

bool Hold::arrived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrived;
}

// The flag stays set, so a release that comes before the call arrives lets that call pass without
// stopping. All waiters are notified because waitArrived and the held call in enter share one
// condition variable.
void Hold::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cond.notify_all();
}

// ---- A context with entries of its own

class Cimom::ContextBackend : public CmpiStandIn::Backend {
  public:
    explicit ContextBackend(Cimom& owner) : m_owner(owner) {}

    CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char** properties) override {
        return m_owner.enumInstances(ctx, op, properties);
    }
    CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op, const char* method,
                          const CmpiArgs& in, CmpiArgs& out) override {
        // The context plays no part in a method call: the handlers belong to the owner and are the
        // same for all its contexts.
        return m_owner.invokeMethod(ctx, op, method, in, out);
    }
    CmpiData getContextEntry(const char* name) override {
        // Passes itself along so that the lookup reads this context's own entries; the other
        // operations behave the same in every context.
        return m_owner.entry(this, name ? name : "");
    }
    void onOperation(Op op, const std::string& ns, const std::string& cls,
                     const std::string& name) override {
        m_owner.onOperation(op, ns, cls, name);
    }

    std::map<std::string, CmpiData> entries;  // guarded by the owner's mutex

  private:
    Cimom& m_owner;
};

// ---- Cimom

Cimom::Cimom() : m_broker(*this) {
    // The first context must exist from the start: context(), the short setEntry and removeEntry
    // take the front element without checking that there is one.
    newContext();
    // Declaring also creates the namespace, so a fresh Cimom answers an enumeration of these
    // classes with an empty list, not with an error.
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

Cimom::~Cimom() {}

CmpiBroker& Cimom::broker() {
    return m_broker;
}

CmpiContext& Cimom::context() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contextHandles.front();
}

// The backend is made first because the handle is built on it. Contexts are recognised by the
// address of their backend, and references to the handles are given out, so both containers must
// keep their elements in place as they grow.
CmpiContext& Cimom::newContext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.emplace_back(*this);
    m_contextHandles.emplace_back(m_contexts.back());
    return m_contextHandles.back();
}

Cimom::Instance::Instance(Cimom& owner, std::string ns, std::string cls)
    : m_owner(&owner), m_ns(std::move(ns)), m_cls(std::move(cls)) {}

// Checks name and type against the declaration, then stores through put. A rejected value throws
// before anything is stored, so the instance keeps what it had.
Cimom::Instance& Cimom::Instance::set(const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
    // The class is looked up on each call, so a later declare takes effect for instances that
    // already exist. A class known only through add is not declared and accepts any name and type.
    auto found = m_owner->m_classes.find(Key(m_ns, m_cls));
    if (found != m_owner->m_classes.end() && found->second.declared) {
        const std::string where = m_ns + ":" + m_cls;
        const Property* declared = findProperty(found->second.properties, name);
        if (!declared) {
            throw std::invalid_argument("Cimom: " + where + " declares no property \"" + name +
                                        "\" (setUnchecked sets one on purpose)");
        }
        // A text (CmpiData("x")) is stored as a string, as a CIMOM stores it.
        const Type type = CmpiStandIn::Access::rep(CmpiStandIn::Access::stored(value)).type;
        // The check uses the stored form, the same one put keeps. For example, Priority of
        // Tarvik_NameSpaceConfig is declared uint16, so a uint32 value throws "is declared uint16,
        // set as uint32". A CIM NULL has a type too and is checked alike.
        if (type != declared->type) {
            throw std::invalid_argument("Cimom: " + where + "." + name + " is declared " +
                                        typeName(declared->type) + ", set as " + typeName(type) +
                                        " (setUnchecked sets a mismatch on purpose)");
        }
    }
    put(name, value);
    return *this;
}

Cimom::Instance& Cimom::Instance::setNull(const std::string& name) {
    // String is the fallback for a name without a declaration. In a declared class, set then still
    // rejects that unknown name.
    Type type = Type::String;
    {
        // The inner block releases the mutex before set is called: set locks the same
        // non-recursive mutex, and holding it here would deadlock.
        std::lock_guard<std::mutex> lock(m_owner->m_mutex);
        auto found = m_owner->m_classes.find(Key(m_ns, m_cls));
        if (found != m_owner->m_classes.end()) {
            if (const Property* declared = findProperty(found->second.properties, name)) {
                type = declared->type;
            }
        }
    }
    return set(name, CmpiStandIn::Access::null(type));
}

Cimom::Instance& Cimom::Instance::setNull(const std::string& name, Type type) {
    // Goes through set, so in a declared class the given type must be the declared one.
    return set(name, CmpiStandIn::Access::null(type));
}

// Skips the declaration check only. A name the class does not declare appears after the declared
// properties when build makes the instance, and a value of another type is handed out as it is.
Cimom::Instance& Cimom::Instance::setUnchecked(const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
    put(name, value);
    return *this;
}

// The caller must hold the owner's mutex.
void Cimom::Instance::put(const std::string& name, const CmpiData& given) {
    const CmpiData value = CmpiStandIn::Access::stored(given);
    // Setting a property undoes an earlier remove; otherwise build would go on leaving out a
    // declared property that has a value again.
    m_removed.erase(std::remove(m_removed.begin(), m_removed.end(), name), m_removed.end());
    // A known name is overwritten in place, so names stay unique and keep the order in which they
    // were first set.
    for (auto& p : m_props) {
        if (p.first == name) {
            p.second = value;
            return;
        }
    }
    m_props.emplace_back(name, value);
}

Cimom::Instance& Cimom::Instance::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
    for (auto it = m_props.begin(); it != m_props.end(); ++it) {
        if (it->first == name) {
            m_props.erase(it);
            break;
        }
    }
    // Erasing the value is not enough: build gives a declared property without a value as CIM
    // NULL. The name is remembered so that the property is missing altogether, also when it was
    // never set.
    if (std::find(m_removed.begin(), m_removed.end(), name) == m_removed.end()) {
        m_removed.push_back(name);
    }
    return *this;
}

void Cimom::declare(const std::string& ns, const std::string& cls,
                    const std::vector<Property>& properties) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces.insert(ns);
    // Instances added earlier are kept and are not checked against the new list; only the property
    // list is replaced.
    Class& c = m_classes[Key(ns, cls)];
    c.declared = true;
    c.properties = properties;
}

std::vector<Property> Cimom::declaration(const std::string& ns, const std::string& cls) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(ns, cls));
    // A class that exists only through add has no declaration and gives an empty list, like an
    // unknown class.
    if (found == m_classes.end() || !found->second.declared) {
        return {};
    }
    return found->second.properties;
}

std::vector<std::pair<std::string, std::string>> Cimom::declaredClasses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : m_classes) {
        if (c.second.declared) {
            out.push_back(c.first);
        }
    }
    return out;
}

void Cimom::removeClass(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The instances go with the class, so references that add returned for them must not be used
    // afterwards. The namespace stays, so an enumeration then reports a missing class, not a
    // missing namespace. Method handlers are kept separately and still answer.
    m_classes.erase(Key(ns, cls));
}

void Cimom::removeNamespace(const std::string& ns) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces.erase(ns);
    for (auto it = m_classes.begin(); it != m_classes.end();) {
        // erase returns the element after the removed one, so the loop moves on without touching
        // an invalid iterator.
        it = it->first.first == ns ? m_classes.erase(it) : std::next(it);
    }
}

Cimom::Instance& Cimom::add(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding is enough to make the namespace and the class exist; declare is not needed first.
    m_namespaces.insert(ns);
    auto& list = m_classes[Key(ns, cls)].instances;
    list.push_back(Instance(*this, ns, cls));
    // The caller may keep this reference while it adds more instances, so the container must not
    // move its elements when it grows.
    return list.back();
}

void Cimom::clear(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_classes.find(Key(ns, cls));
    // The class itself stays known: its enumeration becomes empty and does not fail.
    if (found != m_classes.end()) {
        found->second.instances.clear();
    }
}

void Cimom::emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces a count still running. With n = 2 the next two enumerations of the class are empty
    // and the third lists its instances; 0 ends the effect. getInstance ignores the count.
    m_empty[Key(ns, cls)] = n;
}

void Cimom::onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                     Method handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second handler for the same method replaces the first. The class need not be declared or
    // have instances.
    m_methods[methodKey(ns, cls, method)] = std::move(handler);
}

void Cimom::setEntry(const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.front().entries[name] = value;
}

void Cimom::setEntry(CmpiContext& ctx, const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_contexts) {
        // A context that does not belong to this Cimom matches none of the backends, and nothing
        // is changed.
        if (CmpiStandIn::Access::backend(ctx) == &c) {
            c.entries[name] = value;
        }
    }
}

// Kept as a missing value, which it reads as, so that the provider host knows it was removed.
void Cimom::removeEntry(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.front().entries[name] = CmpiData();
}

void Cimom::fail(const Match& match, unsigned nth, const CmpiStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count of matching calls starts at 0 when the fault is added, so earlier calls do not
    // count. An nth of 0 means every matching call, 3 only the third. The null thrower tells enter
    // to throw the status.
    m_faults.push_back(Fault{match, nth, 0, status, nullptr});
}

void Cimom::fail(const Match& match, unsigned nth, std::function<void()> thrower) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The status is used only when the given function is empty; enter then throws it in place of
    // calling the function.
    m_faults.push_back(Fault{match, nth, 0, CmpiStatus(CMPI_RC_ERR_FAILED), std::move(thrower)});
}

void Cimom::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::shared_ptr<Hold> Cimom::hold(const Match& match) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto h = std::make_shared<Hold>();
    // The rule stops one call, the first that matches. The Hold is shared, so it outlives
    // whichever of the test and the rule lets go first.
    m_holds.push_back(HoldRule{match, h, false});
    return h;
}

std::vector<Call> Cimom::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Counts calls as they came in, so those that a fault or a missing class made fail are included.
std::size_t Cimom::count(Op op, const std::string& cls) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& c : m_calls) {
        if (c.op == op && matchText(cls, c.cls)) {
            ++n;
        }
    }
    return n;
}

void Cimom::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empties only the log; the faults keep the counts they have reached.
    m_calls.clear();
}

// Operations come through here before they touch any content: the call is logged, then perhaps
// held, then perhaps made to fail. The caller must not hold m_mutex, which is locked here and must
// be free while a call is held.
void Cimom::enter(const Call& call) {
    std::shared_ptr<Hold> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before the hold, so a test can already see the call in calls() while it is
        // stopped.
        m_calls.push_back(call);
        for (auto& h : m_holds) {
            if (!h.used && h.match.matches(call)) {
                h.used = true;
                held = h.hold;
                // One call uses up at most one hold, so two equal holds stop two successive calls.
                break;
            }
        }
    }
    if (held) {
        // Waits on the Hold's own mutex with m_mutex free, so other threads can go on using the
        // CIMOM and the test can change its content meanwhile.
        std::unique_lock<std::mutex> lock(held->m_mutex);
        held->m_arrived = true;
        held->m_cond.notify_all();
        held->m_cond.wait(lock, [&] { return held->m_released; });
    }
    // Every fault that matches counts the call, also when another one throws on it; of those
    // due, the one added first throws.
    std::function<void()> thrower;
    {
        // Faults are looked up after the hold, so one added while the call was stopped still
        // applies to it.
        std::lock_guard<std::mutex> lock(m_mutex);
        const Fault* due = nullptr;
        for (auto& f : m_faults) {
            if (f.match.matches(call)) {
                ++f.seen;
                // Suppose A (nth 2) was added before B (nth 0) and both match. Call 1 throws B's,
                // as A has seen 1; call 2 throws A's, which is due and comes first; call 3 throws
                // B's again, as A has seen 3.
                if (!due && (f.nth == 0 || f.seen == f.nth)) {
                    due = &f;
                }
            }
        }
        if (due) {
            if (!due->thrower) {
                throw due->status;
            }
            // Copied so that it can run after the lock is released: it may call the Cimom itself,
            // and the fault may be gone by then.
            thrower = due->thrower;
        }
    }
    if (thrower) {
        // A function that returns without throwing lets the operation go on as usual.
        thrower();
    }
}

// The caller must hold m_mutex for as long as it uses the result. The namespace is checked first,
// so when both are unknown the answer is the one for the namespace.
const Cimom::Class& Cimom::upcallClass(const std::string& ns, const std::string& cls) const {
    if (!m_namespaces.count(ns)) {
        throw CmpiStatus(CMPI_RC_ERR_INVALID_NAMESPACE, msgNoNamespace);
    }
    auto found = m_classes.find(Key(ns, cls));
    if (found == m_classes.end()) {
        throw CmpiStatus(CMPI_RC_ERR_INVALID_CLASS, msgNoClass);
    }
    return found->second;
}

// The context and the property list are ignored: every instance comes with all its properties.
CmpiEnumeration Cimom::enumInstances(const CmpiContext&, const CmpiObjectPath& op, const char**) {
    const std::string ns = text(op.getNameSpace());
    const std::string cls = text(op.getClassName());
    enter(Call{Op::EnumInstances, ns, cls, std::string()});

    // The origin marks the enumeration and its elements as coming from this Cimom, with the
    // namespace and class they belong to.
    auto origin = std::make_shared<const CmpiStandIn::Origin>(
        CmpiStandIn::Origin{this, ns, cls, std::string()});
    std::vector<CmpiData> elements;
    // Taken only after enter, which locks the same mutex. It is held until all instances are
    // built, so a change on another thread falls wholly before or after this enumeration.
    std::lock_guard<std::mutex> lock(m_mutex);
    const Class& c = upcallClass(ns, cls);
    auto empty = m_empty.find(Key(ns, cls));
    if (empty != m_empty.end() && empty->second > 0) {
        // An unknown class has already thrown above, so a failed call does not use up one of the
        // empty answers.
        --empty->second;
        return CmpiStandIn::Access::enumeration(origin, std::move(elements));
    }
    for (const auto& inst : c.instances) {
        elements.push_back(CmpiStandIn::Access::withOrigin(
            CmpiStandIn::Access::data(build(c, inst, ns, cls)), origin));
    }
    return CmpiStandIn::Access::enumeration(origin, std::move(elements));
}

// Reads the stored instance directly, so the caller must hold m_mutex.
CmpiInstance Cimom::build(const Class& c, const Instance& inst, const std::string& ns,
                          const std::string& cls) {
    CmpiInstance ci(CmpiObjectPath(ns.c_str(), cls.c_str()));
    auto valueOf = [&inst](const std::string& name) -> const CmpiData* {
        for (const auto& p : inst.m_props) {
            if (p.first == name) {
                return &p.second;
            }
        }
        return nullptr;
    };
    // A declared class: every declared property in order, as set or CIM NULL, except those
    // removed; then whatever was set under other names on purpose.
    if (c.declared) {
        for (const auto& d : c.properties) {
            const bool removed = std::find(inst.m_removed.begin(), inst.m_removed.end(), d.name) !=
                                 inst.m_removed.end();
            if (removed) {
                continue;
            }
            const CmpiData* value = valueOf(d.name);
            // For example, a Tarvik_Config with only Namespace set has four properties in declared
            // order: InstanceID as NULL, Namespace with its value, then InteropNamespace and
            // StageNamespace as NULL.
            ci.setProperty(d.name.c_str(), value ? *value : CmpiStandIn::Access::null(d.type));
        }
    }
    for (const auto& p : inst.m_props) {
        // For an undeclared class this loop adds everything, in the order first set. Removed names
        // need no check here, as remove took them out of m_props.
        if (!c.declared || !findProperty(c.properties, p.first)) {
            ci.setProperty(p.first.c_str(), p.second);
        }
    }
    return ci;
}

CmpiInstance Cimom::getInstance(const CmpiContext&, const CmpiObjectPath& op, const char**) {
    const std::string ns = text(op.getNameSpace());
    const std::string cls = text(op.getClassName());
    enter(Call{Op::GetInstance, ns, cls, std::string()});

    const std::vector<std::pair<std::string, CmpiData>> keys = CmpiStandIn::Access::keys(op);
    std::lock_guard<std::mutex> lock(m_mutex);
    const Class& c = upcallClass(ns, cls);
    // The first instance whose properties equal every key of the path; sfcb's internal
    // provider answers a path that names none with CMPI_RC_ERR_NOT_FOUND and no message.
    for (const auto& inst : c.instances) {
        // A path without keys names no instance, so it ends in the not-found status and does not
        // match the first one.
        bool same = !keys.empty();
        for (const auto& k : keys) {
            const CmpiData* have = nullptr;
            for (const auto& p : inst.m_props) {
                if (p.first == k.first) {
                    have = &p.second;
                }
            }
            // Only values that were set are compared. A declared key that was never set matches
            // nothing, not even a CIM NULL key, although build shows it as NULL.
            same = same && have && sameValue(*have, k.second);
        }
        if (same) {
            auto origin = std::make_shared<const CmpiStandIn::Origin>(
                CmpiStandIn::Origin{this, ns, cls, std::string()});
            return CmpiStandIn::Access::withOrigin(build(c, inst, ns, cls), origin);
        }
    }
    throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND);
}

CmpiData Cimom::invokeMethod(const CmpiContext&, const CmpiObjectPath& op, const char* method,
                             const CmpiArgs& in, CmpiArgs& out) {
    const std::string ns = text(op.getNameSpace());
    const std::string cls = text(op.getClassName());
    const std::string name = method ? method : "";
    enter(Call{Op::InvokeMethod, ns, cls, name});
    Method handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_methods.find(methodKey(ns, cls, name));
        // Only the handler table decides here; an unknown namespace or class gets the same answer
        // as a method without a handler.
        if (found == m_methods.end()) {
            throw CmpiStatus(CMPI_RC_ERR_FAILED, msgNoMethod);
        }
        // The handler is copied and runs without the lock, so it can add instances or call the
        // Cimom in other ways without a deadlock. What it throws goes to the caller unchanged.
        handler = found->second;
    }
    auto origin =
        std::make_shared<const CmpiStandIn::Origin>(CmpiStandIn::Origin{this, ns, cls, name});
    return CmpiStandIn::Access::withOrigin(handler(op, in, out), origin);
}

// A lookup without a context of its own is answered from the first one, the context that context()
// returns.
CmpiData Cimom::getContextEntry(const char* name) {
    ContextBackend* first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = &m_contexts.front();
    }
    return entry(first, name ? name : "");
}

// A null context, or one of another Cimom, falls back to the first. The lookup then goes through
// entry, so it is logged and can be held or made to fail.
CmpiData Cimom::entryOf(CmpiContext* ctx, const std::string& name) {
    ContextBackend* backend;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        backend = &m_contexts.front();
        if (ctx) {
            for (auto& c : m_contexts) {
                if (CmpiStandIn::Access::backend(*ctx) == &c) {
                    backend = &c;
                }
            }
        }
    }
    return entry(backend, name);
}

// Gives a copy of all entries without logging a call or applying faults. number is the position of
// the context counted from 1: 1 for the first, 2 for the first one newContext adds after
// construction. A null or foreign context gives the first one and 1.
std::map<std::string, CmpiData> Cimom::entriesOf(CmpiContext* ctx, unsigned& number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    number = 1;
    const ContextBackend* backend = &m_contexts.front();
    unsigned n = 1;
    for (auto& c : m_contexts) {
        if (ctx && CmpiStandIn::Access::backend(*ctx) == &c) {
            backend = &c;
            number = n;
        }
        ++n;
    }
    return backend->entries;
}

CmpiData Cimom::entry(ContextBackend* ctx, const std::string& name) {
    // Namespace and class are empty, so a hold or fault that names either of them does not fit a
    // context lookup.
    enter(Call{Op::GetContextEntry, std::string(), std::string(), name});
    auto origin = std::make_shared<const CmpiStandIn::Origin>(
        CmpiStandIn::Origin{this, std::string(), std::string(), name});
    // Stays as constructed when the name has no entry, which is the same value removeEntry stores.
    CmpiData value;
    {
        // Read after enter, so an entry set while the call was held is the one returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = ctx->entries.find(name);
        if (found != ctx->entries.end()) {
            value = found->second;
        }
    }
    return CmpiStandIn::Access::withOrigin(value, origin);
}

void Cimom::onOperation(Op op, const std::string& ns, const std::string& cls,
                        const std::string& name) {
    // Operations reported from outside are treated like the Cimom's own: this may block on a hold
    // or throw a fault into the code that reported them.
    enter(Call{op, ns, cls, name});
}

}  // namespace TarvikTestKit
