// The inside of the provider host (ProviderHost.h), shared by its parts: the objects it makes
// for providers and the arenas of the requests that own them, the helpers of the encapsulated
// types' function tables, and the tables themselves. Compiled against the CMPI C headers of the
// published binding; the CIMOM is the plain-value Core.
//
//   HostObjects.cpp   objects, arenas, strings, statuses; the memory services (CMPIBrokerMemFT)
//   HostConvert.cpp   CMPIData <-> Value
//   HostDateTime.cpp  dates and times, CMPIDateTime
//   HostTypes.cpp     CMPIString, CMPIInstance, CMPIObjectPath, CMPIArgs, CMPIArray,
//                     CMPIEnumeration
//   HostContext.cpp   CMPIContext and CMPIResult
//   HostBroker.cpp    the broker's up-calls (CMPIBrokerFT) and constructors (CMPIBrokerEncFT)
//   HostServices.cpp  the operating-system services (CMPIBrokerExtFT)
//   HostLoader.cpp    ProviderHost, its requests, and the loader (LoadedProvider)
#ifndef TARVIKSMASH_TESTKIT_HOST_H
#define TARVIKSMASH_TESTKIT_HOST_H

#include <cmpi/cmpidt.h>
#include <cmpi/cmpift.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarviksmash-testkit/ProviderHost.h>

#include "Core.h"

