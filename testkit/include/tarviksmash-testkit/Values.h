// The test kit's plain C++ values: what the in-memory CIMOM holds and what the provider host
// hands back (ProviderHost.h), with the kit's names for types, operations, declared properties,
// logged calls, matches and holds (Cimom.h). No CMPI header is needed for these.
#ifndef TARVIKSMASH_TESTKIT_VALUES_H
#define TARVIKSMASH_TESTKIT_VALUES_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TarvikTestKit {

struct Path;
struct InstanceValue;

// The CMPIType codes of CMPI 2.0 (cmpidt.h), for Value::type.
namespace CimType {
constexpr unsigned null = 0;
constexpr unsigned boolean = 2;
constexpr unsigned char16 = 3;
constexpr unsigned real32 = 2 << 2;
constexpr unsigned real64 = 3 << 2;
constexpr unsigned uint8 = 8 << 4;
constexpr unsigned uint16 = 9 << 4;
constexpr unsigned uint32 = 10 << 4;
constexpr unsigned uint64 = 11 << 4;
constexpr unsigned sint8 = 12 << 4;
constexpr unsigned sint16 = 13 << 4;
constexpr unsigned sint32 = 14 << 4;
constexpr unsigned sint64 = 15 << 4;
constexpr unsigned instance = 16 << 8;
constexpr unsigned ref = 17 << 8;
constexpr unsigned args = 18 << 8;
constexpr unsigned enumeration = 21 << 8;
constexpr unsigned string = 22 << 8;
constexpr unsigned chars = 23 << 8;
constexpr unsigned dateTime = 24 << 8;
constexpr unsigned array = 1 << 13;  // or-ed with the element type
}  // namespace CimType

// A CMPI value in plain C++. type is its CimType code.
struct Value {
    unsigned type = 0;
    bool notFound = false;  // no such property, key, argument or entry
    bool null = false;      // CIM NULL (state CMPI_nullValue)
    bool nullText = false;  // a string whose text pointer is NULL
    std::string text;       // strings and chars; a date and time in its CIM string form
    unsigned long long uint = 0;
    long long sint = 0;
    double real = 0;
    bool boolean = false;
    bool interval = false;  // a date and time that is an interval
    std::shared_ptr<Path> ref;
    std::shared_ptr<InstanceValue> instance;
    std::vector<Value> elements;  // an array

    static Value ofString(const std::string& s);
    static Value ofUint16(unsigned short v);
    static Value ofUint32(unsigned v);
    static Value ofBoolean(bool v);
    static Value ofRef(const Path& path);
    // CIM NULL of a type.
    static Value nullOf(unsigned type);
    // Not found: no such property, key, argument or entry.
    static Value missing();
};

using Named = std::vector<std::pair<std::string, Value>>;

// The value of name in list (the exact name), or null when there is none.
const Value* find(const Named& list, const std::string& name);

struct Path {
    std::string ns;
    std::string cls;
    std::string host;
    Named keys;
    const Value* key(const std::string& name) const { return find(keys, name); }
};

struct InstanceValue {
    Path path;
    Named properties;  // in the order the provider set them
    const Value* property(const std::string& name) const { return find(properties, name); }
};

struct Status {
    int rc = 0;
    bool hasMessage = false;
    std::string message;
};

// The operations the CIMOM logs. On a C broker conversions of values happen in the binding, so
// Convert is never logged; the host logs its instance up-calls as EnumInstances with the
// call's name (ProviderHost.h), so GetInstance and EnumInstanceNames are not logged either.
enum class Op {
    EnumInstances,
    HasNext,
    GetNext,
    GetProperty,
    Convert,
    InvokeMethod,
    GetContextEntry,
    GetInstance,
    EnumInstanceNames,
};
// "enumInstances", "hasNext", "getNext", "getProperty", "convert", "invokeMethod", "getEntry",
// "getInstance", "enumInstanceNames".
const char* opName(Op op);

// The types a property is declared with. NotFound is "no type".
enum class Type {
    NotFound,
    String,
    Uint16,
    Uint32,
    Sint32,
    Real64,
    Instance,
    Ref,
    Chars,
    Boolean,
    Char16,
    Uint8,
    Uint64,
    Sint8,
    Sint16,
    Sint64,
    Real32,
};
// The CimType code of a type (CimType::null for NotFound).
unsigned codeOf(Type type);
// The type of a CimType code (NotFound for a code that has no Type, arrays among them).
Type typeOfCode(unsigned code);
// "string", "uint16", "embedded instance", "reference", ..., "not found".
const char* typeName(Type type);

// A declared property of a class. Keys name an instance in the paths that the broker answers
// and are what its getInstance, modifyInstance and deleteInstance match.
struct Property {
    std::string name;
    Type type;
    bool key = false;
};

// One operation as the CIMOM saw it. name is the property, method, context entry or the
// instance up-call.
struct Call {
    Op op;
    std::string ns;
    std::string cls;
    std::string name;
};

// Which operations a fault or a hold applies to. An empty text matches any.
struct Match {
    bool anyOp = true;
    Op op = Op::EnumInstances;
    std::string ns;
    std::string cls;
    std::string name;

    static Match any() { return Match(); }
    static Match on(Op o, const std::string& cls = "", const std::string& name = "") {
        Match m;
        m.anyOp = false;
        m.op = o;
        m.cls = cls;
        m.name = name;
        return m;
    }
    bool matches(const Call& c) const;
};

// A caller held inside the CIMOM at the first operation that matches, until release().
class Hold {
  public:
    // Blocks until a caller has arrived at the held operation.
    void waitArrived();
    bool arrived();
    // Lets the held caller (and any later one) go on.
    void release();
    // The held caller's side: marks the arrival and waits for release().
    void arriveAndWait();

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_arrived = false;
    bool m_released = false;
};

}  // namespace TarvikTestKit

#endif
