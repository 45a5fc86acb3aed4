// The stand-in CMPI C++ binding. Values are shared, immutable representations; conversions
// and reads of values that came from a backend are reported to it first, so a test can make
// any of them fail.
#include <cmpi/CmpiStandIn.h>

#include <cstring>
#include <strings.h>

using CmpiStandIn::Access;
using CmpiStandIn::DataRep;
using CmpiStandIn::Origin;
using CmpiStandIn::Type;

namespace {

// Freezes a finished representation behind a pointer to const, so copies of a CmpiData can share
// it without one copy changing the value seen by another. Build the DataRep completely before
// passing it in.
std::shared_ptr<const DataRep> makeRep(DataRep rep) {
    return std::make_shared<const DataRep>(std::move(rep));
}

// A default CmpiData: a CIM NULL without a type.
const DataRep& untypedNullRep() {
    // Built on first use and kept for the whole run. It lets code that needs a DataRep reference
    // treat a CmpiData with an empty m_rep like any other value.
    static const DataRep rep = [] {
        DataRep r;
        r.null = true;
        return r;
    }();
    return rep;
}

// Does nothing for values made by a provider, which have no origin. Otherwise the backend may
// block or throw here, and what it throws goes straight to the caller, so call this before
// changing any state.
void report(const std::shared_ptr<const Origin>& origin, CmpiStandIn::Op op,
            const std::string& name) {
    if (origin && origin->backend) {
        origin->backend->onOperation(op, origin->ns, origin->cls, name);
    }
}

// Reports a conversion to the backend, then checks the type: one of two, as some of the
// published conversions accept two types.
const DataRep& convertible(const std::shared_ptr<const DataRep>& rep, Type type,
                           Type alsoType = Type::NotFound) {
    // The reference returned below points into the caller's representation or the static untyped
    // NULL, so it must not be kept longer than the CmpiData it came from.
    const DataRep& r = rep ? *rep : untypedNullRep();
    if (r.origin) {
        // Reporting precedes the type check, so the backend also sees conversions that are about
        // to fail with a type mismatch, including those of not-found data that carries an origin.
        report(r.origin, CmpiStandIn::Op::Convert, r.origin->name);
    }
    // The separate NotFound test is needed because alsoType defaults to NotFound. Without it,
    // converting an untyped value to CMPIUint32 would match alsoType and pass. The null flag is
    // deliberately not looked at.
    if (r.type == Type::NotFound || (r.type != type && r.type != alsoType)) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    return r;
}

const char* nullable(const std::string* s) {
    return s ? s->c_str() : nullptr;
}

// All unsigned kinds, boolean and char16 included, share the widest storage, and only the type
// tells them apart. The conversions cast back after checking that type, so a value stored from a
// narrower type returns unchanged.
std::shared_ptr<const DataRep> unsignedRep(Type type, unsigned long long v) {
    DataRep r;
    r.type = type;
    r.uint = v;
    return makeRep(std::move(r));
}

// Widening keeps the sign: a CMPISint8 of -5 is held as the long long -5 with Type::Sint8 and
// casts back to -5.
std::shared_ptr<const DataRep> signedRep(Type type, long long v) {
    DataRep r;
    r.type = type;
    r.sint = v;
    return makeRep(std::move(r));
}

// A CMPIReal32 widens to double exactly, so casting it back to float yields the same number.
std::shared_ptr<const DataRep> realRep(Type type, double v) {
    DataRep r;
    r.type = type;
    r.real = v;
    return makeRep(std::move(r));
}

bool sameText(const char* a, const char* b, bool ignoreCase) {
    // Null is settled first, as the C comparison functions must not receive a null pointer. Two
    // nulls are equal, while null against an empty text is not.
    if (!a || !b) {
        return !a && !b;
    }
    return (ignoreCase ? strcasecmp(a, b) : std::strcmp(a, b)) == 0;
}

}  // namespace

// ---- CmpiStatus

CmpiStatus::CmpiStatus(CMPIrc rc) : m_rc(rc), m_hasMsg(false) {}
// The flag keeps a null message apart from an empty one: both leave m_msg empty, but msg() returns
// null only for the first. The substitution by "" is needed because a std::string cannot be built
// from a null pointer.
CmpiStatus::CmpiStatus(CMPIrc rc, const char* msg)
    : m_rc(rc), m_hasMsg(msg != nullptr), m_msg(msg ? msg : "") {}
