// What the stand-in binding has beyond the real one: the backend interface through which its
// broker and context reach an in-memory CIMOM, and access to the value representations.
// The library's own code never includes this header.
#ifndef CMPI_CMPISTANDIN_H
#define CMPI_CMPISTANDIN_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiCharData.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>

namespace CmpiStandIn {

// The operations a backend sees, in the order a broker call goes through them.
enum class Op {
    EnumInstances,      // CmpiBroker::enumInstances
    HasNext,            // CmpiEnumeration::hasNext
    GetNext,            // CmpiEnumeration::getNext
    GetProperty,        // CmpiInstance::getProperty on an instance that came from the backend
    Convert,            // a conversion of CmpiData that came from the backend
    InvokeMethod,       // CmpiBroker::invokeMethod
    GetContextEntry,    // CmpiContext::getEntry
    GetInstance,        // CmpiBroker::getInstance
    EnumInstanceNames,  // CmpiBroker::enumInstanceNames
};

const char* opName(Op op);

// Where a value came from: the backend, and the namespace, class and name (a property, a
// method or a context entry) of the operation that produced it.
struct Origin {
    class Backend* backend;
    std::string ns;
    std::string cls;
    std::string name;
};

// NotFound is "no type" (CMPI's null type): with null set it is an untyped CIM NULL (a default
// CmpiData), without it a value that was not found. Chars is a text a provider hands over
// (CmpiData("x")); what stores it (a key, property, argument, context entry) makes it a String.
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

// The default is not-found data.
struct DataRep {
    Type type = Type::NotFound;
    bool null = false;
    CmpiString str;
    unsigned long long uint = 0;
    long long sint = 0;
    double real = 0;
    std::shared_ptr<const InstanceRep> inst;
    std::shared_ptr<const PathRep> ref;
    std::shared_ptr<const Origin> origin;  // set on values handed out by a backend
};

struct PathRep {
    CmpiString ns;
    CmpiString cls;
    CmpiString host;
    std::vector<std::pair<std::string, CmpiData>> keys;
};

struct InstanceRep {
    std::shared_ptr<const PathRep> path;
    std::vector<std::pair<std::string, CmpiData>> props;
    std::shared_ptr<const Origin> origin;  // namespace and class, for property reads
};

struct EnumerationRep {
    std::shared_ptr<const Origin> origin;
    std::vector<CmpiData> elements;
    std::size_t next = 0;
};

struct ArgsRep {
    std::vector<std::pair<std::string, CmpiData>> args;
};

// A backend answers the broker and context. It may throw a CmpiStatus from any member, and
// onOperation may block (to hold a caller inside the CIMOM) before it returns.
class Backend {
  public:
    virtual ~Backend();
    virtual CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                          const char** properties) = 0;
    virtual CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char* method, const CmpiArgs& in, CmpiArgs& out) = 0;
    // An answer without a type (a default CmpiData) is a missing entry.
    virtual CmpiData getContextEntry(const char* name) = 0;
    // The further broker calls the published binding forwards to the CIMOM. Unless a backend
    // serves them they throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED), never crash.
    virtual CmpiInstance getInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                                     const char** properties);
    virtual CmpiEnumeration enumInstanceNames(const CmpiContext& ctx, const CmpiObjectPath& op);
    virtual CmpiObjectPath createInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                                          const CmpiInstance& inst);
    virtual void setInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                             const CmpiInstance& inst, const char** properties);
    virtual void deleteInstance(const CmpiContext& ctx, const CmpiObjectPath& op);
    virtual void deliverIndication(const CmpiContext& ctx, const char* ns, const CmpiInstance& ind);
    // By default the prepared context is the request's own, and attaching and detaching do
    // nothing.
    virtual CmpiContext prepareAttachThread(const CmpiContext& ctx);
    virtual void attachThread(const CmpiContext& ctx);
    virtual void detachThread(const CmpiContext& ctx);
    // Called first by hasNext, getNext, getProperty and every conversion of backend data.
    virtual void onOperation(Op op, const std::string& ns, const std::string& cls,
                             const std::string& name) = 0;
};

// Building and taking apart stand-in values.
struct Access {
    static const DataRep& rep(const CmpiData& d);
    static CmpiData make(DataRep rep);
    // Not-found data: what a read of a missing property or argument yields.
    static CmpiData notFound();
    // A string value (a null pointer: a CIM NULL string), as a CIMOM hands one out.
    static CmpiString string(const char* s);
    // Embedded-instance data, as a CIMOM hands one out (a provider cannot make one).
    static CmpiData data(const CmpiInstance& inst);
    // The value as a CIMOM stores it: a text (Chars) becomes a string, a string without text
    // a CIM NULL string; anything else stays.
    static CmpiData stored(const CmpiData& d);
    // A CIM NULL value of the given type.
    static CmpiData null(Type type);
    // The same value as stored, marked as coming from origin (so its conversions reach the
    // backend).
    static CmpiData withOrigin(const CmpiData& d, std::shared_ptr<const Origin> origin);
    // A deep copy of an instance whose property reads and values report to origin.
    static CmpiInstance withOrigin(const CmpiInstance& inst, std::shared_ptr<const Origin> origin);
    static CmpiEnumeration enumeration(std::shared_ptr<const Origin> origin,
                                       std::vector<CmpiData> elements);
    static std::vector<std::pair<std::string, CmpiData>> properties(const CmpiInstance& inst);
    static std::vector<std::pair<std::string, CmpiData>> args(const CmpiArgs& args);
    static std::vector<std::pair<std::string, CmpiData>> keys(const CmpiObjectPath& op);
    static Backend* backend(const CmpiContext& ctx);
    static Backend* backend(const CmpiBroker& broker);
};

}  // namespace CmpiStandIn

#endif