namespace TarvikTestKit {
namespace Hosted {

// ---- Names: keys, properties and arguments are found whatever the case of their names
// (Sfcb::sameName); context entries are not (sfcb compares their names with strcmp).
bool sameName(const std::string& a, const char* b, bool anyCase);
Value* lookup(Named& list, const char* name, bool anyCase);
bool listed(const std::vector<std::string>& names, const std::string& name);
// Keeps the properties a filter lists and the keys, as sfcb's setPropertyFilter does.
void keepListed(Named& properties, const std::vector<std::string>& list,
                const std::vector<std::string>& keys);
std::vector<std::string> namesOf(const Named& list);
std::vector<std::string> namesOf(const char** list);

// ---- Objects made for providers, and the requests that own them

// Every object the host hands out is one of these, freed with its arena. An object the
// provider releases first gives up its contents then and stays, marked released, until its
// arena ends: a second release, or any other call on it, finds the mark and is refused with
// CMPI_RC_ERR_INVALID_HANDLE instead of reading freed memory.
struct Obj;
struct Arena {
    std::mutex mutex;
    std::vector<Obj*> objects;  // in creation order
    std::vector<void*> blocks;  // cmpiMalloc and friends
    ~Arena();
    void add(Obj* o);
};

struct Host;

struct Obj {
    explicit Obj(Host* h) : host(h) {}
    virtual ~Obj() {}
    // Frees what the object holds, at its release; the object itself stays with its arena.
    virtual void drop() {}
    Host* host;
    Arena* arena = nullptr;
    std::atomic<bool> released{false};
};

// The arena of the calling thread's request (null: none; the host's global arena).
extern thread_local Arena* t_arena;

struct ContextObj;

struct Host {
    explicit Host(Core& c);
    Core* core;
    const unsigned long serial;  // tells the hosts of a process apart, also at one address
    CMPIBroker broker;
    std::atomic<std::size_t> live{0};  // objects of this host not freed nor released
    Arena global;                      // objects made outside any request
    std::mutex threadsMutex;
    std::vector<ContextObj*> threadContexts;  // from prepareAttachThread, until detached
    Arena* current() { return t_arena ? t_arena : &global; }
};

Host* hostOf(const CMPIBroker* mb);
// The host of a broker; for none, CMPI_RC_ERR_INVALID_PARAMETER in rc and null.
Host* hostFor(const CMPIBroker* mb, CMPIStatus* rc);
CMPIStatus ok();
CMPIStatus rcOnly(CMPIrc rc);
void setRc(CMPIStatus* st, CMPIrc rc);

// ---- Strings: CMGetCharPtr reads hdl as the text, so a string object is found from its
// CMPIString through the plain struct around it.
struct StringObj;
struct StringEnc {
    CMPIString enc;
    StringObj* owner;
};
struct StringObj : Obj {
    StringObj(Host* h, const char* s) : Obj(h) {
        e.enc.hdl = s ? strdup(s) : nullptr;
        e.enc.ft = &ft;
        e.owner = this;
    }
    ~StringObj() override { std::free(e.enc.hdl); }
    // CMGetCharPtr of a released string reads NULL, not freed text.
    void drop() override {
        std::free(e.enc.hdl);
        e.enc.hdl = nullptr;
    }
    StringEnc e;
    static CMPIStringFT ft;
};

CMPIString* newString(Host* h, const char* s);
// The string object of s; null for a null or released string, or one the host did not make.
StringObj* stringObj(const CMPIString* s);
CMPIStatus withText(Host* h, CMPIrc rc, const std::string& msg);
CMPIStatus fromStatus(Host* h, const Status& st);
void setStatus(CMPIStatus* out, const CMPIStatus& s);

// Runs a CIMOM call and turns what it throws into the status of the call.
template <class F>
CMPIStatus guarded(Host* h, F f) {
    try {
        f();
        return ok();
    } catch (const Status& st) {
        return fromStatus(h, st);
    } catch (const std::exception& e) {
        return withText(h, CMPI_RC_ERR_FAILED, e.what());
    } catch (...) {
        return withText(h, CMPI_RC_ERR_FAILED, "unknown exception in the test kit's CIMOM");
    }
}

// ---- Conversions between CMPIData and Value (HostConvert.cpp)

// The type a value handed over as type is kept with: text as CMPI_string, text arrays as
// CMPI_stringA, as sfcb keeps them.
CMPIType storedType(CMPIType type);
Value fromC(const CMPIValue* value, CMPIType type);
CMPIData notFoundData();
// fromModel: an instance in it came from the CIMOM, so reads of its properties reach it.
CMPIData toC(Host* h, const Value& v, bool fromModel);
// The CIMOM core and the number of its context that a context of a host answers from; false
// for a null or released context, or one no host made.
bool cimomContextOf(const CMPIContext* ctx, const Core*& core, unsigned& id);

// ---- Dates and times: microseconds since 1970-01-01 UTC, or of an interval (HostDateTime.cpp)
std::string dateTimeText(CMPIUint64 micros, bool interval);
bool parseDateTime(const char* text, CMPIUint64& micros, bool& interval);

// An object handed out as an encapsulated CMPI type: enc, whose hdl is the object.
template <class Enc, class FT>
struct Handle : Obj {
    Handle(Host* h, FT* ft) : Obj(h) {
        enc.hdl = static_cast<Obj*>(this);
        enc.ft = ft;
    }
    Enc enc;
};

struct InstanceObj : Handle<CMPIInstance, CMPIInstanceFT> {
    InstanceObj(Host* h, InstanceValue v, bool model)
        : Handle(h, &ft), value(std::move(v)), fromModel(model) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        value = InstanceValue();
        filter = std::vector<std::string>();
    }
    InstanceValue value;
    bool fromModel;  // property reads reach the CIMOM
    bool filtered = false;
    std::vector<std::string> filter;      // the properties a property filter lets in
    std::vector<std::string> filterKeys;  // and the keys it keeps
    std::mutex mutex;
    static CMPIInstanceFT ft;
};

struct PathObj : Handle<CMPIObjectPath, CMPIObjectPathFT> {
    PathObj(Host* h, Path p) : Handle(h, &ft), value(std::move(p)) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        value = Path();
    }
    Path value;
    std::mutex mutex;
    static CMPIObjectPathFT ft;
};

struct ArgsObj : Handle<CMPIArgs, CMPIArgsFT> {
    explicit ArgsObj(Host* h) : Handle(h, &ft) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        value = Named();
    }
    Named value;
    std::mutex mutex;
    static CMPIArgsFT ft;
};

struct ArrayObj : Handle<CMPIArray, CMPIArrayFT> {
    ArrayObj(Host* h, CMPIType t) : Handle(h, &ft), type(t) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        elements = std::vector<Value>();
    }
    CMPIType type;  // of the elements
    std::vector<Value> elements;
    std::mutex mutex;
    static CMPIArrayFT ft;
};

struct DateTimeObj : Handle<CMPIDateTime, CMPIDateTimeFT> {
    DateTimeObj(Host* h, CMPIUint64 b, bool i) : Handle(h, &ft), micros(b), interval(i) {}
    CMPIUint64 micros;
    bool interval;
    static CMPIDateTimeFT ft;
};