CMPIrc CmpiStatus::rc() const {
    return m_rc;
}
const char* CmpiStatus::msg() {
    // The pointer belongs to this status, so copy the text if it must outlive the status object.
    return m_hasMsg ? m_msg.c_str() : nullptr;
}

// ---- CmpiString

CmpiString::CmpiString() {}
CmpiString::CmpiString(const char* s) {
    // An empty text still gets a string object, so charPtr() gives "" for it and null only when s
    // was null.
    if (s) {
        m_text = std::make_shared<const std::string>(s);
    }
}
// The text is shared between copies of a CmpiString, so the pointer stays valid as long as one of
// them still holds it.
const char* CmpiString::charPtr() const {
    return nullable(m_text.get());
}
CmpiBoolean CmpiString::equals(const char* s) const {
    return sameText(charPtr(), s, false);
}
CmpiBoolean CmpiString::equals(const CmpiString& s) const {
    return sameText(charPtr(), s.charPtr(), false);
}
CmpiBoolean CmpiString::equalsIgnoreCase(const char* s) const {
    return sameText(charPtr(), s, true);
}
CmpiBoolean CmpiString::equalsIgnoreCase(const CmpiString& s) const {
    return sameText(charPtr(), s.charPtr(), true);
}

// ---- CmpiData

