// The stand-in CMPI C++ binding. Values are shared, immutable representations; conversions
// and reads of values that came from a backend are reported to it first, so a test can make
// any of them fail.
#include <cmpi/CmpiStandIn.h>

#include <cstring>

using CmpiStandIn::Access;
using CmpiStandIn::DataRep;
using CmpiStandIn::Origin;
using CmpiStandIn::Type;

namespace {

std::shared_ptr<const DataRep> makeRep(DataRep rep) {
    return std::make_shared<const DataRep>(std::move(rep));
}

const DataRep& notFoundRep() {
    static const DataRep rep;
    return rep;
}

void report(const std::shared_ptr<const Origin>& origin, CmpiStandIn::Op op,
            const std::string& name) {
    if (origin && origin->backend) {
        origin->backend->onOperation(op, origin->ns, origin->cls, name);
    }
}

// Reports a conversion to the backend, then checks the type.
const DataRep& convertible(const std::shared_ptr<const DataRep>& rep, Type type) {
    const DataRep& r = rep ? *rep : notFoundRep();
    if (r.origin) {
        report(r.origin, CmpiStandIn::Op::Convert, r.origin->name);
    }
    if (r.type != type) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    return r;
}

const char* nullable(const std::string* s) {
    return s ? s->c_str() : nullptr;
}

}  // namespace

// ---- CmpiStatus

CmpiStatus::CmpiStatus(CMPIrc rc) : m_rc(rc), m_hasMsg(false) {}
CmpiStatus::CmpiStatus(CMPIrc rc, const char* msg)
    : m_rc(rc), m_hasMsg(msg != nullptr), m_msg(msg ? msg : "") {}
CMPIrc CmpiStatus::rc() const {
    return m_rc;
}
const char* CmpiStatus::msg() {
    return m_hasMsg ? m_msg.c_str() : nullptr;
}

// ---- CmpiString

CmpiString::CmpiString() {}
CmpiString::CmpiString(const char* s) {
    if (s) {
        m_text = std::make_shared<const std::string>(s);
    }
}
const char* CmpiString::charPtr() const {
    return nullable(m_text.get());
}
int CmpiString::equals(const char* s) const {
    if (!m_text || !s) {
        return !m_text && !s;
    }
    return *m_text == s;
}

// ---- CmpiData