struct EnumerationObj : Handle<CMPIEnumeration, CMPIEnumerationFT> {
    EnumerationObj(Host* h, std::unique_ptr<Core::Enumeration> m)
        : Handle(h, &ft), model(std::move(m)) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        model.reset();
        fetched = std::vector<Value>();
    }
    std::unique_ptr<Core::Enumeration> model;  // null: a copy, answering from fetched
    std::vector<Value> fetched;
    std::size_t next = 0;
    std::mutex mutex;
    static CMPIEnumerationFT ft;
};

struct ContextObj : Handle<CMPIContext, CMPIContextFT> {
    ContextObj(Host* h, unsigned c) : Handle(h, &ft), cimomContext(c) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        added = Named();
    }
    unsigned cimomContext;               // the Cimom context that answers its entries
    Named added;                         // entries the provider added
    std::unique_ptr<Arena> threadArena;  // a context from prepareAttachThread
    std::mutex mutex;
    static CMPIContextFT ft;
};

struct ResultObj : Handle<CMPIResult, CMPIResultFT> {
    ResultObj(Host* h, Result* r) : Handle(h, &ft), out(r) {}
    Result* out;
    std::string fault;  // what the provider did that sfcb would not survive; empty: nothing
    std::mutex mutex;
    static CMPIResultFT ft;
};

template <class T, class... A>
T* make(Host* h, A&&... args) {
    T* o = new T(h, std::forward<A>(args)...);
    h->current()->add(o);
    return o;
}

// The object behind a handle; null for a null handle or a released object.
template <class T, class E>
T* objOf(const E* e) {
    Obj* o = e ? static_cast<Obj*>(e->hdl) : nullptr;
    return o && !o->released.load() ? static_cast<T*>(o) : nullptr;
}

// Releases an object before its arena ends: its contents are freed, the object stays marked
// until then. An object released already (null from objOf), or one no arena owns, is refused.
CMPIStatus releaseObj(Obj* o);
// The release entry of a function table.
template <class T, class E>
CMPIStatus releaseOf(E* e) {
    return releaseObj(objOf<T>(e));
}
// ---- Handles