CmpiData::CmpiData() {}
// Each width records its own type and the conversions do not widen: a value made from a CMPISint32
// throws when read as CMPISint64.
CmpiData::CmpiData(CMPISint8 v) : m_rep(signedRep(Type::Sint8, v)) {}
CmpiData::CmpiData(CMPISint16 v) : m_rep(signedRep(Type::Sint16, v)) {}
CmpiData::CmpiData(CMPISint32 v) : m_rep(signedRep(Type::Sint32, v)) {}
CmpiData::CmpiData(CMPISint64 v) : m_rep(signedRep(Type::Sint64, v)) {}
CmpiData::CmpiData(CMPIUint8 v) : m_rep(unsignedRep(Type::Uint8, v)) {}
CmpiData::CmpiData(CMPIUint16 v) : m_rep(unsignedRep(Type::Uint16, v)) {}
CmpiData::CmpiData(CMPIUint32 v) : m_rep(unsignedRep(Type::Uint32, v)) {}
CmpiData::CmpiData(CMPIUint64 v) : m_rep(unsignedRep(Type::Uint64, v)) {}
CmpiData::CmpiData(CMPIReal32 v) : m_rep(realRep(Type::Real32, v)) {}
CmpiData::CmpiData(CMPIReal64 v) : m_rep(realRep(Type::Real64, v)) {}
CmpiData::CmpiData(const char* s) {
    // As in the published binding, a null text is a good value of type chars; the CIMOM
    // stores it as a CIM NULL string.
    DataRep r;
    r.type = Type::Chars;
    // The text is copied, so the caller's buffer may change or go away afterwards.
    r.str = CmpiString(s);
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(const CmpiString& s) {
    // A good value even for a CIM NULL string, as in the published binding; the CIMOM stores
    // it as a CIM NULL.
    DataRep r;
    r.type = Type::String;
    r.str = s;
    m_rep = makeRep(std::move(r));
}
CmpiData::CmpiData(const CmpiObjectPath& op) {
    DataRep r;
    r.type = Type::Ref;
    // Takes a snapshot of the path. Sharing op's representation instead would let a later setKey
    // or setNameSpace on op alter this value.
    r.ref = std::make_shared<const CmpiStandIn::PathRep>(*op.m_rep);
    m_rep = makeRep(std::move(r));
}

int CmpiData::isNullValue() const {
    // Not-found data has a representation whose null flag is unset, so it answers 0 here. A caller
    // that must rule out both cases has to ask isNotFound() as well.
    return !m_rep || m_rep->null;
}
int CmpiData::isNotFound() const {
    return m_rep && m_rep->type == Type::NotFound && !m_rep->null;
}

CmpiData::operator CmpiString() const {
    return convertible(m_rep, Type::String).str;
}
CmpiData::operator const char*() const {
    // The pointer refers to text owned by the value, not to a copy. When a temporary such as the
    // result of getProperty is converted, it may dangle once the full expression ends, unless
    // something else still holds the text.
    return convertible(m_rep, Type::String).str.charPtr();
}
// As in the published binding, the numeric conversions check only the type: a CIM NULL gives
// whatever its storage holds, so callers must test isNullValue() first.
CmpiData::operator CMPISint8() const {
    return static_cast<CMPISint8>(convertible(m_rep, Type::Sint8).sint);
}
CmpiData::operator CMPISint16() const {
    return static_cast<CMPISint16>(convertible(m_rep, Type::Sint16).sint);
}
CmpiData::operator CMPISint32() const {
    return static_cast<CMPISint32>(convertible(m_rep, Type::Sint32).sint);
}
CmpiData::operator CMPISint64() const {
    return static_cast<CMPISint64>(convertible(m_rep, Type::Sint64).sint);
}
CmpiData::operator unsigned char() const {
    // CmpiTrue and a CMPIUint8 of 1 both read back as 1 here; the type that was stored is not
    // visible to the caller.
    return static_cast<unsigned char>(convertible(m_rep, Type::Uint8, Type::Boolean).uint);
}
CmpiData::operator unsigned short() const {
    return static_cast<unsigned short>(convertible(m_rep, Type::Uint16, Type::Char16).uint);
}
CmpiData::operator CMPIUint32() const {
    return static_cast<CMPIUint32>(convertible(m_rep, Type::Uint32).uint);
}
CmpiData::operator CMPIUint64() const {
    return static_cast<CMPIUint64>(convertible(m_rep, Type::Uint64).uint);
}
CmpiData::operator CMPIReal32() const {
    return static_cast<CMPIReal32>(convertible(m_rep, Type::Real32).real);
}
CmpiData::operator CMPIReal64() const {
    return convertible(m_rep, Type::Real64).real;
}
CmpiData::operator CmpiInstance() const {
    const DataRep& r = convertible(m_rep, Type::Instance);
    // A typed NULL, as Access::null(Type::Instance) makes it, passes the type check but holds no
    // instance. It throws here, whereas a NULL number would convert to its stored zero.
    if (!r.inst) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    // CmpiInstance has no default constructor, so one with an unset path is made and its
    // representation then replaced.
    CmpiInstance inst(CmpiObjectPath(nullptr, nullptr));
    // The copy lets the caller use setProperty on the result without touching the shared value.
    // The origin is copied along, so property reads on the result are still reported.
    inst.m_rep = std::make_shared<CmpiStandIn::InstanceRep>(*r.inst);
    return inst;
}
CmpiData::operator CmpiObjectPath() const {
    const DataRep& r = convertible(m_rep, Type::Ref);
    // As with instances, a typed NULL reference has nothing to copy and throws.
    if (!r.ref) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    CmpiObjectPath op(nullptr, nullptr);
    // A private copy, so changing keys or names on the returned path leaves this value as it was.
    op.m_rep = std::make_shared<CmpiStandIn::PathRep>(*r.ref);
    return op;
}

CmpiBooleanData::CmpiBooleanData(CMPIBoolean b) {
    // Set directly because the CmpiData constructor for this C++ type would record a uint8. The
    // number is kept as given: 2 reads back as 2, not 1.
    m_rep = unsignedRep(Type::Boolean, b);
}
// These are built during static initialisation, whose order across translation units is not fixed,
// so constructors of global objects elsewhere should not depend on them.
CmpiBooleanData CmpiTrue(1);
CmpiBooleanData CmpiFalse(0);

CmpiCharData::CmpiCharData(CMPIChar16 c) {
    // CMPIChar16 and CMPIUint16 are the same C++ type, so the char16 type has to be recorded here
    // rather than by the base constructor.
    m_rep = unsignedRep(Type::Char16, c);
}

// ---- CmpiObjectPath

CmpiObjectPath::CmpiObjectPath(const char* ns, const char* cls)
    : m_rep(std::make_shared<CmpiStandIn::PathRep>()) {
    // Copying a CmpiObjectPath copies only the pointer to this representation, so a setter called
    // on one copy is seen through the others. Places that need independence copy the PathRep
    // itself.
    m_rep->ns = CmpiString(ns);
    m_rep->cls = CmpiString(cls);
}
CmpiObjectPath::CmpiObjectPath(const CmpiString& ns, const char* cls)
    : CmpiObjectPath(ns.charPtr(), cls) {}
CmpiString CmpiObjectPath::getNameSpace() const {
    return m_rep->ns;
}
void CmpiObjectPath::setNameSpace(const char* ns) {
    m_rep->ns = CmpiString(ns);
}
void CmpiObjectPath::setNameSpace(CmpiString ns) {
    // Shares the immutable text instead of copying it, unlike the overload taking a character
    // pointer.
    m_rep->ns = ns;
}
CmpiString CmpiObjectPath::getClassName() const {
    return m_rep->cls;
}
void CmpiObjectPath::setClassName(const char* cls) {
    m_rep->cls = CmpiString(cls);
}
void CmpiObjectPath::setClassName(CmpiString cls) {
    m_rep->cls = cls;
}
CmpiString CmpiObjectPath::getHostname() const {
    return m_rep->host;
}
void CmpiObjectPath::setHostname(const char* host) {
    m_rep->host = CmpiString(host);
}
void CmpiObjectPath::setHostname(CmpiString host) {
    m_rep->host = host;
}
void CmpiObjectPath::setKey(const char* name, const CmpiData data) {
    // A null name is filed under the empty name. Names are compared exactly here, case included.
    std::string key(name ? name : "");
    const CmpiData value = Access::stored(data);
    // Replacing in place keeps the key's position, and new keys go to the end, so indexes handed
    // to getKey follow the order of first setting.
    for (auto& k : m_rep->keys) {
        if (k.first == key) {
            k.second = value;
            return;
        }
    }
    m_rep->keys.emplace_back(key, value);
}
unsigned int CmpiObjectPath::getKeyCount() const {
    return static_cast<unsigned int>(m_rep->keys.size());
}
CmpiData CmpiObjectPath::getKey(const char* name) const {
    for (const auto& k : m_rep->keys) {
        // The null test guards the comparison, since a std::string must not be compared with a
        // null pointer. A null name therefore matches no key and ends in the exception.
        if (name && k.first == name) {
            return k.second;
        }
    }
    throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND);
}
CmpiData CmpiObjectPath::getKey(const int index, CmpiString* name) const {
    // With two keys, indexes 0 and 1 are valid, while -1 and 2 throw. In that case the caller's
    // name is left untouched.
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
    // The instance keeps its own copy of the path, so later changes to op do not reach it.
    m_rep->path = std::make_shared<const CmpiStandIn::PathRep>(*op.m_rep);
}
CmpiData CmpiInstance::getProperty(const char* name) const {
    std::string prop(name ? name : "");
    // Reported before the lookup, so a backend can fail the read of a property whether or not it
    // exists.
    report(m_rep->origin, CmpiStandIn::Op::GetProperty, prop);
    for (const auto& p : m_rep->props) {
        if (p.first == prop) {
            return p.second;
        }
    }
    // Even a missing property of a backend instance is marked with its origin. Converting the
    // result is then reported under the requested name before it throws the type mismatch.
    if (m_rep->origin) {
        auto origin = std::make_shared<const Origin>(
            Origin{m_rep->origin->backend, m_rep->origin->ns, m_rep->origin->cls, prop});
        return Access::withOrigin(Access::notFound(), origin);
    }
    return Access::notFound();
}
CmpiData CmpiInstance::getProperty(const int index, CmpiString* name) {
    // Out of range there is no property name to report, so the backend does not hear of this read,
    // unlike a read by a missing name.
    if (index < 0 || static_cast<std::size_t>(index) >= m_rep->props.size()) {
        return Access::notFound();
    }
    const auto& p = m_rep->props[static_cast<std::size_t>(index)];
    // Comes before the name is written, so the caller's name stays unchanged if the backend
    // throws.
    report(m_rep->origin, CmpiStandIn::Op::GetProperty, p.first);
    if (name) {
        *name = CmpiString(p.first.c_str());
    }
    return p.second;
}
void CmpiInstance::setProperty(const char* name, const CmpiData data) {
    std::string prop(name ? name : "");
    // The value keeps the origin it arrived with, if it has one, and does not take on the
    // instance's. On a backend instance, reading a freshly set property is reported, but
    // converting a provider's own value is not.
    const CmpiData value = Access::stored(data);
    for (auto& p : m_rep->props) {
        if (p.first == prop) {
            p.second = value;
            return;
        }
    }
    m_rep->props.emplace_back(prop, value);
}
unsigned int CmpiInstance::getPropertyCount() {
    return static_cast<unsigned int>(m_rep->props.size());
}
CmpiObjectPath CmpiInstance::getObjectPath() const {
    // The result gets its own representation and the path is copied into it, so changing the
    // returned path does not alter the instance.
    CmpiObjectPath op(nullptr, nullptr);
    *op.m_rep = *m_rep->path;
    return op;
}

