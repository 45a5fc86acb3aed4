// The provider host's broker: its up-calls into the CIMOM (CMPIBrokerFT) and its constructors
// and object services (CMPIBrokerEncFT).
#include "Host.h"

#include <strings.h>
#include <sys/time.h>

#include <algorithm>

namespace TarvikTestKit {
namespace Hosted {

namespace {

// ---- The broker's up-calls

// The host of an up-call and a copy of its object path; null where either is missing.
Host* hostAndPath(const CMPIBroker* mb, const CMPIObjectPath* op, Path& p) {
    // pathCopy reports through okay whether op is a usable path. Both causes of failure, no path
    // and no host, come back as the same null, so a caller needs one check and answers
    // CMPI_RC_ERR_INVALID_PARAMETER for either.
    bool okay;
    p = pathCopy(op, okay);
    return okay ? hostOf(mb) : nullptr;
}
// The status of an up-call, as guarded gives it, with an empty text in place of none: sfcb hands
// a failed answer to the caller with the text its provider gave, "" when it gave none.
template <class F>
CMPIStatus upCallStatus(Host* h, F f) {
    CMPIStatus st = guarded(h, f);
    // Only a failure gets the empty text: a status of CMPI_RC_OK keeps its null msg, and a failure
    // that brought its own text keeps that.
    if (st.rc != CMPI_RC_OK && !st.msg) {
        st.msg = newString(h, "");
    }
    return st;
}

// Runs the model call of an up-call; its status goes to rc, whether it fails or not.
template <class F>
bool upCall(Host* h, CMPIStatus* rc, F f) {
    CMPIStatus st = upCallStatus(h, f);
    // Written on success as well as on failure, unlike modelCall, which leaves rc alone when the
    // call succeeds. Callers that go on after true therefore need no setRc of their own.
    setStatus(rc, st);
    return st.rc == CMPI_RC_OK;
}

// The shared body of the two enumeration up-calls: f(host, path) returns the model enumeration and
// may throw.
template <class F>
CMPIEnumeration* enumerating(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc, F f) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<Core::Enumeration> e;
    // f runs inside the guard, so what it throws ends up in rc and does not cross the C function
    // table into the provider.
    if (!upCall(h, rc, [&] { e = f(h, p); })) {
        return nullptr;
    }
    // The object is made only once the model call has succeeded, so a failed enumeration leaves
    // nothing behind in the arena. It takes over the model enumeration, which goes when the object
    // is released or freed.
    return &make<EnumerationObj>(h, std::move(e))->enc;
}

CMPIEnumeration* bEnumInstanceNames(const CMPIBroker* mb, const CMPIContext*,
                                    const CMPIObjectPath* op, CMPIStatus* rc) {
    return enumerating(mb, op, rc,
                       [](Host* h, const Path& p) { return h->core->enumerateInstanceNames(p); });
}
// The instances of an enumeration through a property filter.
class FilteredEnumeration : public Core::Enumeration {
  public:
    FilteredEnumeration(std::unique_ptr<Core::Enumeration> e, std::vector<std::string> list)
        : m_enumeration(std::move(e)), m_list(std::move(list)) {}
    // Forwarded as it is: the filter takes properties out of instances but never leaves an
    // instance out, so both enumerations have the same length.
    bool hasNext() override { return m_enumeration->hasNext(); }
    Value next() override {
        Value v = m_enumeration->next();
        // A value that holds no instance passes through unchanged.
        if (v.instance) {
            // The instance is held by a shared pointer, so the properties are cut from a copy.
            // Cutting them in place would change it for whoever else holds it.
            auto inst = std::make_shared<InstanceValue>(*v.instance);
            // The keys are read from the path of each instance. With the list {Size} and the key
            // Id, an instance with Id, Name and Size comes out with Id and Size.
            keepListed(inst->properties, m_list, namesOf(inst->path.keys));
            v.instance = inst;
        }
        return v;
    }

