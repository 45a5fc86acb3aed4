// HostedCimom: the Cimom and a ProviderHost over it, in plain values (HostedCimom.h).
#include <tarviksmash-testkit/HostedCimom.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <tarviksmash-testkit/Cimom.h>

#include "StandInValues.h"

namespace TarvikTestKit {

namespace {

// The nested enums list their values in the order of the Cimom's.
Op opOf(HostedCimom::Op op) {
    // The cast goes by number alone, so a value added to one of the two enums must be added to the
    // other at the same place; otherwise a Match or a count would mean another operation.
    return static_cast<Op>(static_cast<int>(op));
}
HostedCimom::Op hostedOp(Op op) {
    return static_cast<HostedCimom::Op>(static_cast<int>(op));
}
Type typeOf(HostedCimom::Type type) {
    return static_cast<Type>(static_cast<int>(type));
}
HostedCimom::Type hostedType(Type type) {
    return static_cast<HostedCimom::Type>(static_cast<int>(type));
}

// Copied field by field because HostedCimom has a Match of its own, built from its nested Op; a
// field added to one Match has to be copied here or the Cimom will not see it.
TarvikTestKit::Match matchOf(const HostedCimom::Match& m) {
    TarvikTestKit::Match out;
    out.anyOp = m.anyOp;
    out.op = opOf(m.op);
    out.ns = m.ns;
    out.cls = m.cls;
    out.name = m.name;
    return out;
}

// A status with an empty message and one with no message stay different: hasMessage chooses the
// constructor, not the length of the text.
CmpiStatus statusOf(const Status& s) {
    return s.hasMessage ? CmpiStatus(static_cast<CMPIrc>(s.rc), s.message.c_str())
                        : CmpiStatus(static_cast<CMPIrc>(s.rc));
}

Named namedOf(const std::vector<std::pair<std::string, CmpiData>>& list) {
    Named out;
    for (const auto& a : list) {
        out.emplace_back(a.first, HostModel::valueOfData(a.second));
    }
    return out;
}

// The handle is the address HostedCimom::add took from the Cimom, typed void* between there and
// here. It refers to the Cimom's own instance and is not owned, so a change made through it is a
// change to that instance.
Cimom::Instance& instanceOf(void* handle) {
    if (!handle) {
        throw std::logic_error("HostedCimom::Instance: not an instance the CIMOM added");
    }
    return *static_cast<Cimom::Instance*>(handle);
}

}  // namespace

const char* HostedCimom::opName(Op op) {
    return CmpiStandIn::opName(opOf(op));
}

unsigned HostedCimom::codeOf(Type type) {
    return HostModel::codeOfType(typeOf(type));
}

// m_hold is the shared pointer Cimom::hold gave, kept without its type; hold() below stores
// nothing else there, which is what makes the casts in these three methods right.
void HostedCimom::Hold::waitArrived() {
    static_cast<TarvikTestKit::Hold*>(m_hold.get())->waitArrived();
}
bool HostedCimom::Hold::arrived() {
    return static_cast<TarvikTestKit::Hold*>(m_hold.get())->arrived();
}
void HostedCimom::Hold::release() {
    static_cast<TarvikTestKit::Hold*>(m_hold.get())->release();
}

// Writes through to the Cimom's instance at once and returns the handle, so calls can be chained;
// there is no later step that commits them.
HostedCimom::Instance& HostedCimom::Instance::set(const std::string& name, const Value& value) {
    instanceOf(m_instance).set(name, HostModel::dataOfValue(value));
    return *this;
}
HostedCimom::Instance& HostedCimom::Instance::setNull(const std::string& name) {
    instanceOf(m_instance).setNull(name);
    return *this;
}
HostedCimom::Instance& HostedCimom::Instance::setNull(const std::string& name, Type type) {
    instanceOf(m_instance).setNull(name, typeOf(type));
    return *this;
}
HostedCimom::Instance& HostedCimom::Instance::setUnchecked(const std::string& name,
                                                           const Value& value) {
    instanceOf(m_instance).setUnchecked(name, HostModel::dataOfValue(value));
    return *this;
}
HostedCimom::Instance& HostedCimom::Instance::remove(const std::string& name) {
    instanceOf(m_instance).remove(name);
    return *this;
}

struct HostedCimom::Impl {
    // The members are built in the order they are declared: cimom first, since host is made over
    // it, and host before context, which host makes. They are destroyed the other way round, so
    // the host is gone before the Cimom it calls.
    Impl() : host(cimom), context(host.newContext(&cimom.context())) {
        contexts[context] = &cimom.context();
    }
    // The Cimom context behind a CMPIContext this object made.
    CmpiContext& modelOf(void* ctx) {
        // Tests may make contexts on one thread while another looks one up, so the map is read
        // under the lock that newContext holds to add to it.
        std::lock_guard<std::mutex> lock(mutex);
        auto found = contexts.find(ctx);
        if (found == contexts.end()) {
            throw std::invalid_argument("HostedCimom::setEntry: not a context of this CIMOM");
        }
        return *found->second;
    }
    Cimom cimom;
    ProviderHost host;
    void* context;
    std::mutex mutex;
    std::map<void*, CmpiContext*> contexts;
};

HostedCimom::HostedCimom() : m_impl(new Impl) {}
HostedCimom::~HostedCimom() {}

const void* HostedCimom::broker() const {
    return m_impl->host.broker();
}
void* HostedCimom::context() {
    return m_impl->context;
}
// Two objects stand for one context: the Cimom's own, which holds the entries, and the CMPIContext
// the provider sees. The map ties the second to the first so that setEntry can take the pointer a
// test was given.
void* HostedCimom::newContext() {
    CmpiContext& model = m_impl->cimom.newContext();
    void* ctx = m_impl->host.newContext(&model);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->contexts[ctx] = &model;
    return ctx;
}
ProviderHost& HostedCimom::host() {
    return m_impl->host;
}

void HostedCimom::declare(const std::string& ns, const std::string& cls,
                          const std::vector<Property>& properties) {
    std::vector<TarvikTestKit::Property> declared;
    for (const Property& p : properties) {
        declared.push_back(TarvikTestKit::Property{p.name, typeOf(p.type), p.key});
    }
    m_impl->cimom.declare(ns, cls, declared);
}
std::vector<HostedCimom::Property> HostedCimom::declaration(const std::string& ns,
                                                            const std::string& cls) const {
    std::vector<Property> out;
    for (const auto& p : m_impl->cimom.declaration(ns, cls)) {
        out.push_back(Property{p.name, hostedType(p.type), p.key});
    }
    return out;
}
std::vector<std::pair<std::string, std::string>> HostedCimom::declaredClasses() const {
    return m_impl->cimom.declaredClasses();
}
void HostedCimom::removeClass(const std::string& ns, const std::string& cls) {
    m_impl->cimom.removeClass(ns, cls);
}
void HostedCimom::removeNamespace(const std::string& ns) {
    m_impl->cimom.removeNamespace(ns);
}

HostedCimom::Instance HostedCimom::add(const std::string& ns, const std::string& cls) {
    Instance inst;
    inst.m_instance = &m_impl->cimom.add(ns, cls);
    return inst;
}
void HostedCimom::clear(const std::string& ns, const std::string& cls) {
    m_impl->cimom.clear(ns, cls);
}
void HostedCimom::emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
    m_impl->cimom.emptyFor(ns, cls, n);
}