// ---- CmpiEnumeration

CmpiBoolean CmpiEnumeration::hasNext() {
    // Asking does not move the position, but it is reported on each call and may therefore throw.
    // Copies of an enumeration share one position.
    report(m_rep->origin, CmpiStandIn::Op::HasNext, std::string());
    return m_rep->next < m_rep->elements.size();
}
CmpiData CmpiEnumeration::getNext() {
    // A throw from the backend happens before the position moves, so a repeated call would deliver
    // the same element.
    report(m_rep->origin, CmpiStandIn::Op::GetNext, std::string());
    if (m_rep->next >= m_rep->elements.size()) {
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND, "no more elements");
    }
    // With two elements the position goes from 0 to 1 to 2; hasNext() then answers false and
    // further calls throw without moving it.
    return m_rep->elements[m_rep->next++];
}

// ---- CmpiArgs

CmpiArgs::CmpiArgs() : m_rep(std::make_shared<CmpiStandIn::ArgsRep>()) {}
void CmpiArgs::setArg(const char* name, const CmpiData& data) {
    std::string arg(name ? name : "");
    // Converted before storing, so a text argument reads back as a string. The argument list
    // belongs to a shared representation, and copies of a CmpiArgs see each other's changes.
    const CmpiData value = Access::stored(data);
    for (auto& a : m_rep->args) {
        if (a.first == arg) {
            a.second = value;
            return;
        }
    }
    m_rep->args.emplace_back(arg, value);
}
unsigned int CmpiArgs::getArgCount() const {
    return static_cast<unsigned int>(m_rep->args.size());
}
CmpiData CmpiArgs::getArg(const char* name) const {
    for (const auto& a : m_rep->args) {
        // A null name matches nothing, even though setArg files a null name under the empty one.
        if (name && a.first == name) {
            return a.second;
        }
    }
    return Access::notFound();
}
CmpiData CmpiArgs::getArg(const int index, CmpiString* name) const {
    // An index outside the list gives not-found data where the same mistake on an object path's
    // keys throws. The caller's name is not written.
    if (index < 0 || static_cast<std::size_t>(index) >= m_rep->args.size()) {
        return Access::notFound();
    }
    const auto& a = m_rep->args[static_cast<std::size_t>(index)];
    if (name) {
        *name = Access::string(a.first.c_str());
    }
    return a.second;
}