CmpiData::CmpiData() {}
CmpiData::CmpiData(CMPIUint16 v) {
    DataRep r;
    r.type = Type::Uint16;
    r.uint = v;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(CMPIUint32 v) {
    DataRep r;
    r.type = Type::Uint32;
    r.uint = v;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(CMPISint32 v) {
    DataRep r;
    r.type = Type::Sint32;
    r.sint = v;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(CMPIReal64 v) {
    DataRep r;
    r.type = Type::Real64;
    r.real = v;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(const char* s) : CmpiData(CmpiString(s)) {}
CmpiData::CmpiData(const CmpiString& s) {
    DataRep r;
    r.type = Type::String;
    r.null = s.charPtr() == nullptr;
    r.str = s;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(const CmpiInstance& inst) {
    DataRep r;
    r.type = Type::Instance;
    r.inst = Access::withOrigin(inst, nullptr).m_rep;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(const CmpiObjectPath& op) {
    DataRep r;
    r.type = Type::Ref;
    r.ref = std::make_shared<const CmpiStandIn::PathRep>(*op.m_rep);
    m_rep = makeRep(std::move(r));
}

int CmpiData::isNullValue() const {
    return m_rep && m_rep->null;
}
int CmpiData::isNotFound() const {
    return !m_rep || m_rep->type == Type::NotFound;
}

CmpiData::operator CmpiString() const {
    return convertible(m_rep, Type::String).str;
}
CmpiData::operator const char*() const {
    return convertible(m_rep, Type::String).str.charPtr();
}
CmpiData::operator CMPIUint16() const {
    // As in the real binding, only the type is checked: a CIM NULL gives whatever value its
    // storage holds, so callers must test isNullValue() first.
    const DataRep& r = convertible(m_rep, Type::Uint16);
    return static_cast<CMPIUint16>(r.uint);
}
CmpiData::operator CmpiInstance() const {
    const DataRep& r = convertible(m_rep, Type::Instance);
    if (!r.inst) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    CmpiInstance inst(CmpiObjectPath(nullptr, nullptr));
    inst.m_rep = std::make_shared<CmpiStandIn::InstanceRep>(*r.inst);
    return inst;
}
CmpiData::operator CmpiObjectPath() const {
    const DataRep& r = convertible(m_rep, Type::Ref);
    if (!r.ref) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    CmpiObjectPath op(nullptr, nullptr);
    op.m_rep = std::make_shared<CmpiStandIn::PathRep>(*r.ref);
    return op;
}

// ---- CmpiObjectPath

CmpiObjectPath::CmpiObjectPath(const char* ns, const char* cls)
    : m_rep(std::make_shared<CmpiStandIn::PathRep>()) {
    m_rep->ns = CmpiString(ns);
    m_rep->cls = CmpiString(cls);
}
CmpiString CmpiObjectPath::getNameSpace() const {
    return m_rep->ns;
}
CmpiString CmpiObjectPath::getClassName() const {
    return m_rep->cls;
}
CmpiString CmpiObjectPath::getHostname() const {
    return m_rep->host;
}
void CmpiObjectPath::setKey(const char* name, const CmpiData data) {
    std::string key(name ? name : "");
    for (auto& k : m_rep->keys) {
        if (k.first == key) {
            k.second = data;
            return;
        }
    }
    m_rep->keys.emplace_back(key, data);
}
unsigned int CmpiObjectPath::getKeyCount() const {
    return static_cast<unsigned int>(m_rep->keys.size());
}
CmpiData CmpiObjectPath::getKey(const char* name) const {
    for (const auto& k : m_rep->keys) {
        if (name && k.first == name) {
            return k.second;
        }
    }
    return CmpiData();
}
CmpiData CmpiObjectPath::getKey(int index, CmpiString* name) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_rep->keys.size()) {
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND);
    }
    const auto& k = m_rep->keys[static_cast<std::size_t>(index)];
    if (name) {
        *name = CmpiString(k.first.c_str());
    }
    return k.second;
}

// ---- CmpiInstance

CmpiInstance::CmpiInstance(const CmpiObjectPath& op)
    : m_rep(std::make_shared<CmpiStandIn::InstanceRep>()) {
    m_rep->path = std::make_shared<const CmpiStandIn::PathRep>(*op.m_rep);
}
CmpiData CmpiInstance::getProperty(const char* name) const {
    std::string prop(name ? name : "");
    report(m_rep->origin, CmpiStandIn::Op::GetProperty, prop);
    for (const auto& p : m_rep->props) {
        if (p.first == prop) {
            return p.second;
        }
    }
    if (m_rep->origin) {
        auto origin = std::make_shared<const Origin>(
            Origin{m_rep->origin->backend, m_rep->origin->ns, m_rep->origin->cls, prop});
        return Access::withOrigin(CmpiData(), origin);
    }
    return CmpiData();
}
void CmpiInstance::setProperty(const char* name, const CmpiData data) {
    std::string prop(name ? name : "");
    for (auto& p : m_rep->props) {
        if (p.first == prop) {
            p.second = data;
            return;
        }
    }
    m_rep->props.emplace_back(prop, data);
}
unsigned int CmpiInstance::getPropertyCount() const {
    return static_cast<unsigned int>(m_rep->props.size());
}
CmpiObjectPath CmpiInstance::getObjectPath() const {
    CmpiObjectPath op(nullptr, nullptr);
    *op.m_rep = *m_rep->path;
    return op;
}

// ---- CmpiEnumeration

int CmpiEnumeration::hasNext() {
    report(m_rep->origin, CmpiStandIn::Op::HasNext, std::string());
    return m_rep->next < m_rep->elements.size();
}
CmpiData CmpiEnumeration::getNext() {
    report(m_rep->origin, CmpiStandIn::Op::GetNext, std::string());
    if (m_rep->next >= m_rep->elements.size()) {
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "no more elements");
    }
    return m_rep->elements[m_rep->next++];
}

// ---- CmpiArgs

CmpiArgs::CmpiArgs() : m_rep(std::make_shared<CmpiStandIn::ArgsRep>()) {}
void CmpiArgs::setArg(const char* name, const CmpiData& data) {
    std::string arg(name ? name : "");
    for (auto& a : m_rep->args) {
        if (a.first == arg) {
            a.second = data;
            return;
        }
    }
    m_rep->args.emplace_back(arg, data);
}
unsigned int CmpiArgs::getArgCount() const {
    return static_cast<unsigned int>(m_rep->args.size());
}
CmpiData CmpiArgs::getArg(const char* name) const {
    for (const auto& a : m_rep->args) {
        if (name && a.first == name) {
            return a.second;
        }
    }
    return CmpiData();
}

// ---- CmpiContext and CmpiBroker

CmpiContext::CmpiContext(CmpiStandIn::Backend& backend) : m_backend(&backend) {}
CmpiData CmpiContext::getEntry(const char* name) const {
    return m_backend->getContextEntry(name ? name : "");
}

CmpiBroker::CmpiBroker(CmpiStandIn::Backend& backend) : m_backend(&backend) {}
CmpiEnumeration CmpiBroker::enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                          const char** properties) {
    return m_backend->enumInstances(ctx, op, properties);
}
CmpiData CmpiBroker::invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char* method, const CmpiArgs& in, CmpiArgs& out) {
    return m_backend->invokeMethod(ctx, op, method ? method : "", in, out);
}

