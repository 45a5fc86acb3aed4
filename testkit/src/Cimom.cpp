// The in-memory CIMOM in the binding's types (Cimom.h): the plain-value core beneath, reached
// through the provider host's C broker.
#include <tarviksmash-testkit/Cimom.h>

#include <list>
#include <stdexcept>

#include <cmpi/CmpiBaseMI.h>
#include <cmpi/CmpiProviderBase.h>

#include "Core.h"
#include "Host.h"

namespace TarvikTestKit {

// ---- Conversions. The binding keeps the CMPI structures of its classes protected; the helpers
// below reach them as the binding lets a derived class do.

namespace {

struct DataAccess : CmpiData {
    explicit DataAccess(CMPIData& d) : CmpiData(d) {}
    static const CMPIData& raw(const CmpiData& d) { return d.*(&DataAccess::_data); }
};

struct ArgsAccess : CmpiArgs {
    explicit ArgsAccess(CMPIArgs* a) : CmpiArgs(a) {}
    static CMPIArgs* raw(const CmpiArgs& a) { return (a.*(&ArgsAccess::getEnc))(); }
};

struct InstanceAccess : CmpiInstance {
    static CMPIInstance* raw(const CmpiInstance& i) { return (i.*(&InstanceAccess::getEnc))(); }
};

Core::Instance& instanceOf(void* handle) {
    return *static_cast<Core::Instance*>(handle);
}

}  // namespace

namespace Convert {

CmpiData dataOf(CMPIData d) {
    return DataAccess(d);
}

// A string whose CMPIString is missing (CmpiData(CmpiString())) is a string whose text is NULL,
// what sfcb gives as "CMPIPrincipal" without authentication.
Value valueOf(const CmpiData& d) {
    const CMPIData& raw = DataAccess::raw(d);
    if (raw.type == CMPI_string && raw.state == CMPI_goodValue && !raw.value.string) {
        Value v = Value::ofString("");
        v.nullText = true;
        return v;
    }
    return ProviderHost::valueOf(&raw);
}

Value valueOf(const CmpiObjectPath& op) {
    CMPIData d;
    d.type = CMPI_ref;
    d.state = op.getEnc() ? CMPI_goodValue : CMPI_nullValue;
    d.value.ref = op.getEnc();
    return ProviderHost::valueOf(&d);
}

Path pathOf(const CmpiObjectPath& op) {
    Value v = valueOf(op);
    return v.ref ? *v.ref : Path();
}

Named namedOf(const CmpiArgs& args) {
    Named named;
    CMPIArgs* raw = ArgsAccess::raw(args);
    if (!raw) {
        return named;
    }
    const unsigned n = CMGetArgCount(raw, nullptr);
    for (unsigned i = 0; i < n; ++i) {
        CMPIString* name = nullptr;
        CMPIData d = CMGetArgAt(raw, i, &name, nullptr);
        named.emplace_back(name && name->hdl ? static_cast<const char*>(name->hdl) : "",
                           ProviderHost::valueOf(&d));
    }
    return named;
}

Status statusOf(CmpiStatus st) {
    Status s;
    s.rc = static_cast<int>(st.rc());
    const char* msg = st.msg();
    s.hasMessage = msg != nullptr;
    s.message = msg ? msg : "";
    return s;
}

CmpiStatus cmpiStatusOf(const Status& s) {
    return s.hasMessage ? CmpiStatus(static_cast<CMPIrc>(s.rc), s.message.c_str())
                        : CmpiStatus(static_cast<CMPIrc>(s.rc));
}

CMPIData rawOf(const CMPIBroker* b, const Value& v) {
    CMPIData d;
    ProviderHost::dataOf(b, v, &d);
    return d;
}

CmpiArgs argsOf(const CMPIBroker* b, const Named& named) {
    CMPIArgs* raw = CMNewArgs(b, nullptr);
    for (const auto& a : named) {
        CMPIData d = rawOf(b, a.second);
        CMAddArg(raw, a.first.c_str(), d.state == CMPI_goodValue ? &d.value : nullptr, d.type);
    }
    return ArgsAccess(raw);
}

}  // namespace Convert

CmpiData nullOf(Type type, unsigned long long carried) {
    CMPIData d;
    d.type = static_cast<CMPIType>(codeOf(type));
    d.state = CMPI_nullValue;
    d.value.uint64 = carried;
    return Convert::dataOf(d);
}

Type typeOf(const CmpiData& data) {
    const Value v = Convert::valueOf(data);
    return v.notFound ? Type::NotFound : typeOfCode(v.type);
}

CmpiData instanceData(const CmpiInstance& inst) {
    CMPIData d;
    d.type = CMPI_instance;
    d.state = CMPI_goodValue;
    d.value.inst = InstanceAccess::raw(inst);
    return Convert::dataOf(d);
}

// ---- Cimom

namespace {

// Points the binding's own broker at b, as the binding does when it sets up a provider.
void useBroker(const CmpiBroker& b, const CmpiContext& ctx) {
    CmpiProviderBase base;
    CmpiBaseMI mi(b, ctx);
    mi.setProviderBase(&base);
}

struct Live {
    std::mutex mutex;
    std::list<std::pair<Cimom*, std::pair<CmpiBroker*, CmpiContext*>>> cimoms;
};
Live& live() {
    static Live l;
    return l;
}

}  // namespace

Cimom::Cimom()
    : m_core(new Core),
      m_host(new ProviderHost(*this)),
      m_broker(const_cast<CMPIBroker*>(m_host->broker())),
      m_context(m_host->newContext(0u)) {
    std::lock_guard<std::mutex> lock(live().mutex);
    live().cimoms.emplace_back(this, std::make_pair(&m_broker, &m_context));
    useBroker(m_broker, m_context);
}

Cimom::~Cimom() {
    std::lock_guard<std::mutex> lock(live().mutex);
    auto& cimoms = live().cimoms;
    for (auto it = cimoms.begin(); it != cimoms.end(); ++it) {
        if (it->first == this) {
            cimoms.erase(it);
            break;
        }
    }
    if (!cimoms.empty()) {
        useBroker(*cimoms.back().second.first, *cimoms.back().second.second);
    }
}

Core& Cimom::core() {
    return *m_core;
}

CmpiBroker& Cimom::broker() {
    return m_broker;
}

CmpiContext& Cimom::context() {
    return m_context;
}

CmpiContext& Cimom::newContext() {
    const unsigned id = m_core->newContext();
    CMPIContext* made = m_host->newContext(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.emplace_back(made);
    return m_contexts.back();
}

void Cimom::declare(const std::string& ns, const std::string& cls,
                    const std::vector<Property>& properties) {
    m_core->declare(ns, cls, properties);
}
std::vector<Property> Cimom::declaration(const std::string& ns, const std::string& cls) const {
    return m_core->declaration(ns, cls);
}
std::vector<std::pair<std::string, std::string>> Cimom::declaredClasses() const {
    return m_core->declaredClasses();
}
void Cimom::removeClass(const std::string& ns, const std::string& cls) {
    m_core->removeClass(ns, cls);
}
void Cimom::removeNamespace(const std::string& ns) {
    m_core->removeNamespace(ns);
}

Cimom::Instance& Cimom::Instance::set(const std::string& name, const CmpiData& value) {
    m_core->set(&instanceOf(m_instance), name, Convert::valueOf(value), true);
    return *this;
}
Cimom::Instance& Cimom::Instance::setNull(const std::string& name) {
    return setNull(name, m_core->declaredType(&instanceOf(m_instance), name));
}
Cimom::Instance& Cimom::Instance::setNull(const std::string& name, Type type) {
    m_core->set(&instanceOf(m_instance), name, Value::nullOf(codeOf(type)), true);
    return *this;
}
Cimom::Instance& Cimom::Instance::setUnchecked(const std::string& name, const CmpiData& value) {
    m_core->set(&instanceOf(m_instance), name, Convert::valueOf(value), false);
    return *this;
}
Cimom::Instance& Cimom::Instance::remove(const std::string& name) {
    m_core->remove(&instanceOf(m_instance), name);
    return *this;
}

Cimom::Instance& Cimom::add(const std::string& ns, const std::string& cls) {
    Core::Instance* added = m_core->add(ns, cls);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_instances.push_back(Instance(*m_core, added));
    return m_instances.back();
}
void Cimom::clear(const std::string& ns, const std::string& cls) {
    m_core->clear(ns, cls);
}
void Cimom::emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
    m_core->emptyFor(ns, cls, n);
}

void Cimom::onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                     Method handler) {
    const CMPIBroker* b = m_broker.getEnc();
    m_core->onMethod(ns, cls, method,
                     [b, handler](const Path& op, const Named& in, Named& out) -> Value {
                         CMPIData path = Convert::rawOf(b, Value::ofRef(op));
                         CmpiObjectPath cop(path.value.ref);
                         const CmpiArgs cin = Convert::argsOf(b, in);
                         CmpiArgs cout = Convert::argsOf(b, Named());
                         try {
                             CmpiData answer = handler(cop, cin, cout);
                             out = Convert::namedOf(cout);
                             return Convert::valueOf(answer);
                         } catch (CmpiStatus& st) {
                             throw Convert::statusOf(st);
                         }
                     });
}