// ---- CmpiContext and CmpiBroker

CmpiContext::CmpiContext(CmpiStandIn::Backend& backend) : m_backend(&backend) {}
CmpiData CmpiContext::getEntry(const char* name) const {
    // A null name reaches the backend as an empty text, so an implementation need not handle null
    // from here.
    CmpiData entry = m_backend->getContextEntry(name ? name : "");
    // Untyped NULL and not-found data both have this type, so both count as a missing entry. A
    // NULL with a type is returned, and the caller has to test isNullValue().
    if (Access::rep(entry).type == Type::NotFound) {
        throw CmpiStatus(CMPI_RC_ERR_NO_SUCH_PROPERTY);
    }
    return entry;
}

// Only the address is kept, so the backend must outlive the broker and its copies.
CmpiBroker::CmpiBroker(CmpiStandIn::Backend& backend) : m_backend(&backend) {}
// The three thread calls only forward. Whether the returned context differs from the request's is
// up to the backend.
CmpiContext CmpiBroker::prepareAttachThread(const CmpiContext& ctx) {
    return m_backend->prepareAttachThread(ctx);
}
void CmpiBroker::attachThread(const CmpiContext& ctx) {
    m_backend->attachThread(ctx);
}
void CmpiBroker::detachThread(const CmpiContext& ctx) {
    m_backend->detachThread(ctx);
}
void CmpiBroker::deliverIndication(const CmpiContext& ctx, const char* ns,
                                   const CmpiInstance& ind) {
    // The namespace is passed on as given, null included, unlike the method name in invokeMethod.
    m_backend->deliverIndication(ctx, ns, ind);
}
CmpiEnumeration CmpiBroker::enumInstanceNames(const CmpiContext& ctx, const CmpiObjectPath& op) {
    // This and the instance operations below add no checks or reports of their own; a backend that
    // does not override them answers with CMPI_RC_ERR_NOT_SUPPORTED.
    return m_backend->enumInstanceNames(ctx, op);
}
CmpiInstance CmpiBroker::getInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                                     const char** properties) {
    return m_backend->getInstance(ctx, op, properties);
}
CmpiObjectPath CmpiBroker::createInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                                          const CmpiInstance& inst) {
    return m_backend->createInstance(ctx, op, inst);
}
void CmpiBroker::setInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                             const CmpiInstance& inst, const char** properties) {
    m_backend->setInstance(ctx, op, inst, properties);
}
void CmpiBroker::deleteInstance(const CmpiContext& ctx, const CmpiObjectPath& op) {
    m_backend->deleteInstance(ctx, op);
}
CmpiEnumeration CmpiBroker::enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                          const char** properties) {
    // The property list goes through unchanged, so any filtering by it is left to the backend.
    return m_backend->enumInstances(ctx, op, properties);
}
CmpiData CmpiBroker::invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char* method, const CmpiArgs& in, CmpiArgs& out) {
    // A null method name becomes an empty text. Output arguments come back through out, which the
    // backend fills directly.
    return m_backend->invokeMethod(ctx, op, method ? method : "", in, out);
}
// Not implemented in the published binding either.
CmpiEnumeration CmpiBroker::execQuery(const CmpiContext&, const CmpiObjectPath&, const char*,
                                      const char*) {
    // Thrown before the backend is involved, so no backend can serve this call or the association
    // and property calls below.
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiEnumeration CmpiBroker::associators(const CmpiContext&, const CmpiObjectPath&, const char*,
                                        const char*, const char*, const char*, const char**) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiEnumeration CmpiBroker::associatorNames(const CmpiContext&, const CmpiObjectPath&, const char*,
                                            const char*, const char*, const char*) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiEnumeration CmpiBroker::references(const CmpiContext&, const CmpiObjectPath&, const char*,
                                       const char*, const char**) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiEnumeration CmpiBroker::referenceNames(const CmpiContext&, const CmpiObjectPath&, const char*,
                                           const char*) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
void CmpiBroker::setProperty(const CmpiContext&, const CmpiObjectPath&, const char*,
                             const CmpiData&) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiData CmpiBroker::getProperty(const CmpiContext&, const CmpiObjectPath&, const char*) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}