// ---- CmpiStandIn

namespace CmpiStandIn {

const char* opName(Op op) {
    switch (op) {
        case Op::EnumInstances:
            return "enumInstances";
        case Op::HasNext:
            return "hasNext";
        case Op::GetNext:
            return "getNext";
        case Op::GetProperty:
            return "getProperty";
        case Op::Convert:
            return "convert";
        case Op::InvokeMethod:
            return "invokeMethod";
        case Op::GetContextEntry:
            return "getEntry";
    }
    return "?";
}

Backend::~Backend() {}

const DataRep& Access::rep(const CmpiData& d) {
    return d.m_rep ? *d.m_rep : notFoundRep();
}

CmpiData Access::make(DataRep rep) {
    CmpiData d;
    d.m_rep = makeRep(std::move(rep));
    return d;
}

CmpiData Access::null(Type type) {
    DataRep r;
    r.type = type;
    r.null = true;
    return make(std::move(r));
}

CmpiData Access::withOrigin(const CmpiData& d, std::shared_ptr<const Origin> origin) {
    DataRep r = rep(d);
    if (r.type == Type::Instance && r.inst) {
        CmpiInstance inst(CmpiObjectPath(nullptr, nullptr));
        inst.m_rep = std::make_shared<InstanceRep>(*r.inst);
        r.inst = withOrigin(inst, origin).m_rep;
    }
    r.origin = std::move(origin);
    return make(std::move(r));
}

CmpiInstance Access::withOrigin(const CmpiInstance& inst, std::shared_ptr<const Origin> origin) {
    CmpiInstance copy(CmpiObjectPath(nullptr, nullptr));
    copy.m_rep = std::make_shared<InstanceRep>(*inst.m_rep);
    copy.m_rep->origin = origin;
    if (origin) {
        for (auto& p : copy.m_rep->props) {
            auto propOrigin = std::make_shared<const Origin>(
                Origin{origin->backend, origin->ns, origin->cls, p.first});
            p.second = withOrigin(p.second, propOrigin);
        }
    }
    return copy;
}

CmpiEnumeration Access::enumeration(std::shared_ptr<const Origin> origin,
                                    std::vector<CmpiData> elements) {
    CmpiEnumeration e;
    e.m_rep = std::make_shared<EnumerationRep>();
    e.m_rep->origin = std::move(origin);
    e.m_rep->elements = std::move(elements);
    return e;
}

std::vector<std::pair<std::string, CmpiData>> Access::properties(const CmpiInstance& inst) {
    return inst.m_rep->props;
}
std::vector<std::pair<std::string, CmpiData>> Access::args(const CmpiArgs& args) {
    return args.m_rep->args;
}
std::vector<std::pair<std::string, CmpiData>> Access::keys(const CmpiObjectPath& op) {
    return op.m_rep->keys;
}
Backend* Access::backend(const CmpiContext& ctx) {
    return ctx.m_backend;
}
Backend* Access::backend(const CmpiBroker& broker) {
    return broker.m_backend;
}

}  // namespace CmpiStandIn