  private:
    std::unique_ptr<Core::Enumeration> m_enumeration;
    std::vector<std::string> m_list;
};

// A properties list reaches sfcb's repository as its names: one without names (NULL or empty)
// asks for every property; otherwise the listed ones and the keys come back.
CMPIEnumeration* bEnumInstances(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op,
                                const char** properties, CMPIStatus* rc) {
    // The names are copied out of the caller's array first, so the enumeration may go on filtering
    // after that array is gone.
    std::vector<std::string> list = namesOf(properties);
    return enumerating(mb, op, rc, [&list](Host* h, const Path& p) {
        std::unique_ptr<Core::Enumeration> e = h->core->enumerateInstances(p);
        if (!list.empty()) {
            // Moving the list out of the captured variable is fine because enumerating runs this
            // function at most once. The inner enumeration is moved into the wrapper before reset
            // stores the wrapper in e, so it is not destroyed by the reset.
            e.reset(new FilteredEnumeration(std::move(e), std::move(list)));
        }
        return e;
    });
}
// The properties list as bEnumInstances (above) takes it.
CMPIInstance* bGetInstance(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op,
                           const char** properties, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    InstanceValue v;
    if (!upCall(h, rc, [&] { v = h->core->getInstance(p); })) {
        return nullptr;
    }
    // The core is asked for the whole instance and the filter is applied to its answer, so the
    // up-call is the same with and without a list.
    const std::vector<std::string> list = namesOf(properties);
    if (!list.empty()) {
        keepListed(v.properties, list, namesOf(v.path.keys));
    }
    // The true marks the instance as one from the CIMOM, so that later reads of its properties
    // reach the core, with its log and faults.
    return &make<InstanceObj>(h, std::move(v), true)->enc;
}
CMPIObjectPath* bCreateInstance(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op,
                                const CMPIInstance* inst, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    InstanceObj* i = objOf<InstanceObj>(inst);
    // objOf gives null for a null instance and for a released one, so both are refused before the
    // core sees the call.
    if (!h || !i) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    // The core works on plain values, so it gets a copy of the instance and not the provider's
    // object.
    InstanceValue v = instanceCopy(i);
    Path made;
    if (!upCall(h, rc, [&] { made = h->core->createInstance(p, v); })) {
        return nullptr;
    }
    // The path handed out is the one the core returned, which need not equal op.
    return &make<PathObj>(h, std::move(made))->enc;
}
CMPIStatus bModifyInstance(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op,
                           const CMPIInstance* inst, const char**) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    InstanceObj* i = objOf<InstanceObj>(inst);
    if (!h || !i) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    InstanceValue v = instanceCopy(i);
    // The unnamed last parameter, the properties list, is not passed on: the core receives every
    // property the instance holds.
    return upCallStatus(h, [&] { h->core->modifyInstance(p, v); });
}
CMPIStatus bDeleteInstance(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    return upCallStatus(h, [&] { h->core->deleteInstance(p); });
}
CMPIData bInvokeMethod(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op,
                       const char* method, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    // A null method name has to be stopped here, since the call below turns it into a std::string.
    if (!h || !method) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return notFoundData();
    }
    Named inArgs;
    // Null or released input arguments are no error: the method is then called with an empty list.
    if (ArgsObj* a = objOf<ArgsObj>(in)) {
        inArgs = lockedRead(a, argsOf);
    }
    // Output goes to a local list first. If the method throws, the provider's out object is left
    // as it was.
    Named outArgs;
    Value result;
    if (!upCall(h, rc, [&] { result = h->core->invokeMethod(p, method, inArgs, outArgs); })) {
        return notFoundData();
    }
    // Without a usable out object the output arguments are dropped and the call still succeeds.
    if (ArgsObj* a = objOf<ArgsObj>(out)) {
        std::lock_guard<std::mutex> lock(a->mutex);
        for (auto& o : outArgs) {
            // An argument already in out is overwritten and keeps its spelling: if out holds
            // "Result" and the method sets "result", the new value is stored under "Result".
            putNamed(a->value, o.first, std::move(o.second));
        }
    }
    // rc already holds CMPI_RC_OK from upCall. The false means that an instance in the result is
    // not treated as one from the CIMOM, so reads of its properties are not reported to the core.
    return toC(h, result, false);
}