// ---- CmpiStandIn

namespace CmpiStandIn {

const char* opName(Op op) {
    // There is no default case, which lets compilers warn when an enumerator is added without a
    // name. The returned texts are literals and need no freeing.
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
        case Op::GetInstance:
            return "getInstance";
        case Op::EnumInstanceNames:
            return "enumInstanceNames";
    }
    // Reached only for a value that matches none of the enumerators.
    return "?";
}

// Virtual, so a derived backend can be destroyed through a pointer to Backend.
Backend::~Backend() {}

CmpiInstance Backend::getInstance(const CmpiContext&, const CmpiObjectPath&, const char**) {
    // This and the next five defaults let a backend implement only what it needs; a derived class
    // replaces the exception by overriding the member.
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiEnumeration Backend::enumInstanceNames(const CmpiContext&, const CmpiObjectPath&) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiObjectPath Backend::createInstance(const CmpiContext&, const CmpiObjectPath&,
                                       const CmpiInstance&) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
void Backend::setInstance(const CmpiContext&, const CmpiObjectPath&, const CmpiInstance&,
                          const char**) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
void Backend::deleteInstance(const CmpiContext&, const CmpiObjectPath&) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
void Backend::deliverIndication(const CmpiContext&, const char*, const CmpiInstance&) {
    throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
}
CmpiContext Backend::prepareAttachThread(const CmpiContext& ctx) {
    // The returned context is a copy that refers to the same backend as the request's.
    return ctx;
}
void Backend::attachThread(const CmpiContext&) {}
void Backend::detachThread(const CmpiContext&) {}

const DataRep& Access::rep(const CmpiData& d) {
    // The reference is valid only while d, or another value sharing its representation, exists. A
    // default CmpiData yields the static untyped NULL.
    return d.m_rep ? *d.m_rep : untypedNullRep();
}

CmpiData Access::notFound() {
    // A default DataRep has neither a type nor the null flag, so isNotFound() is true and
    // isNullValue() false, the reverse of a default CmpiData.
    return make(DataRep());
}

CmpiString Access::string(const char* s) {
    return CmpiString(s);
}

CmpiData Access::data(const CmpiInstance& inst) {
    DataRep r;
    r.type = Type::Instance;
    // Passing a null origin uses withOrigin as a plain copy: the value is detached from later
    // changes to inst, and the instance's own origin is cleared. Origins already on its property
    // values stay.
    r.inst = withOrigin(inst, nullptr).m_rep;
    return make(std::move(r));
}

CmpiData Access::stored(const CmpiData& d) {
    const DataRep& r = rep(d);
    // Only two kinds need changing: a Chars value, and a String that has no text but is not yet
    // flagged as null. Everything else, including a String already flagged, is returned sharing
    // its representation.
    if (r.type != Type::Chars && (r.type != Type::String || r.null || r.str.charPtr())) {
        return d;
    }
    DataRep s = r;
    s.type = Type::String;
    // CmpiData("x") becomes a String with the flag unset. One made from a null pointer becomes a
    // String with the flag set, so isNullValue() changes from 0 to 1 on storing.
    s.null = r.str.charPtr() == nullptr;
    return make(std::move(s));
}

CmpiData Access::make(DataRep rep) {
    CmpiData d;
    d.m_rep = makeRep(std::move(rep));
    return d;
}

// The type check of a conversion passes for such a value: numbers read as 0 and strings as null,
// but an instance or reference throws because it holds no object.
CmpiData Access::null(Type type) {
    DataRep r;
    r.type = type;
    r.null = true;
    return make(std::move(r));
}

CmpiData Access::withOrigin(const CmpiData& d, std::shared_ptr<const Origin> origin) {
    // The representation is copied, not bound to a reference, because stored(d) is a temporary
    // that may be the sole owner and is gone after this statement.
    DataRep r = rep(stored(d));
    if (r.type == Type::Instance && r.inst) {
        CmpiInstance inst(CmpiObjectPath(nullptr, nullptr));
        // The embedded instance is const and possibly shared, so it is copied before it can be
        // marked.
        inst.m_rep = std::make_shared<InstanceRep>(*r.inst);
        // The embedded instance and its properties are marked too, so reads inside it report the
        // namespace and class of the outer origin. The keys of a reference are not marked. Origin
        // is passed by copy because it is still needed below.
        r.inst = withOrigin(inst, origin).m_rep;
    }
    r.origin = std::move(origin);
    return make(std::move(r));
}

CmpiInstance Access::withOrigin(const CmpiInstance& inst, std::shared_ptr<const Origin> origin) {
    CmpiInstance copy(CmpiObjectPath(nullptr, nullptr));
    // Copies the property list; the values and the path are immutable and remain shared until a
    // value is replaced below.
    copy.m_rep = std::make_shared<InstanceRep>(*inst.m_rep);
    copy.m_rep->origin = origin;
    // Without an origin the property values keep whatever marks they had; only the instance itself
    // loses its own.
    if (origin) {
        for (auto& p : copy.m_rep->props) {
            // Each property gets an origin with its own name. For a property "Size", getProperty
            // reports GetProperty with "Size", and converting the result reports Convert with
            // "Size".
            auto propOrigin = std::make_shared<const Origin>(
                Origin{origin->backend, origin->ns, origin->cls, p.first});
            // Calls the overload for values, which calls back here for embedded instances; the
            // recursion ends at values that hold none.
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
    // The elements are taken as they are. The enumeration's origin covers only hasNext and
    // getNext, so elements whose conversions should be reported must be marked with withOrigin
    // beforehand.
    e.m_rep->elements = std::move(elements);
    return e;
}

std::vector<std::pair<std::string, CmpiData>> Access::properties(const CmpiInstance& inst) {
    // Returns a copy of the list in stored order, read without any report to the backend. The same
    // holds for args and keys below.
    return inst.m_rep->props;
}
std::vector<std::pair<std::string, CmpiData>> Access::args(const CmpiArgs& args) {
    return args.m_rep->args;
}
std::vector<std::pair<std::string, CmpiData>> Access::keys(const CmpiObjectPath& op) {
    return op.m_rep->keys;
}
Backend* Access::backend(const CmpiContext& ctx) {
    // The pointer is not owned by the caller; the context merely refers to the backend.
    return ctx.m_backend;
}
Backend* Access::backend(const CmpiBroker& broker) {
    return broker.m_backend;
}

}  // namespace CmpiStandIn