void HostedCimom::onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                           Method handler) {
    m_impl->cimom.onMethod(
        ns, cls, method,
        [handler](const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs& out) -> CmpiData {
            // The handler works on plain values, and its output arguments reach out after it has
            // returned. A handler that throws after filling outArgs therefore leaves the caller's
            // arguments as they were.
            Named outArgs;
            Value result;
            try {
                result = handler(HostModel::pathOfObjectPath(op),
                                 namedOf(CmpiStandIn::Access::args(in)), outArgs);
            } catch (const Status& s) {
                // The Cimom works with the binding's CmpiStatus, so a plain Status is translated
                // on its way out. Another kind of exception passes through unchanged.
                throw statusOf(s);
            }
            for (const auto& a : outArgs) {
                out.setArg(a.first.c_str(), HostModel::dataOfValue(a.second));
            }
            return HostModel::dataOfValue(result);
        });
}

void HostedCimom::setEntry(const std::string& name, const Value& value) {
    m_impl->cimom.setEntry(name, HostModel::dataOfValue(value));
}
// Sets the entry for one context; modelOf throws std::invalid_argument for a pointer that neither
// the constructor nor newContext of this object made.
void HostedCimom::setEntry(void* context, const std::string& name, const Value& value) {
    m_impl->cimom.setEntry(m_impl->modelOf(context), name, HostModel::dataOfValue(value));
}
void HostedCimom::removeEntry(const std::string& name) {
    m_impl->cimom.removeEntry(name);
}

void HostedCimom::fail(const Match& match, unsigned nth, const Status& status) {
    m_impl->cimom.fail(matchOf(match), nth, statusOf(status));
}
void HostedCimom::fail(const Match& match, unsigned nth, std::function<void()> thrower) {
    // The thrower is kept by value in the fault, so it outlives this call and whatever it refers
    // to has to do the same. A Status it throws becomes a CmpiStatus, as in onMethod.
    m_impl->cimom.fail(matchOf(match), nth, [thrower] {
        try {
            thrower();
        } catch (const Status& s) {
            throw statusOf(s);
        }
    });
}
void HostedCimom::clearFaults() {
    m_impl->cimom.clearFaults();
}

std::shared_ptr<HostedCimom::Hold> HostedCimom::hold(const Match& match) {
    auto h = std::make_shared<Hold>();
    h->m_hold = m_impl->cimom.hold(matchOf(match));
    return h;
}

// Builds a new list from the Cimom's log, so the result does not change when more calls arrive.
std::vector<HostedCimom::Call> HostedCimom::calls() const {
    std::vector<Call> out;
    for (const auto& c : m_impl->cimom.calls()) {
        out.push_back(Call{hostedOp(c.op), c.ns, c.cls, c.name});
    }
    return out;
}
std::size_t HostedCimom::count(Op op, const std::string& cls) const {
    return m_impl->cimom.count(opOf(op), cls);
}
void HostedCimom::clearCalls() {
    m_impl->cimom.clearCalls();
}

}  // namespace TarvikTestKit