// A thread of the provider's own gets a context whose objects live until it detaches.
CMPIContext* bPrepareAttachThread(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host* h = hostOf(mb);
    ContextObj* from = objOf<ContextObj>(ctx);
    // This call has no status parameter, so null is the only sign of failure a provider gets.
    if (!h || !from) {
        return nullptr;
    }
    // Made with new and not with make: make would give it to the current arena, and it would be
    // freed with that request while the thread may still be using it. bDetachThread deletes it.
    ContextObj* c = new ContextObj(h, from->cimomContext);
    // The entries are copied, so what is added to either context afterwards does not show in the
    // other.
    c->added = lockedRead(from, entriesOf);
    // The thread gets an arena of its own, which takes the objects it makes between attaching and
    // detaching.
    c->threadArena.reset(new Arena());
    std::lock_guard<std::mutex> lock(h->threadsMutex);
    h->threadContexts.push_back(c);
    // Counted by hand because the context passes through no arena; bDetachThread takes the count
    // back.
    ++h->live;
    return &c->enc;
}
ContextObj* threadContext(Host* h, const CMPIContext* ctx) {
    std::lock_guard<std::mutex> lock(h->threadsMutex);
    for (ContextObj* c : h->threadContexts) {
        // Only addresses are compared and ctx is never read, so a context that did not come from
        // bPrepareAttachThread, or one already detached, is simply not found.
        if (&c->enc == ctx) {
            return c;
        }
    }
    return nullptr;
}
CMPIStatus bAttachThread(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host* h = hostOf(mb);
    ContextObj* c = h ? threadContext(h, ctx) : nullptr;
    if (!c) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // t_arena is thread-local, so this has to run on the new thread itself. From here on
    // Host::current gives this arena for each object that thread makes.
    t_arena = c->threadArena.get();
    return ok();
}
CMPIStatus bDetachThread(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host* h = hostOf(mb);
    ContextObj* c = h ? threadContext(h, ctx) : nullptr;
    if (!c) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // Cleared only if the calling thread is attached to this very context; a thread that works in
    // another arena keeps it.
    if (t_arena == c->threadArena.get()) {
        t_arena = nullptr;
    }
    {
        // The context leaves the list before it is deleted, so that threadContext cannot come
        // across a freed one.
        std::lock_guard<std::mutex> lock(h->threadsMutex);
        h->threadContexts.erase(std::find(h->threadContexts.begin(), h->threadContexts.end(), c));
    }
    // Deleting the context also destroys its arena, and with it the objects the thread made.
    // Pointers to them, and ctx itself, must not be used after this.
    delete c;
    --h->live;
    return ok();
}
// This and the operations that follow, down to bGetProperty, answer without looking at their
// arguments or calling the core, so they leave no entry in the call log.
CMPIStatus bDeliverIndication(const CMPIBroker*, const CMPIContext*, const char*,
                              const CMPIInstance*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIEnumeration* bExecQuery(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                            const char*, const char*, CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration* bAssociators(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                              const char*, const char*, const char*, const char*, const char**,
                              CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration* bAssociatorNames(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                  const char*, const char*, const char*, const char*,
                                  CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration* bReferences(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                             const char*, const char*, const char**, CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration* bReferenceNames(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                 const char*, const char*, CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIStatus bSetProperty(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                        const CMPIValue*, CMPIType) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIData bGetProperty(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                      CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return notFoundData();
}

}  // namespace

// The entries are matched by position and must follow the member order of CMPIBrokerFT. The
// compiler catches most mix-ups, but bAttachThread and bDetachThread have the same signature and
// could be swapped unnoticed.
CMPIBrokerFT brokerFT = {
    CMPI_MB_Class_2,  CMPICurrentVersion, "TarvikTestKit",    bPrepareAttachThread, bAttachThread,
    bDetachThread,    bDeliverIndication, bEnumInstanceNames, bGetInstance,         bCreateInstance,
    bModifyInstance,  bDeleteInstance,    bExecQuery,         bEnumInstances,       bAssociators,
    bAssociatorNames, bReferences,        bReferenceNames,    bInvokeMethod,        bSetProperty,
    bGetProperty};

namespace {

// ---- The broker's constructors

CMPIInstance* eNewInstance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    // The new instance has a path and no properties. The core is not asked, so the class need not
    // be declared there.
    InstanceValue v;
    v.path = std::move(p);
    setRc(rc, CMPI_RC_OK);
    // The false marks the instance as the provider's own: reading its properties does not reach
    // the core.
    return &make<InstanceObj>(h, std::move(v), false)->enc;
}
CMPIObjectPath* eNewObjectPath(const CMPIBroker* mb, const char* ns, const char* cn,
                               CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    Path p;
    // A null namespace or class name becomes an empty one, since a std::string cannot be built
    // from a null pointer.
    p.ns = ns ? ns : "";
    p.cls = cn ? cn : "";
    setRc(rc, CMPI_RC_OK);
    return &make<PathObj>(h, std::move(p))->enc;
}
CMPIArgs* eNewArgs(const CMPIBroker* mb, CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return &make<ArgsObj>(h)->enc;
}
CMPIString* eNewString(const CMPIBroker* mb, const char* data, CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return newString(h, data);
}
CMPIArray* eNewArray(const CMPIBroker* mb, CMPICount max, CMPIType type, CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    // As sfcb: the element type without the array bit, text elements as CMPI_string.
    const CMPIType elements = storedType(static_cast<CMPIType>(type & ~CMPI_ARRAY));
    ArrayObj* a = make<ArrayObj>(h, elements);
    // The array has its full size from the start, with typed nulls in it. For max 3 and
    // CMPI_charsA the element type is CMPI_string and there are three null strings.
    a->elements.assign(max, Value::nullOf(elements));
    setRc(rc, CMPI_RC_OK);
    return &a->enc;
}
CMPIDateTime* eNewDateTime(const CMPIBroker* mb, CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The seconds are widened before the multiplication so that it is done in 64 bits. 2 seconds
    // and 500 microseconds give 2000500.
    const CMPIUint64 micros =
        static_cast<CMPIUint64>(tv.tv_sec) * 1000000 + static_cast<CMPIUint64>(tv.tv_usec);
    setRc(rc, CMPI_RC_OK);
    return &make<DateTimeObj>(h, micros, false)->enc;
}
CMPIDateTime* eNewDateTimeFromBinary(const CMPIBroker* mb, CMPIUint64 binTime, CMPIBoolean interval,
                                     CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return &make<DateTimeObj>(h, binTime, interval != 0)->enc;
}
CMPIDateTime* eNewDateTimeFromChars(const CMPIBroker* mb, const char* text, CMPIStatus* rc) {
    Host* h = hostOf(mb);
    CMPIUint64 micros = 0;
    bool interval = false;
    // One check covers a missing host and a text that does not parse, and no object is made in
    // either case.
    if (!h || !parseDateTime(text, micros, interval)) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return &make<DateTimeObj>(h, micros, interval)->enc;
}
CMPISelectExp* eNewSelectExp(const CMPIBroker*, const char*, const char*, CMPIArray**,
                             CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
// The host keeps no class hierarchy: a path is of its own class only.
CMPIBoolean eClassPathIsA(const CMPIBroker*, const CMPIObjectPath* op, const char* type,
                          CMPIStatus* rc) {
    bool okay;
    Path p = pathCopy(op, okay);
    // A null type is refused here, before strcasecmp would read it.
    if (!okay || !type) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    // Class names compare whatever their case: a path of "Test_Disk" is a "test_disk" and gives 1.
    // Asking for a parent class gives 0 with CMPI_RC_OK.
    return strcasecmp(p.cls.c_str(), type) == 0 ? 1 : 0;
}
// What kind of encapsulated object this is, from its function table; null for none of ours.
const char* typeOf(const void* object) {
    if (!object) {
        return nullptr;
    }
    // Each kind has one static function table, so the address of the table is enough to identify
    // the kind.
    static const struct {
        const void* ft;
        const char* type;
    } kinds[] = {{&InstanceObj::ft, "CMPIInstance"},
                 {&PathObj::ft, "CMPIObjectPath"},
                 {&ArgsObj::ft, "CMPIArgs"},
                 {&StringObj::ft, "CMPIString"},
                 {&ArrayObj::ft, "CMPIArray"},
                 {&DateTimeObj::ft, "CMPIDateTime"},
                 {&EnumerationObj::ft, "CMPIEnumeration"},
                 {&ContextObj::ft, "CMPIContext"},
                 {&ResultObj::ft, "CMPIResult"}};
    // The cast to CMPIInstance is only a way to reach ft: the encapsulated CMPI types all begin
    // with hdl followed by ft. The object must be one of these, because ft is read before its kind
    // is known.
    const void* ft = static_cast<const CMPIInstance*>(object)->ft;
    for (const auto& k : kinds) {
        if (k.ft == ft) {
            return k.type;
        }
    }
    return nullptr;
}
// As sfcb's instance2String: "Instance of <path> {\n PATH: <path>\n <name> = <value> ;\n...}\n".
std::string instanceText(const InstanceValue& v) {
    const std::string path = pathText(v.path);
    std::string text = "Instance of " + path + " {\n PATH: " + path + "\n";
    // Properties come out in the order the instance keeps them; with none, the closing brace
    // follows the PATH line directly.
    for (const auto& p : v.properties) {
        text += " " + p.first + " = " + valueText(p.second) + " ;\n";
    }
    return text + "}\n";
}
// As sfcb: an object path's text is its own toString, an instance's that of instance2String;
// anything else is CMPI_RC_ERR_NOT_SUPPORTED and NULL.
CMPIString* eToString(const CMPIBroker*, const void* object, CMPIStatus* rc) {
    // A null object gives a null type, which falls through both comparisons to
    // CMPI_RC_ERR_NOT_SUPPORTED.
    const char* type = typeOf(object);
    if (type && std::strcmp(type, "CMPIObjectPath") == 0) {
        return pathToString(static_cast<const CMPIObjectPath*>(object), rc);
    }
    if (type && std::strcmp(type, "CMPIInstance") == 0) {
        // The function table tells the kind but not whether the object was released; checked
        // refuses a released instance with CMPI_RC_ERR_INVALID_HANDLE.
        InstanceObj* i = checked<InstanceObj>(static_cast<const CMPIInstance*>(object), rc);
        if (!i) {
            return nullptr;
        }
        const std::string text = instanceText(instanceCopy(i));
        setRc(rc, CMPI_RC_OK);
        // The broker argument is not used, so the string is made by the host that made the
        // instance.
        return newString(i->host, text.c_str());
    }
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIBoolean eIsOfType(const CMPIBroker*, const void* object, const char* type, CMPIStatus* rc) {
    const char* have = typeOf(object);
    // An object of no known kind is an error and not a plain "no", so a caller has to look at rc
    // to tell the two zeros apart.
    if (!have || !type) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    // Type names must match exactly, case included, unlike the class names in eClassPathIsA.
    return std::strcmp(have, type) == 0 ? 1 : 0;
}
CMPIString* eGetType(const CMPIBroker* mb, const void* object, CMPIStatus* rc) {
    Host* h = hostOf(mb);
    const char* have = typeOf(object);
    // A host is needed here, unlike in eIsOfType, because the answer is a new string that some
    // arena must own.
    if (!h || !have) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return newString(h, have);
}
// No message catalogues: the default message with CMPI_RC_ERR_NOT_SUPPORTED, as sfcb answers.
CMPIString* eGetMessage(const CMPIBroker* mb, const char*, const char* defMsg, CMPIStatus* rc,
                        CMPICount, ...) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    // The error code comes together with a usable string, so a caller must not take this rc to
    // mean that there is no text. The variable arguments are not read, and placeholders in the
    // default message stay as they are.
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return newString(h, defMsg);
}
CMPIStatus eLogMessage(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus eTrace(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIError* eNewError(const CMPIBroker*, const char*, const char*, const char*,
                     const CMPIErrorSeverity, const CMPIErrorProbableCause, const CMPIrc,
                     CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIStatus eOpenMessageFile(const CMPIBroker*, const char*, CMPIMsgFileHandle* handle) {
    // The handle is set to null as well, so a caller that ignores the status does not go on with
    // an uninitialised one.
    if (handle) {
        *handle = nullptr;
    }
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus eCloseMessageFile(const CMPIBroker*, const CMPIMsgFileHandle) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIString* eGetMessage2(const CMPIBroker* mb, const char*, const CMPIMsgFileHandle,
                         const char* defMsg, CMPIStatus* rc, CMPICount, ...) {
    // A function cannot hand its own variable arguments on through "...", so the count passed is
    // 0. Nothing is lost, as eGetMessage does not read them.
    return eGetMessage(mb, nullptr, defMsg, rc, 0);
}

}  // namespace

// Matched by position with the members of CMPIBrokerEncFT. eLogMessage and eTrace have the same
// signature, so the compiler would not notice if they changed places.
CMPIBrokerEncFT brokerEncFT = {CMPICurrentVersion,
                               eNewInstance,
                               eNewObjectPath,
                               eNewArgs,
                               eNewString,
                               eNewArray,
                               eNewDateTime,
                               eNewDateTimeFromBinary,
                               eNewDateTimeFromChars,
                               eNewSelectExp,
                               eClassPathIsA,
                               eToString,
                               eIsOfType,
                               eGetType,
                               eGetMessage,
                               eLogMessage,
                               eTrace,
                               eNewError,
                               eOpenMessageFile,
                               eCloseMessageFile,
                               eGetMessage2};

}  // namespace Hosted
}  // namespace TarvikTestKit