// The object behind a handle; for a null handle, CMPI_RC_ERR_INVALID_HANDLE in rc and null.
template <class T, class E>
T* checked(const E* e, CMPIStatus* rc) {
    T* o = objOf<T>(e);
    if (!o) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
    }
    return o;
}
// As checked, for a call that also takes a name: a null name is CMPI_RC_ERR_INVALID_PARAMETER.
template <class T, class E>
T* checkedNamed(const E* e, const char* name, CMPIStatus* rc) {
    T* o = objOf<T>(e);
    if (!o || !name) {
        setRc(rc, o ? CMPI_RC_ERR_INVALID_PARAMETER : CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

// What f makes of the object, under the object's lock.
template <class T, class F>
auto lockedRead(T* o, F f) -> typename std::decay<decltype(f(*o))>::type {
    std::lock_guard<std::mutex> lock(o->mutex);
    return f(*o);
}

// Runs f on the object under its lock; a null handle is CMPI_RC_ERR_INVALID_HANDLE.
template <class T, class E, class F>
CMPIStatus withObj(const E* e, F f) {
    T* o = objOf<T>(e);
    if (!o) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    f(*o);
    return ok();
}

// A copy made under the object's lock by copy(object), handed out as its handle.
template <class T, class E, class F>
E* cloneOf(const E* e, CMPIStatus* rc, F copy) {
    T* o = checked<T>(e, rc);
    if (!o) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    T* c = copy(*o);
    setRc(rc, CMPI_RC_OK);
    return &c->enc;
}

// A new object path of what path(object) reads under the object's lock.
template <class T, class E, class F>
CMPIObjectPath* newPathOf(const E* e, CMPIStatus* rc, F path) {
    T* o = checked<T>(e, rc);
    if (!o) {
        return nullptr;
    }
    Path p = lockedRead(o, path);
    setRc(rc, CMPI_RC_OK);
    return &make<PathObj>(o->host, std::move(p))->enc;
}

InstanceValue instanceCopy(InstanceObj* i);

// Runs a model call; false, with its status in rc, where it fails.
template <class F>
bool modelCall(Host* h, CMPIStatus* rc, F f) {
    CMPIStatus st = guarded(h, f);
    if (st.rc != CMPI_RC_OK) {
        setStatus(rc, st);
        return false;
    }
    return true;
}

// ---- Named values (properties, keys, arguments, context entries) and elements of objects;
// list(object) gives the list.

// The size of the list, under the object's lock.
template <class T, class E, class L>
CMPICount countOf(const E* e, CMPIStatus* rc, L list) {
    T* o = checked<T>(e, rc);
    if (!o) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(list(*o).size());
}
// Copies the value named name into out; false, with CMPI_RC_ERR_NOT_FOUND, for none.
template <class T, class L>
bool copyNamed(T* o, L list, const char* name, Value& out, CMPIStatus* rc, bool anyCase = true) {
    std::lock_guard<std::mutex> lock(o->mutex);
    const Value* found = lookup(list(*o), name, anyCase);
    if (!found) {
        setRc(rc, CMPI_RC_ERR_NOT_FOUND);
        return false;
    }
    out = *found;
    return true;
}
// Copies the entry at index into out; false, with CMPI_RC_ERR_NO_SUCH_PROPERTY, past the end.
template <class T, class L, class Entry>
bool copyAt(T* o, L list, CMPICount index, Entry& out, CMPIStatus* rc) {
    std::lock_guard<std::mutex> lock(o->mutex);
    const auto& l = list(*o);
    if (index >= l.size()) {
        setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return false;
    }
    out = l[index];
    return true;
}
// A value found, as the data of a call that succeeds; state is added to the data's state.
CMPIData handOut(Host* h, const Value& v, CMPIStatus* rc, bool fromModel, CMPIValueState state);
// As handOut, for an entry got by index: its name goes to name, if asked for, first.
CMPIData handOutEntry(Host* h, const std::pair<std::string, Value>& entry, CMPIString** name,
                      CMPIStatus* rc, bool fromModel, CMPIValueState state);
// getX(handle, name, rc) of a named-value list.
template <class T, class E, class L>
CMPIData namedGet(const E* e, const char* name, CMPIStatus* rc, L list, CMPIValueState state) {
    T* o = checkedNamed<T>(e, name, rc);
    Value v;
    if (!o || !copyNamed(o, list, name, v, rc)) {
        return notFoundData();
    }
    return handOut(o->host, v, rc, false, state);
}
// getXAt(handle, index, name, rc) of a named-value list.
template <class T, class E, class L>
CMPIData namedGetAt(const E* e, CMPICount index, CMPIString** name, CMPIStatus* rc, L list,
                    CMPIValueState state) {
    T* o = checked<T>(e, rc);
    std::pair<std::string, Value> entry;
    if (!o || !copyAt(o, list, index, entry, rc)) {
        return notFoundData();
    }
    return handOutEntry(o->host, entry, name, rc, false, state);
}
// Sets the value of a name, or adds it at the end; a name already there keeps its first
// spelling.
void putNamed(Named& list, const std::string& name, Value v, bool anyCase = true);
// addX(handle, name, value, type): put(object, value) runs under the object's lock. The value
// is read before the lock is taken, since it may be the object itself.
template <class T, class E, class F>
CMPIStatus namedAdd(const E* e, const char* name, const CMPIValue* value, CMPIType type, F put) {
    T* o = objOf<T>(e);
    if (!o) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    if (!name) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    Value v = fromC(value, type);
    std::lock_guard<std::mutex> lock(o->mutex);
    put(*o, std::move(v));
    return ok();
}

// ---- Shared by the function tables and the broker
Named& argsOf(ArgsObj& o);
Named& entriesOf(ContextObj& o);
Path pathCopy(const CMPIObjectPath* op, bool& okay);
CMPIString* pathToString(const CMPIObjectPath* op, CMPIStatus* rc);
// A value and a path as sfcb writes them in text.
std::string valueText(const Value& v);
std::string pathText(const Path& p);

extern CMPIBrokerFT brokerFT;
extern CMPIBrokerEncFT brokerEncFT;
extern CMPIBrokerExtFT brokerExtFT;
extern CMPIBrokerMemFT brokerMemFT;

}  // namespace Hosted
}  // namespace TarvikTestKit

#endif
