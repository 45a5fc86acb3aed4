// The plain values, and the kit's one table of types and one of operations.
#include <tarviksmash-testkit/Values.h>

namespace TarvikTestKit {

// ---- Types: Type <-> CimType code <-> name

namespace {

// Translates types and operations through linear tables, builds plain values, and holds the
// matching and blocking parts used on calls. Each Value factory starts from a default Value and
// sets only the fields its kind needs. A Hold lets two threads meet: one stops in arriveAndWait()
// until another, which can watch for it with waitArrived(), calls release().
struct TypeRow {
    Type type;
    unsigned code;
    const char* name;
};
// The NotFound row has to stay first, because rowOf() falls back to kTypes[0] for a type without a
// row.
const TypeRow kTypes[] = {
    {Type::NotFound, CimType::null, "not found"},
    {Type::String, CimType::string, "string"},
    {Type::Uint16, CimType::uint16, "uint16"},
    {Type::Uint32, CimType::uint32, "uint32"},
    {Type::Sint32, CimType::sint32, "sint32"},
    {Type::Real64, CimType::real64, "real64"},
    {Type::Instance, CimType::instance, "embedded instance"},
    {Type::Ref, CimType::ref, "reference"},
    {Type::Chars, CimType::chars, "chars"},
    {Type::Boolean, CimType::boolean, "boolean"},
    {Type::Char16, CimType::char16, "char16"},
    {Type::Uint8, CimType::uint8, "uint8"},
    {Type::Uint64, CimType::uint64, "uint64"},
    {Type::Sint8, CimType::sint8, "sint8"},
    {Type::Sint16, CimType::sint16, "sint16"},
    {Type::Sint64, CimType::sint64, "sint64"},
    {Type::Real32, CimType::real32, "real32"},
};

const TypeRow& rowOf(Type type) {
    for (const TypeRow& r : kTypes) {
        if (r.type == type) {
            return r;
        }
    }
    return kTypes[0];
}

struct OpRow {
    Op op;
    const char* name;
};
const OpRow kOps[] = {
    {Op::EnumInstances, "enumInstances"},
    {Op::HasNext, "hasNext"},
    {Op::GetNext, "getNext"},
    {Op::GetProperty, "getProperty"},
    {Op::Convert, "convert"},
    {Op::InvokeMethod, "invokeMethod"},
    {Op::GetContextEntry, "getEntry"},
    {Op::GetInstance, "getInstance"},
    {Op::EnumInstanceNames, "enumInstanceNames"},
};

// An empty want matches whatever the call has; otherwise the texts must be equal, case included.
bool matchText(const std::string& want, const std::string& have) {
    return want.empty() || want == have;
}

}  // namespace

unsigned codeOf(Type type) {
    return rowOf(type).code;
}

Type typeOfCode(unsigned code) {
    for (const TypeRow& r : kTypes) {
        if (r.code == code) {
            return r.type;
        }
    }
    return Type::NotFound;
}

const char* typeName(Type type) {
    return rowOf(type).name;
}

const char* opName(Op op) {
    for (const OpRow& r : kOps) {
        if (r.op == op) {
            return r.name;
        }
    }
    return "?";
}

// ---- Values

Value Value::ofString(const std::string& s) {
    Value v;
    v.type = CimType::string;
    v.text = s;
    return v;
}
Value Value::ofUint16(unsigned short u) {
    Value v;
    v.type = CimType::uint16;
    v.uint = u;
    return v;
}
Value Value::ofUint32(unsigned u) {
    Value v;
    v.type = CimType::uint32;
    v.uint = u;
    return v;
}
Value Value::ofBoolean(bool b) {
    Value v;
    v.type = CimType::boolean;
    v.boolean = b;
    return v;
}
Value Value::ofRef(const Path& path) {
    Value v;
    v.type = CimType::ref;
    // The path is copied, so later changes to the caller's path do not reach the value.
    v.ref = std::make_shared<Path>(path);
    return v;
}
Value Value::nullOf(unsigned type) {
    Value v;
    v.type = type;
    v.null = true;
    // Only the two text types also get nullText: a null string has both flags, a null uint32 just
    // null.
    v.nullText = type == CimType::string || type == CimType::chars;
    return v;
}
Value Value::missing() {
    Value v;
    v.notFound = true;
    return v;
}

// Compares names exactly and returns the first of any duplicates, or null. The pointer is into the
// list, so it is valid only while that element stays in place.
const Value* find(const Named& list, const std::string& name) {
    for (const auto& n : list) {
        if (n.first == name) {
            return &n.second;
        }
    }
    return nullptr;
}

// ---- Matches and holds

bool Match::matches(const Call& c) const {
    return (anyOp || op == c.op) && matchText(ns, c.ns) && matchText(cls, c.cls) &&
           matchText(name, c.name);
}

void Hold::waitArrived() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_arrived; });
}

bool Hold::arrived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrived;
}

void Hold::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag stays set, so a release() that comes before the arrival is not lost:
    // arriveAndWait() then returns without blocking.
    m_released = true;
    m_cond.notify_all();
}

void Hold::arriveAndWait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived = true;
    // Both sides wait on the one condition variable for different flags, so all are woken and each
    // rechecks its own.
    m_cond.notify_all();
    // The wait gives up the mutex while blocked; otherwise release() could never set the flag.
    m_cond.wait(lock, [this] { return m_released; });
}

}  // namespace TarvikTestKit