void Cimom::setEntry(const std::string& name, const CmpiData& value) {
    m_core->setEntry(0, name, Convert::valueOf(value));
}
void Cimom::setEntry(CmpiContext& ctx, const std::string& name, const CmpiData& value) {
    const Core* owner = nullptr;
    unsigned id = 0;
    if (!Hosted::cimomContextOf(ctx.getEnc(), owner, id) || owner != m_core.get()) {
        throw std::invalid_argument("Cimom::setEntry: not a context of this CIMOM");
    }
    m_core->setEntry(id, name, Convert::valueOf(value));
}
void Cimom::removeEntry(const std::string& name) {
    m_core->removeEntry(0, name);
}

void Cimom::fail(const Match& match, unsigned nth, const CmpiStatus& status) {
    m_core->fail(match, nth, Convert::statusOf(status));
}
void Cimom::fail(const Match& match, unsigned nth, std::function<void()> thrower) {
    m_core->fail(match, nth, [thrower] {
        try {
            thrower();
        } catch (CmpiStatus& st) {
            throw Convert::statusOf(st);
        }
    });
}
void Cimom::clearFaults() {
    m_core->clearFaults();
}

std::shared_ptr<Hold> Cimom::hold(const Match& match) {
    return m_core->hold(match);
}

std::vector<Call> Cimom::calls() const {
    return m_core->calls();
}
std::size_t Cimom::count(Op op, const std::string& cls) const {
    return m_core->count(op, cls);
}
void Cimom::clearCalls() {
    m_core->clearCalls();
}

}  // namespace TarvikTestKit
