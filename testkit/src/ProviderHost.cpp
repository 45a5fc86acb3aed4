// The provider host: a CMPI 2.0 broker's C function tables over the in-memory CIMOM, and the
// loader. Compiled against the CMPI C headers (cmpidt.h, cmpift.h) only; the CIMOM is reached
// through HostModel.
#include <tarviksmash-testkit/ProviderHost.h>

#include <cmpidt.h>
#include <cmpift.h>

#include <dlfcn.h>
#include <pthread.h>
#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "HostModel.h"

// Runs CMPI providers in the calling process: it fills a broker's function tables, loads a
// provider library, calls its entry points and gathers what they return as plain values. A call
// through LoadedProvider opens a request, whose arena becomes the thread's current one and owns
// the objects made until the call ends; outside a request they go to the host's own arena. A
// handle leads back to its object, which is checked for release before use. Up-calls copy their
// arguments, go through the Model and turn what it throws into a CMPIStatus. The ProviderHost must
// outlive the providers it loaded.
static_assert(TarvikTestKit::CimType::string == CMPI_string, "CMPIType codes");
// Value::type is filled from the CMPI constants and switched on as such, while tests use the
// CimType codes, so the two must be the same numbers. A difference stops the build instead of
// giving values of the wrong type.
static_assert(TarvikTestKit::CimType::uint32 == CMPI_uint32, "CMPIType codes");
static_assert(TarvikTestKit::CimType::boolean == CMPI_boolean, "CMPIType codes");
static_assert(TarvikTestKit::CimType::dateTime == CMPI_dateTime, "CMPIType codes");
static_assert(TarvikTestKit::CimType::sint64 == CMPI_sint64, "CMPIType codes");
static_assert(TarvikTestKit::CimType::array == CMPI_ARRAY, "CMPIType codes");

namespace TarvikTestKit {

// ---- Values

Value Value::ofString(const std::string& s) {
    Value v;
    v.type = CMPI_string;
    v.text = s;
    return v;
}
Value Value::ofUint16(unsigned short u) {
    Value v;
    v.type = CMPI_uint16;
    v.uint = u;
    return v;
}
Value Value::ofUint32(unsigned u) {
    Value v;
    v.type = CMPI_uint32;
    v.uint = u;
    return v;
}
Value Value::ofBoolean(bool b) {
    Value v;
    v.type = CMPI_boolean;
    v.boolean = b;
    return v;
}
// The path is copied into an object of its own, so later changes to the caller's path do not reach
// the value.
Value Value::ofRef(const Path& path) {
    Value v;
    v.type = CMPI_ref;
    v.ref = std::make_shared<Path>(path);
    return v;
}
// For the two text types nullText is set along with null, so code that looks at nullText alone
// finds no text either. An array type such as CMPI_stringA gets null only.
Value Value::nullOf(unsigned type) {
    Value v;
    v.type = type;
    v.null = true;
    v.nullText = type == CMPI_string || type == CMPI_chars;
    return v;
}

// Compares names exactly, unlike the lookups a provider makes through the tables, and returns the
// first match. The pointer goes into the list and is good until the list changes.
const Value* find(const Named& list, const std::string& name) {
    for (const auto& n : list) {
        if (n.first == name) {
            return &n.second;
        }
    }
    return nullptr;
}

namespace {

using HostModel::Model;

// Keys, properties and arguments are found whatever the case of their names
// (HostModel::sameName); context entries are not (sfcb compares their names with strcmp).
bool sameName(const std::string& a, const char* b, bool anyCase) {
    return anyCase ? HostModel::sameName(a, b) : a == b;
}
// Gives the first match, as a pointer into the list. It holds until the list grows or is replaced,
// so callers copy from it or assign to it while they still hold the lock of the object that owns
// the list.
Value* lookup(Named& list, const char* name, bool anyCase) {
    for (auto& n : list) {
        if (sameName(n.first, name, anyCase)) {
            return &n.second;
        }
    }
    return nullptr;
}
bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&name](const std::string& n) { return HostModel::sameName(n, name); });
}
// Keeps the properties a filter lists and the keys, as sfcb's setPropertyFilter does.
void keepListed(Named& properties, const std::vector<std::string>& list,
                const std::vector<std::string>& keys) {
    // The order of what stays is kept. With properties A, B and C, a list of "b" and a key "A",
    // the result is A, B: names match in any case, and a key stays although it was not listed.
    properties.erase(std::remove_if(properties.begin(), properties.end(),
                                    [&](const std::pair<std::string, Value>& p) {
                                        return !listed(list, p.first) && !listed(keys, p.first);
                                    }),
                     properties.end());
}
std::vector<std::string> namesOf(const Named& list) {
    std::vector<std::string> out;
    for (const auto& n : list) {
        out.push_back(n.first);
    }
    return out;
}
// Reads up to the NULL that ends the list. A NULL list and a list with no names both give an empty
// vector, so callers cannot tell them apart afterwards; instSetPropertyFilter tests for NULL
// itself for that reason.
std::vector<std::string> namesOf(const char** list) {
    std::vector<std::string> out;
    for (const char** p = list; p && *p; ++p) {
        out.push_back(*p);
    }
    return out;
}

// ---- Objects made for providers, and the requests that own them

// Every object the host hands out is one of these, freed with its arena. An object the
// provider releases first gives up its contents then and stays, marked released, until its
// arena ends: a second release, or any other call on it, finds the mark and is refused with
// CMPI_RC_ERR_INVALID_HANDLE instead of reading freed memory.
struct Obj;
struct Arena {
    // Guards both lists. Threads without an arena of their own share the host's global one, so
    // objects and blocks can be added from several threads at once.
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
    // Null until Arena::add sets it. A context from bPrepareAttachThread is never added to an
    // arena and keeps null here, which is how releaseObj knows to refuse its release.
    Arena* arena = nullptr;
    // Atomic because it is read before the object's own lock is taken, and because releaseObj uses
    // an exchange on it to let one of several releases win.
    std::atomic<bool> released{false};
};

// The arena that new objects of this thread go to. A RequestState or bAttachThread sets it; null,
// as in a thread just started, means the global arena of the host that makes the object.
thread_local Arena* t_arena = nullptr;

struct ContextObj;

std::atomic<unsigned long> g_hosts(0);

// Has to stay at one address: the broker's hdl and the host pointer of the objects refer to it.
// ProviderHost::Impl holds it on the heap, so moving pointers to the Impl does not move the host.
struct Host {
    explicit Host(Cimom& c) : model(HostModel::makeModel(c)), serial(++g_hosts) {}
    std::unique_ptr<Model> model;
    const unsigned long serial;  // tells the hosts of a process apart, also at one address
    CMPIBroker broker;
    std::atomic<std::size_t> live{0};  // objects of this host not freed nor released
    // Declared after model and live, hence destroyed before them: freeing its objects still counts
    // live down and may destroy enumerations that came from the model.
    Arena global;                      // objects made outside any request
    std::mutex threadsMutex;
    std::vector<ContextObj*> threadContexts;  // from prepareAttachThread, until detached
    Arena* current() { return t_arena ? t_arena : &global; }
};

// The objects of an arena are freed last made first; an object's destructor frees nothing
// else, so the order only mirrors a CIMOM's.
Arena::~Arena() {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        // An object released early was taken off the count by releaseObj already; counting it here
        // again would make liveObjects wrong.
        if (!(*it)->released.load()) {
            --(*it)->host->live;
        }
        delete *it;
    }
    for (void* b : blocks) {
        std::free(b);
    }
}

// From here the arena owns the object and will delete it, so an object may be added to one arena
// only. The live count goes up here and comes down at release or at deletion, whichever is first.
void Arena::add(Obj* o) {
    std::lock_guard<std::mutex> lock(mutex);
    o->arena = this;
    objects.push_back(o);
    ++o->host->live;
}

// hdl is set to the Host in the ProviderHost::Impl constructor, so the broker passed must be one
// of those. A null broker gives null, which callers answer with a status.
Host* hostOf(const CMPIBroker* mb) {
    return mb ? static_cast<Host*>(mb->hdl) : nullptr;
}

CMPIStatus ok() {
    CMPIStatus s = {CMPI_RC_OK, nullptr};
    return s;
}
CMPIStatus rcOnly(CMPIrc rc) {
    CMPIStatus s = {rc, nullptr};
    return s;
}
// Callers of the C tables may pass NULL when they do not want the status. The message is cleared
// too, so a text left from an earlier call cannot be read with the new code.
void setRc(CMPIStatus* st, CMPIrc rc) {
    if (st) {
        st->rc = rc;
        st->msg = nullptr;
    }
}

// ---- Strings: CMGetCharPtr reads hdl as the text, so a string object is found from its
// CMPIString through the plain struct around it.
struct StringObj;
struct StringEnc {
    // Has to stay the first member: stringObj gets from a CMPIString pointer to this struct by a
    // cast, which holds only while both start at the same address.
    CMPIString enc;
    StringObj* owner;
};
struct StringObj : Obj {
    StringObj(Host* h, const char* s) : Obj(h) {
        // The text is copied, so the caller's buffer may go at once. A NULL text stays NULL and is
        // not turned into an empty string; toC and pathGetHostname rely on the difference.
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

// Puts the string in the calling thread's current arena. A message in a CMPIStatus therefore lives
// as long as that arena, and whoever needs it for longer has to copy it, as statusOf does.
CMPIString* newString(Host* h, const char* s) {
    StringObj* o = new StringObj(h, s);
    h->current()->add(o);
    return &o->e.enc;
}

// The string object of s; null for a null or released string, or one the host did not make.
StringObj* stringObj(const CMPIString* s);

CMPIStatus withText(Host* h, CMPIrc rc, const std::string& msg) {
    CMPIStatus s = {rc, newString(h, msg.c_str())};
    return s;
}

CMPIStatus fromStatus(Host* h, const Status& st) {
    // A message that is present but empty becomes a string object with empty text; no message
    // becomes a null msg. upCallStatus later fills the second case in for up-calls.
    CMPIStatus s = {static_cast<CMPIrc>(st.rc),
                    st.hasMessage ? newString(h, st.message.c_str()) : nullptr};
    return s;
}

// Runs a model call and turns what it throws into the status of the call.
template <class F>
CMPIStatus guarded(Host* h, F f) {
    // The callers are C function tables, and the code behind them may be C, so no C++ exception
    // may leave here. A Status keeps its code and text, another std::exception becomes
    // CMPI_RC_ERR_FAILED with its what(), and anything else gets a fixed text.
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

void setStatus(CMPIStatus* out, const CMPIStatus& s) {
    if (out) {
        *out = s;
    }
}

// ---- Conversions between CMPIData and Value

CMPIData toC(Host* h, const Value& v, bool fromModel);
Value fromC(const CMPIValue* value, CMPIType type);

// An object handed out as an encapsulated CMPI type: enc, whose hdl is the object.
template <class Enc, class FT>
struct Handle : Obj {
    Handle(Host* h, FT* ft) : Obj(h) {
        // Stored as an Obj pointer, not as a pointer to the derived type, because hdl is a void*
        // and objOf turns it back into an Obj* first. Both conversions must name the same type.
        enc.hdl = static_cast<Obj*>(this);
        enc.ft = ft;
    }
    Enc enc;
};

struct InstanceObj : Handle<CMPIInstance, CMPIInstanceFT> {
    // fromModel is set for instances handed out by bGetInstance and by an enumeration, and is
    // false for those a provider makes and for clones.
    InstanceObj(Host* h, InstanceValue v, bool model)
        : Handle(h, &ft), value(std::move(v)), fromModel(model) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        value = InstanceValue();
        filter = std::vector<std::string>();
    }
    InstanceValue value;
    bool fromModel;  // property reads reach the CIMOM
    // Kept apart from filter because a filter may be set with an empty list; then only the keys
    // are let in, which is not the same as having no filter.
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

// The size is fixed when the array is made: arrSet replaces an element within the range and never
// adds one. Elements are kept as plain values and become CMPIData when they are read.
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

// Nothing changes the two fields after construction, so there is no lock here as there is in the
// other objects, and no drop either, as there is nothing to free.
struct DateTimeObj : Handle<CMPIDateTime, CMPIDateTimeFT> {
    DateTimeObj(Host* h, CMPIUint64 b, bool i) : Handle(h, &ft), micros(b), interval(i) {}
    CMPIUint64 micros;
    bool interval;
    static CMPIDateTimeFT ft;
};

struct EnumerationObj : Handle<CMPIEnumeration, CMPIEnumerationFT> {
    EnumerationObj(Host* h, std::unique_ptr<HostModel::Enumeration> m)
        : Handle(h, &ft), model(std::move(m)) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        model.reset();
        fetched = std::vector<Value>();
    }
    std::unique_ptr<HostModel::Enumeration> model;  // null: a copy, answering from fetched
    std::vector<Value> fetched;
    // Position in fetched, and only there: a value taken straight from the model does not move it.
    // It counts once enumToArray has filled fetched.
    std::size_t next = 0;
    std::mutex mutex;
    static CMPIEnumerationFT ft;
};

struct ContextObj : Handle<CMPIContext, CMPIContextFT> {
    ContextObj(Host* h, TarvikStandInCmpiContext* m) : Handle(h, &ft), model(m) {}
    void drop() override {
        std::lock_guard<std::mutex> lock(mutex);
        added = Named();
    }
    // Not owned, and shared by clones and thread contexts, so they all read the same entries of
    // the CIMOM while each has its own added list.
    TarvikStandInCmpiContext* model;     // the Cimom context that answers its entries
    Named added;                         // entries the provider added
    // Owned here, so deleting the context in bDetachThread frees what the thread made. Null for
    // other contexts.
    std::unique_ptr<Arena> threadArena;  // a context from prepareAttachThread
    std::mutex mutex;
    static CMPIContextFT ft;
};

struct ResultObj : Handle<CMPIResult, CMPIResultFT> {
    ResultObj(Host* h, Result* r) : Handle(h, &ft), out(r) {}
    // Points at the Result on the stack of LoadedProvider::Impl::run, so a provider may return
    // data only while its call is running.
    Result* out;
    std::string fault;  // what the provider did that sfcb would not survive; empty: nothing
    std::mutex mutex;
    static CMPIResultFT ft;
};

template <class T, class... A>
T* make(Host* h, A&&... args) {
    // The new object goes to the arena of the calling thread, not to that of an object it is made
    // from. A clone made inside a request ends with the request even if the original lives in the
    // global arena.
    T* o = new T(h, std::forward<A>(args)...);
    h->current()->add(o);
    return o;
}

// The object behind a handle; null for a null handle or a released object.
template <class T, class E>
T* objOf(const E* e) {
    // The cast down to T is not checked, so the template argument has to be the type whose handle
    // this is. A released object can still be looked at because its memory stays until the arena
    // ends.
    Obj* o = e ? static_cast<Obj*>(e->hdl) : nullptr;
    return o && !o->released.load() ? static_cast<T*>(o) : nullptr;
}

StringObj* stringObj(const CMPIString* s) {
    // The function table tells the host's own strings from others. It must be compared before the
    // cast, since a string made elsewhere has no owner pointer behind its CMPIString.
    if (!s || s->ft != &StringObj::ft) {
        return nullptr;
    }
    StringObj* o = reinterpret_cast<const StringEnc*>(s)->owner;
    return !o->released.load() ? o : nullptr;
}

// Releases an object before its arena ends: its contents are freed, the object stays marked
// until then. An object released already (null from objOf), or one no arena owns, is refused.
CMPIStatus releaseObj(Obj* o) {
    // The exchange lets exactly one caller through when two threads release the same object at the
    // same time; the other sees the mark and is refused, so drop runs once and live goes down
    // once.
    if (!o || !o->arena || o->released.exchange(true)) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    o->drop();
    --o->host->live;
    return ok();
}
// The release entry of a function table.
template <class T, class E>
CMPIStatus releaseOf(E* e) {
    return releaseObj(objOf<T>(e));
}

// ---- Dates and times: microseconds since 1970-01-01 UTC, or of an interval.

std::string dateTimeText(CMPIUint64 micros, bool interval) {
    char buf[96];
    // An interval of 90061000005 microseconds is 90061 s and 5 us: 1 day, 1 hour, 1 minute and 1
    // second, written "00000001010101.000005:000". Either form is 25 characters, the length
    // parseDateTime asks for.
    const unsigned long long us = micros % 1000000;
    unsigned long long s = micros / 1000000;
    if (interval) {
        std::snprintf(buf, sizeof buf, "%08llu%02llu%02llu%02llu.%06llu:000", s / 86400,
                      (s / 3600) % 24, (s / 60) % 60, s % 60, us);
    } else {
        time_t t = static_cast<time_t>(s);
        struct tm tm;
        gmtime_r(&t, &tm);
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06llu+000", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
    }
    return buf;
}

bool parseDateTime(const char* text, CMPIUint64& micros, bool& interval) {
    // Takes the fixed 25-character form alone: 14 digits, a point, 6 digits, a separator and 3
    // digits. micros and interval are written on success; callers that pass them on have set them
    // to start values first.
    if (!text || std::strlen(text) != 25 || text[14] != '.') {
        return false;
    }
    // Every place but the point and the separator must be a digit, so num below can subtract '0'
    // without further checks. A value with asterisks for unknown digits is refused here.
    for (int i = 0; i < 25; ++i) {
        if (i != 14 && i != 21 && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    auto num = [text](int from, int len) {
        unsigned long long n = 0;
        for (int i = from; i < from + len; ++i) {
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return n;
    };
    const unsigned long long us = num(15, 6);
    // A colon marks an interval: 8 digits of days, then hours, minutes and seconds.
    // "00000001010101.000005:000" gives ((1 * 24 + 1) * 60 + 1) * 60 + 1 = 90061 seconds, then the
    // 5 microseconds.
    if (text[21] == ':') {
        interval = true;
        micros =
            (((num(0, 8) * 24 + num(8, 2)) * 60 + num(10, 2)) * 60 + num(12, 2)) * 1000000 + us;
        return true;
    }
    if (text[21] != '+' && text[21] != '-') {
        return false;
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(num(0, 4)) - 1900;
    tm.tm_mon = static_cast<int>(num(4, 2)) - 1;
    tm.tm_mday = static_cast<int>(num(6, 2));
    tm.tm_hour = static_cast<int>(num(8, 2));
    tm.tm_min = static_cast<int>(num(10, 2));
    tm.tm_sec = static_cast<int>(num(12, 2));
    // timegm reads the fields as UTC, whatever the time zone of the process, so the offset in the
    // text is the one correction left to make.
    long long s = static_cast<long long>(timegm(&tm));
    const long long offset = static_cast<long long>(num(22, 3)) * 60;
    // The offset is in minutes and says how far local time is ahead of UTC, so a plus is
    // subtracted. "20240102030405.000006+060" is 03:04:05 local and 02:04:05 UTC, 3600 seconds
    // earlier.
    s -= text[21] == '+' ? offset : -offset;
    interval = false;
    micros = static_cast<CMPIUint64>(s) * 1000000 + us;
    return true;
}

// ---- Value <-> CMPIData

// The type a value handed over as type is kept with: text as CMPI_string, text arrays as
// CMPI_stringA, as sfcb keeps them.
CMPIType storedType(CMPIType type) {
    if (type == CMPI_chars) {
        return CMPI_string;
    }
    if (type == CMPI_charsA) {
        return CMPI_stringA;
    }
    return type;
}

Value fromC(const CMPIValue* value, CMPIType type) {
    Value v;
    v.type = storedType(type);
    // No value pointer means CIM NULL of the given type, which is how a provider sets a property
    // or key to NULL.
    if (!value) {
        return Value::nullOf(v.type);
    }
    // Tested before the switch because the array bit makes the code differ from all its cases. The
    // elements are copied under the array's lock, so the value does not follow later arrSet calls.
    if (type & CMPI_ARRAY) {
        ArrayObj* a = objOf<ArrayObj>(value->array);
        if (!a) {
            return Value::nullOf(v.type);
        }
        std::lock_guard<std::mutex> lock(a->mutex);
        v.elements = a->elements;
        return v;
    }
    switch (type) {
        case CMPI_boolean:
            v.boolean = value->boolean != 0;
            break;
        case CMPI_char16:
            v.uint = value->char16;
            break;
        case CMPI_real32:
            v.real = value->real32;
            break;
        case CMPI_real64:
            v.real = value->real64;
            break;
        case CMPI_uint8:
            v.uint = value->uint8;
            break;
        case CMPI_uint16:
            v.uint = value->uint16;
            break;
        case CMPI_uint32:
            v.uint = value->uint32;
            break;
        case CMPI_uint64:
            v.uint = value->uint64;
            break;
        case CMPI_sint8:
            v.sint = value->sint8;
            break;
        case CMPI_sint16:
            v.sint = value->sint16;
            break;
        case CMPI_sint32:
            v.sint = value->sint32;
            break;
        case CMPI_sint64:
            v.sint = value->sint64;
            break;
        case CMPI_chars:
            // As in sfcb: for CMPI_chars the value pointer is the text itself.
            v.text = reinterpret_cast<const char*>(value);
            break;
        case CMPI_string:
            // A string of the host's that was released is CIM NULL; one made elsewhere is read.
            if (!value->string ||
                (value->string->ft == &StringObj::ft && !stringObj(value->string))) {
                return Value::nullOf(CMPI_string);
            }
            // A string object whose text is NULL is not a CIM NULL: it stays a string with
            // nullText set, and toC gives it back as a string object with NULL text.
            v.nullText = value->string->hdl == nullptr;
            v.text = v.nullText ? "" : static_cast<const char*>(value->string->hdl);
            break;
        case CMPI_instance: {
            InstanceObj* i = objOf<InstanceObj>(value->inst);
            if (!i) {
                return Value::nullOf(type);
            }
            std::lock_guard<std::mutex> lock(i->mutex);
            // A full copy under the instance's lock: changes the provider makes to its instance
            // afterwards do not reach the value that holds it.
            v.instance = std::make_shared<InstanceValue>(i->value);
            break;
        }
        case CMPI_ref: {
            PathObj* p = objOf<PathObj>(value->ref);
            if (!p) {
                return Value::nullOf(type);
            }
            std::lock_guard<std::mutex> lock(p->mutex);
            v.ref = std::make_shared<Path>(p->value);
            break;
        }
        case CMPI_dateTime: {
            DateTimeObj* d = objOf<DateTimeObj>(value->dateTime);
            if (!d) {
                return Value::nullOf(type);
            }
            // Kept as text, since that is what Value carries. toC parses it again, so the
            // microseconds and the interval flag survive the round trip.
            v.text = dateTimeText(d->micros, d->interval);
            v.interval = d->interval;
            break;
        }
        default:
            break;
    }
    return v;
}

// The answer of a failed or empty read: zeroed value, type CMPI_null and state CMPI_notFound. It
// carries no status, so the caller must have set rc.
CMPIData notFoundData() {
    CMPIData d;
    std::memset(&d, 0, sizeof d);
    d.type = CMPI_null;
    d.state = CMPI_notFound;
    return d;
}

CMPIData toC(Host* h, const Value& v, bool fromModel) {
    CMPIData d;
    std::memset(&d, 0, sizeof d);
    // Comes before the null test, so a value marked as both not found and null is reported as not
    // found. ProviderHost::valueOf tests in the same order.
    if (v.notFound) {
        return notFoundData();
    }
    d.type = static_cast<CMPIType>(v.type);
    if (v.null) {
        d.state = CMPI_nullValue;
        return d;
    }
    d.state = CMPI_goodValue;
    if (v.type & CMPI_ARRAY) {
        // The array object stores the element type, without the array bit and with CMPI_chars as
        // CMPI_string, while the data keeps the array type. The elements are copied as they are;
        // arrGet converts one when it is asked for.
        ArrayObj* a = make<ArrayObj>(h, storedType(static_cast<CMPIType>(v.type & ~CMPI_ARRAY)));
        a->elements = v.elements;
        d.value.array = &a->enc;
        return d;
    }
    switch (v.type) {
        case CMPI_boolean:
            d.value.boolean = v.boolean ? 1 : 0;
            break;
        case CMPI_char16:
            d.value.char16 = static_cast<CMPIChar16>(v.uint);
            break;
        case CMPI_real32:
            d.value.real32 = static_cast<CMPIReal32>(v.real);
            break;
        case CMPI_real64:
            d.value.real64 = v.real;
            break;
        case CMPI_uint8:
            d.value.uint8 = static_cast<CMPIUint8>(v.uint);
            break;
        case CMPI_uint16:
            d.value.uint16 = static_cast<CMPIUint16>(v.uint);
            break;
        case CMPI_uint32:
            d.value.uint32 = static_cast<CMPIUint32>(v.uint);
            break;
        case CMPI_uint64:
            d.value.uint64 = v.uint;
            break;
        case CMPI_sint8:
            d.value.sint8 = static_cast<CMPISint8>(v.sint);
            break;
        case CMPI_sint16:
            d.value.sint16 = static_cast<CMPISint16>(v.sint);
            break;
        case CMPI_sint32:
            d.value.sint32 = static_cast<CMPISint32>(v.sint);
            break;
        case CMPI_sint64:
            d.value.sint64 = v.sint;
            break;
        case CMPI_chars:
        case CMPI_string:
            d.type = CMPI_string;
            // The text is copied into a new string object in the current arena, so the data does
            // not depend on v after the return.
            d.value.string = newString(h, v.nullText ? nullptr : v.text.c_str());
            break;
        case CMPI_instance:
            // A value of type instance that holds none is answered as CIM NULL, so the provider
            // gets no null pointer marked as a good value. References below are treated the same
            // way. fromModel passes on to the new instance.
            if (v.instance) {
                d.value.inst = &make<InstanceObj>(h, *v.instance, fromModel)->enc;
            } else {
                d.state = CMPI_nullValue;
            }
            break;
        case CMPI_ref:
            if (v.ref) {
                d.value.ref = &make<PathObj>(h, *v.ref)->enc;
            } else {
                d.state = CMPI_nullValue;
            }
            break;
        case CMPI_dateTime: {
            CMPIUint64 micros = 0;
            bool interval = false;
            // Text that does not parse is marked CMPI_badValue and not CMPI_nullValue: there was a
            // value, but it cannot be given as a date and time.
            if (parseDateTime(v.text.c_str(), micros, interval)) {
                d.value.dateTime = &make<DateTimeObj>(h, micros, interval)->enc;
            } else {
                d.state = CMPI_badValue;
            }
            break;
        }
        default:
            d.state = CMPI_badValue;
            break;
    }
    return d;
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
    // The handle is judged first: with both handle and name missing the answer is
    // CMPI_RC_ERR_INVALID_HANDLE.
    if (!o || !name) {
        setRc(rc, o ? CMPI_RC_ERR_INVALID_PARAMETER : CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

// What f makes of the object, under the object's lock.
template <class T, class F>
auto lockedRead(T* o, F f) -> typename std::decay<decltype(f(*o))>::type {
    // The return type is decayed so that the result is a copy made while the lock is held. argsOf
    // and entriesOf return references, and without the decay such a reference would be used after
    // the lock is gone.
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
    // The mutex is not recursive, so f must not call anything that locks the same object again;
    // callers read values from other handles before they get here.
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
    // The copy is created while this lock is held, so an arena's lock is taken inside an object's.
    // Nothing here takes them in the opposite order, which would risk a deadlock.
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
    // The path is copied under the lock and the new object made after it, so the result is
    // independent of the object it came from.
    Path p = lockedRead(o, path);
    setRc(rc, CMPI_RC_OK);
    return &make<PathObj>(o->host, std::move(p))->enc;
}

InstanceValue instanceCopy(InstanceObj* i) {
    return lockedRead(i, [](InstanceObj& o) { return o.value; });
}

// Runs a model call; false, with its status in rc, where it fails.
template <class F>
bool modelCall(Host* h, CMPIStatus* rc, F f) {
    // Leaves rc alone when the call succeeds, so the caller must still set it; upCall writes rc in
    // both cases.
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
    // Copies out instead of returning a pointer, so that the caller can build CMPI objects from
    // the value without holding the lock and without caring whether another thread changes the
    // list.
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
    // Index is unsigned and counts from 0: with three entries, 2 is the last and 3 is refused. A
    // caller that walks up to the count never meets this.
    if (index >= l.size()) {
        setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return false;
    }
    out = l[index];
    return true;
}
// A value found, as the data of a call that succeeds; state is added to the data's state.
CMPIData handOut(Host* h, const Value& v, CMPIStatus* rc, bool fromModel, CMPIValueState state) {
    setRc(rc, CMPI_RC_OK);
    CMPIData d = toC(h, v, fromModel);
    // Added with an or, so a key that is CIM NULL comes back with both CMPI_nullValue and
    // CMPI_keyValue set. toC has already cleared and set the rest.
    d.state |= state;
    return d;
}
// As handOut, for an entry got by index: its name goes to name, if asked for, first.
CMPIData handOutEntry(Host* h, const std::pair<std::string, Value>& entry, CMPIString** name,
                      CMPIStatus* rc, bool fromModel, CMPIValueState state) {
    if (name) {
        *name = newString(h, entry.first.c_str());
    }
    return handOut(h, entry.second, rc, fromModel, state);
}
// getX(handle, name, rc) of a named-value list.
template <class T, class E, class L>
CMPIData namedGet(const E* e, const char* name, CMPIStatus* rc, L list, CMPIValueState state) {
    T* o = checkedNamed<T>(e, name, rc);
    Value v;
    // The conditions run left to right, and the first that fails has set rc: a bad handle or name
    // in checkedNamed, a missing entry in copyNamed. The data returned is then the same for both.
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
void putNamed(Named& list, const std::string& name, Value v, bool anyCase = true) {
    // Replaces the value in place, so the entry also keeps its index. Setting "name" after "Name"
    // leaves one entry, called "Name", with the new value.
    if (Value* there = lookup(list, name.c_str(), anyCase)) {
        *there = std::move(v);
        return;
    }
    list.emplace_back(name, std::move(v));
}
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

// ---- CMPIString

CMPIStatus strRelease(CMPIString* s) {
    return releaseObj(stringObj(s));
}
CMPIString* strClone(const CMPIString* s, CMPIStatus* rc) {
    StringObj* o = stringObj(s);
    if (!o) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    // Makes a new copy of the text; releasing either string does not affect the other.
    return newString(o->host, static_cast<const char*>(s->hdl));
}
const char* strChars(const CMPIString* s, CMPIStatus* rc) {
    if (!stringObj(s)) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    // The pointer goes to the string object's own buffer and is good until that string is released
    // or its arena ends. The provider must not free it.
    return static_cast<const char*>(s->hdl);
}
// The entries of this and the other tables go by position, in the order of the struct in cmpift.h.
// Two functions of the same signature could change places without a compiler error.
CMPIStringFT StringObj::ft = {CMPICurrentVersion, strRelease, strClone, strChars};

// ---- CMPIInstance

Named& propertiesOf(InstanceObj& o) {
    return o.value.properties;
}

CMPIInstance* instClone(const CMPIInstance* i, CMPIStatus* rc) {
    return cloneOf<InstanceObj>(i, rc, [](InstanceObj& o) {
        // Made with fromModel false, so reading properties of a clone does not reach the CIMOM,
        // even if the original came from there. The filter goes along, so the clone ignores the
        // same properties.
        InstanceObj* c = make<InstanceObj>(o.host, o.value, false);
        c->filtered = o.filtered;
        c->filter = o.filter;
        c->filterKeys = o.filterKeys;
        return c;
    });
}
// A property of an instance from the CIMOM is read through it, which may refuse the read.
bool modelRead(InstanceObj* o, const std::string& name, CMPIStatus* rc) {
    if (!o->fromModel) {
        return true;
    }
    std::string ns, cls;
    {
        // The names are copied and the lock dropped before the model is called, since propertyRead
        // may wait or throw and other threads should still be able to use the instance.
        std::lock_guard<std::mutex> lock(o->mutex);
        ns = o->value.path.ns;
        cls = o->value.path.cls;
    }
    return modelCall(o->host, rc, [&] { o->host->model->propertyRead(ns, cls, name); });
}
CMPIData instGetProperty(const CMPIInstance* i, const char* name, CMPIStatus* rc) {
    InstanceObj* o = checkedNamed<InstanceObj>(i, name, rc);
    Value v;
    // The CIMOM is told of the read before the property is looked up, so a read of a property the
    // instance does not have reaches it too, and a refusal by the CIMOM wins over
    // CMPI_RC_ERR_NOT_FOUND.
    if (!o || !modelRead(o, name, rc) || !copyNamed(o, propertiesOf, name, v, rc)) {
        return notFoundData();
    }
    return handOut(o->host, v, rc, o->fromModel, 0);
}
CMPIData instGetPropertyAt(const CMPIInstance* i, CMPICount index, CMPIString** name,
                           CMPIStatus* rc) {
    InstanceObj* o = checked<InstanceObj>(i, rc);
    std::pair<std::string, Value> p;
    // Here the entry is fetched first, as its name is needed to tell the CIMOM. An index past the
    // end therefore never reaches the CIMOM.
    if (!o || !copyAt(o, propertiesOf, index, p, rc) || !modelRead(o, p.first, rc)) {
        return notFoundData();
    }
    return handOutEntry(o->host, p, name, rc, o->fromModel, 0);
}
CMPICount instGetPropertyCount(const CMPIInstance* i, CMPIStatus* rc) {
    return countOf<InstanceObj>(i, rc, propertiesOf);
}
CMPIStatus instSetProperty(const CMPIInstance* i, const char* name, const CMPIValue* value,
                           CMPIType type) {
    return namedAdd<InstanceObj>(i, name, value, type, [name](InstanceObj& o, Value v) {
        // The call still succeeds when the filter leaves the property out, so a provider can set
        // all it knows and need not look at the list itself.
        if (o.filtered && !listed(o.filter, name) && !listed(o.filterKeys, name)) {
            return;  // left out by the property filter, as sfcb does
        }
        putNamed(o.value.properties, name, std::move(v));
    });
}
CMPIObjectPath* instGetObjectPath(const CMPIInstance* i, CMPIStatus* rc) {
    return newPathOf<InstanceObj>(i, rc, [](InstanceObj& o) { return o.value.path; });
}
// As sfcb: a NULL list changes nothing; otherwise only the listed properties and the keys
// stay, and later sets of other properties are ignored.
CMPIStatus instSetPropertyFilter(CMPIInstance* i, const char** list, const char** keys) {
    return withObj<InstanceObj>(i, [list, keys](InstanceObj& o) {
        if (!list) {
            return;
        }
        // The lists are copied from the provider's arrays, so these may go after the call. A
        // second filter replaces the lists of the first, but properties already removed do not
        // come back.
        o.filtered = true;
        o.filter = namesOf(list);
        o.filterKeys = namesOf(keys);
        keepListed(o.value.properties, o.filter, o.filterKeys);
    });
}
CMPIStatus instSetObjectPath(CMPIInstance* i, const CMPIObjectPath* op) {
    InstanceObj* o = objOf<InstanceObj>(i);
    PathObj* p = objOf<PathObj>(op);
    if (!o || !p) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    // The path is copied under its own lock before the instance is locked, so the two locks are
    // never held together. The instance then has its own copy and does not follow the path object.
    Path copy = lockedRead(p, [](PathObj& x) { return x.value; });
    std::lock_guard<std::mutex> lock(o->mutex);
    o->value.path = std::move(copy);
    return ok();
}
CMPIStatus instSetPropertyWithOrigin(const CMPIInstance* i, const char* name,
                                     const CMPIValue* value, CMPIType type, const char*) {
    // The origin is not kept; a property set this way cannot be told from one set by
    // instSetProperty.
    return instSetProperty(i, name, value, type);
}
CMPIInstanceFT InstanceObj::ft = {
    CMPICurrentVersion, releaseOf<InstanceObj>,   instClone,
    instGetProperty,    instGetPropertyAt,        instGetPropertyCount,
    instSetProperty,    instGetObjectPath,        instSetPropertyFilter,
    instSetObjectPath,  instSetPropertyWithOrigin};

// ---- CMPIObjectPath

Named& keysOf(PathObj& o) {
    return o.value.keys;
}

template <class F>
CMPIStatus withPath(CMPIObjectPath* op, F f) {
    return withObj<PathObj>(op, [&f](PathObj& o) { f(o.value); });
}
CMPIObjectPath* pathClone(const CMPIObjectPath* op, CMPIStatus* rc) {
    // Copies the whole path, with host, namespace, class and keys; adding keys to the clone leaves
    // the original alone.
    return newPathOf<PathObj>(op, rc, [](PathObj& o) { return o.value; });
}
CMPIStatus pathSetNameSpace(CMPIObjectPath* op, const char* ns) {
    // NULL empties the part instead of being refused, as it does for the host and the class. An
    // empty namespace also makes pathText leave out the prefix.
    return withPath(op, [ns](Path& p) { p.ns = ns ? ns : ""; });
}
CMPIStatus pathSetHostname(CMPIObjectPath* op, const char* hn) {
    return withPath(op, [hn](Path& p) { p.host = hn ? hn : ""; });
}
CMPIStatus pathSetClassName(CMPIObjectPath* op, const char* cn) {
    return withPath(op, [cn](Path& p) { p.cls = cn ? cn : ""; });
}
// A path part as a string; a host name never set is a string whose text is NULL, as in sfcb.
CMPIString* pathPart(const CMPIObjectPath* op, CMPIStatus* rc, int part) {
    PathObj* o = checked<PathObj>(op, rc);
    if (!o) {
        return nullptr;
    }
    // part is 0 for the namespace, 1 for the class and anything else for the host. The text is
    // copied under the lock, and the string object made after it.
    std::string text = lockedRead(o, [part](PathObj& x) {
        return part == 0 ? x.value.ns : part == 1 ? x.value.cls : x.value.host;
    });
    setRc(rc, CMPI_RC_OK);
    // Only the host can come back with NULL text. An empty namespace or class gives a string
    // object with empty text.
    return newString(o->host, part == 2 && text.empty() ? nullptr : text.c_str());
}
CMPIString* pathGetNameSpace(const CMPIObjectPath* op, CMPIStatus* rc) {
    return pathPart(op, rc, 0);
}
CMPIString* pathGetClassName(const CMPIObjectPath* op, CMPIStatus* rc) {
    return pathPart(op, rc, 1);
}
CMPIString* pathGetHostname(const CMPIObjectPath* op, CMPIStatus* rc) {
    return pathPart(op, rc, 2);
}
CMPIStatus pathAddKey(CMPIObjectPath* op, const char* name, const CMPIValue* value, CMPIType type) {
    // The name is checked before the handle, the other way round from namedAdd: with both missing
    // the answer is CMPI_RC_ERR_INVALID_PARAMETER.
    if (!name) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // Read before withPath takes the lock: a reference value may be this same path, and fromC
    // would then lock it a second time.
    Value v = fromC(value, type);
    return withPath(op, [&](Path& p) { putNamed(p.keys, name, std::move(v)); });
}
CMPIData pathGetKey(const CMPIObjectPath* op, const char* name, CMPIStatus* rc) {
    // The state passed in marks the data as a key, so a provider can tell a key from a property by
    // its state.
    return namedGet<PathObj>(op, name, rc, keysOf, CMPI_keyValue);
}
CMPIData pathGetKeyAt(const CMPIObjectPath* op, CMPICount index, CMPIString** name,
                      CMPIStatus* rc) {
    return namedGetAt<PathObj>(op, index, name, rc, keysOf, CMPI_keyValue);
}
CMPICount pathGetKeyCount(const CMPIObjectPath* op, CMPIStatus* rc) {
    return countOf<PathObj>(op, rc, keysOf);
}
// Reports a null or released handle through okay, since an empty Path is also what a real path
// with nothing set looks like. Up-calls use it to have a copy before they call the model.
Path pathCopy(const CMPIObjectPath* op, bool& okay) {
    PathObj* o = objOf<PathObj>(op);
    okay = o != nullptr;
    return o ? lockedRead(o, [](PathObj& x) { return x.value; }) : Path();
}
CMPIStatus pathSetNameSpaceFrom(CMPIObjectPath* op, const CMPIObjectPath* src) {
    bool okay;
    // The source is copied first, so its lock is free again when the target is locked; source and
    // target may be the same object.
    Path s = pathCopy(src, okay);
    if (!okay) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    return withPath(op, [&](Path& p) { p.ns = s.ns; });
}
CMPIStatus pathSetHostAndNameSpaceFrom(CMPIObjectPath* op, const CMPIObjectPath* src) {
    bool okay;
    Path s = pathCopy(src, okay);
    if (!okay) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    return withPath(op, [&](Path& p) {
        p.ns = s.ns;
        p.host = s.host;
    });
}
CMPIData pathQualifier(CMPIStatus* rc) {
    // The four qualifier getters answer alike, without looking at the handle: an invalid path also
    // gives CMPI_RC_ERR_NOT_SUPPORTED.
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return notFoundData();
}
CMPIData pathGetClassQualifier(const CMPIObjectPath*, const char*, CMPIStatus* rc) {
    return pathQualifier(rc);
}
CMPIData pathGetPropertyQualifier(const CMPIObjectPath*, const char*, const char*, CMPIStatus* rc) {
    return pathQualifier(rc);
}
CMPIData pathGetMethodQualifier(const CMPIObjectPath*, const char*, const char*, CMPIStatus* rc) {
    return pathQualifier(rc);
}
CMPIData pathGetParameterQualifier(const CMPIObjectPath*, const char*, const char*, const char*,
                                   CMPIStatus* rc) {
    return pathQualifier(rc);
}
std::string pathText(const Path& p);
// A value as sfcb writes it in a path or an instance's text: text and dates and times quoted,
// numbers and booleans plain, a reference as its path; nothing for CIM NULL, arrays, char16,
// instances and the rest.
std::string valueText(const Value& v) {
    if (v.null || v.notFound || (v.type & CMPI_ARRAY)) {
        return "";
    }
    switch (v.type) {
        case CMPI_chars:
        case CMPI_string:
            // Quotes are put around the text as it stands; characters in it, quotes included, are
            // not escaped. A string with NULL text gives nothing, not a pair of quotes.
            return v.nullText ? "" : "\"" + v.text + "\"";
        case CMPI_dateTime:
            return "\"" + v.text + "\"";
        case CMPI_ref:
            // Goes back through pathText, so a reference whose path has references among its keys
            // is written out to the last level, without quotes around it.
            return v.ref ? pathText(*v.ref) : "";
        case CMPI_boolean:
            return v.boolean ? "true" : "false";
        case CMPI_uint8:
        case CMPI_uint16:
        case CMPI_uint32:
        case CMPI_uint64:
            return std::to_string(v.uint);
        case CMPI_sint8:
        case CMPI_sint16:
        case CMPI_sint32:
        case CMPI_sint64:
            return std::to_string(v.sint);
        case CMPI_real32:
        case CMPI_real64: {
            char buf[64];
            // %g keeps six significant digits: 0.5 is written 0.5, and 1234567 becomes
            // 1.23457e+06.
            std::snprintf(buf, sizeof buf, "%g", v.real);
            return buf;
        }
        default:
            return "";
    }
}
// As sfcb writes a path: namespace:class.key="value",key=value, without "namespace:" when the
// namespace is empty.
std::string pathText(const Path& p) {
    std::string s = (p.ns.empty() ? "" : p.ns + ":") + p.cls;
    for (std::size_t i = 0; i < p.keys.size(); ++i) {
        // The first key follows a point and the later ones a comma. Namespace root/cimv2, class C
        // and the keys A (text x) and B (uint16 5) give root/cimv2:C.A="x",B=5.
        s += (i ? "," : ".") + p.keys[i].first + "=" + valueText(p.keys[i].second);
    }
    return s;
}
CMPIString* pathToString(const CMPIObjectPath* op, CMPIStatus* rc) {
    PathObj* o = checked<PathObj>(op, rc);
    if (!o) {
        return nullptr;
    }
    const std::string text = pathText(lockedRead(o, [](PathObj& x) { return x.value; }));
    setRc(rc, CMPI_RC_OK);
    return newString(o->host, text.c_str());
}
CMPIObjectPathFT PathObj::ft = {CMPICurrentVersion,
                                releaseOf<PathObj>,
                                pathClone,
                                pathSetNameSpace,
                                pathGetNameSpace,
                                pathSetHostname,
                                pathGetHostname,
                                pathSetClassName,
                                pathGetClassName,
                                pathAddKey,
                                pathGetKey,
                                pathGetKeyAt,
                                pathGetKeyCount,
                                pathSetNameSpaceFrom,
                                pathSetHostAndNameSpaceFrom,
                                pathGetClassQualifier,
                                pathGetPropertyQualifier,
                                pathGetMethodQualifier,
                                pathGetParameterQualifier,
                                pathToString};

// ---- CMPIArgs

Named& argsOf(ArgsObj& o) {
    return o.value;
}

CMPIArgs* argsClone(const CMPIArgs* a, CMPIStatus* rc) {
    return cloneOf<ArgsObj>(a, rc, [](ArgsObj& o) {
        // Names and values are copied, so output arguments added to the clone do not show up in
        // the original.
        ArgsObj* c = make<ArgsObj>(o.host);
        c->value = o.value;
        return c;
    });
}
CMPIStatus argsAdd(const CMPIArgs* a, const char* name, const CMPIValue* value, CMPIType type) {
    return namedAdd<ArgsObj>(a, name, value, type, [name](ArgsObj& o, Value v) {
        putNamed(o.value, name, std::move(v));
    });
}
CMPIData argsGet(const CMPIArgs* a, const char* name, CMPIStatus* rc) {
    return namedGet<ArgsObj>(a, name, rc, argsOf, 0);
}
CMPIData argsGetAt(const CMPIArgs* a, CMPICount index, CMPIString** name, CMPIStatus* rc) {
    return namedGetAt<ArgsObj>(a, index, name, rc, argsOf, 0);
}
CMPICount argsCount(const CMPIArgs* a, CMPIStatus* rc) {
    return countOf<ArgsObj>(a, rc, argsOf);
}
CMPIArgsFT ArgsObj::ft = {CMPICurrentVersion, releaseOf<ArgsObj>, argsClone, argsAdd, argsGet,
                          argsGetAt,          argsCount};

// ---- CMPIArray

std::vector<Value>& elementsOf(ArrayObj& o) {
    return o.elements;
}

CMPIArray* arrClone(const CMPIArray* a, CMPIStatus* rc) {
    return cloneOf<ArrayObj>(a, rc, [](ArrayObj& o) {
        ArrayObj* c = make<ArrayObj>(o.host, o.type);
        c->elements = o.elements;
        return c;
    });
}
CMPICount arrSize(const CMPIArray* a, CMPIStatus* rc) {
    return countOf<ArrayObj>(a, rc, elementsOf);
}
CMPIType arrType(const CMPIArray* a, CMPIStatus* rc) {
    ArrayObj* o = checked<ArrayObj>(a, rc);
    if (!o) {
        return CMPI_null;
    }
    setRc(rc, CMPI_RC_OK);
    // The element type without the array bit, while the data that held the array has the type with
    // it.
    return o->type;
}
CMPIData arrGet(const CMPIArray* a, CMPICount index, CMPIStatus* rc) {
    ArrayObj* o = checked<ArrayObj>(a, rc);
    Value v;
    if (!o || !copyAt(o, elementsOf, index, v, rc)) {
        return notFoundData();
    }
    // Instances read from an array are handed out with fromModel false, so reading their
    // properties does not reach the CIMOM, also when the array came from enumToArray.
    return handOut(o->host, v, rc, false, 0);
}
CMPIStatus arrSet(CMPIArray* a, CMPICount index, const CMPIValue* value, CMPIType type) {
    ArrayObj* o = objOf<ArrayObj>(a);
    if (!o) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    // The type is compared after storedType, so CMPI_chars is accepted for an array of strings. It
    // must match even for a NULL value, since it is checked before the value is read.
    if (o->type != storedType(type)) {
        return rcOnly(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    Value v = fromC(value, type);
    std::lock_guard<std::mutex> lock(o->mutex);
    // Checked under the lock against the size given to newArray; with a size of 2, index 2 is
    // refused and the array does not grow.
    if (index >= o->elements.size()) {
        return rcOnly(CMPI_RC_ERR_NO_SUCH_PROPERTY);
    }
    o->elements[index] = std::move(v);
    return ok();
}
CMPIArrayFT ArrayObj::ft = {
    CMPICurrentVersion, releaseOf<ArrayObj>, arrClone, arrSize, arrType, arrGet, arrSet};

// ---- CMPIDateTime

CMPIDateTime* dtClone(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = checked<DateTimeObj>(d, rc);
    if (!o) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return &make<DateTimeObj>(o->host, o->micros, o->interval)->enc;
}
CMPIUint64 dtBinary(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = objOf<DateTimeObj>(d);
    setRc(rc, o ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return o ? o->micros : 0;
}
CMPIString* dtString(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = checked<DateTimeObj>(d, rc);
    if (!o) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return newString(o->host, dateTimeText(o->micros, o->interval).c_str());
}
CMPIBoolean dtIsInterval(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = objOf<DateTimeObj>(d);
    setRc(rc, o ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return o && o->interval ? 1 : 0;
}
CMPIDateTimeFT DateTimeObj::ft = {
    CMPICurrentVersion, releaseOf<DateTimeObj>, dtClone, dtBinary, dtString, dtIsInterval};

// ---- CMPIEnumeration

CMPIEnumeration* enumClone(const CMPIEnumeration* e, CMPIStatus* rc) {
    // A valid enumeration gets CMPI_RC_ERR_NOT_SUPPORTED. The handle is tested for null alone
    // here, so a released one gets the same answer.
    setRc(rc, e ? CMPI_RC_ERR_NOT_SUPPORTED : CMPI_RC_ERR_INVALID_HANDLE);
    return nullptr;
}
CMPIData enumGetNext(const CMPIEnumeration* e, CMPIStatus* rc) {
    EnumerationObj* o = checked<EnumerationObj>(e, rc);
    if (!o) {
        return notFoundData();
    }
    // Held during the model call too, which may wait in the CIMOM. Another thread using this
    // enumeration waits with it, and so two threads never take the same element.
    std::lock_guard<std::mutex> lock(o->mutex);
    Value v;
    // Elements already fetched come before those still in the model, which keeps the CIMOM's
    // order. After enumToArray the model is gone and fetched alone answers; when that is used up
    // the status is CMPI_RC_ERR_NOT_FOUND.
    if (o->next < o->fetched.size()) {
        v = o->fetched[o->next++];
    } else if (o->model) {
        if (!modelCall(o->host, rc, [&] { v = o->model->next(); })) {
            return notFoundData();
        }
    } else {
        setRc(rc, CMPI_RC_ERR_NOT_FOUND);
        return notFoundData();
    }
    // Marked as coming from the CIMOM, so an instance got this way reports its property reads to
    // the model.
    return handOut(o->host, v, rc, true, 0);
}
CMPIBoolean enumHasNext(const CMPIEnumeration* e, CMPIStatus* rc) {
    EnumerationObj* o = checked<EnumerationObj>(e, rc);
    if (!o) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    if (o->next < o->fetched.size()) {
        setRc(rc, CMPI_RC_OK);
        return 1;
    }
    bool more = false;
    // False means two things, told apart by rc: the end, with CMPI_RC_OK, or a failure of the
    // CIMOM, with its status. A provider that looks at the result alone takes a failure for the
    // end.
    if (o->model && !modelCall(o->host, rc, [&] { more = o->model->hasNext(); })) {
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    return more ? 1 : 0;
}
CMPIArray* enumToArray(const CMPIEnumeration* e, CMPIStatus* rc) {
    EnumerationObj* o = checked<EnumerationObj>(e, rc);
    if (!o) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    if (o->model) {
        // If the CIMOM fails half-way, what was fetched so far stays and so does the model:
        // enumGetNext then hands out the fetched elements first and goes on in the model after
        // them.
        if (!modelCall(o->host, rc, [&] {
                while (o->model->hasNext()) {
                    o->fetched.push_back(o->model->next());
                }
            })) {
            return nullptr;
        }
        // Reset after a complete fetch only. From then on the enumeration can still be walked,
        // from fetched, without another call to the CIMOM.
        o->model.reset();
    }
    // The type for an enumeration without elements, which offers none to take it from; otherwise
    // that of the first element fetched is used.
    CMPIType type = CMPI_instance;
    if (!o->fetched.empty()) {
        type = static_cast<CMPIType>(o->fetched.front().type);
    }
    ArrayObj* a = make<ArrayObj>(o->host, type);
    // Elements that enumGetNext has taken from fetched are left out. After a first call that
    // fetched five and two calls of enumGetNext, a second call gives an array of three. The
    // enumeration's own position does not move.
    a->elements.assign(o->fetched.begin() + static_cast<std::ptrdiff_t>(o->next), o->fetched.end());
    setRc(rc, CMPI_RC_OK);
    return &a->enc;
}
CMPIEnumerationFT EnumerationObj::ft = {CMPICurrentVersion, releaseOf<EnumerationObj>,
                                        enumClone,          enumGetNext,
                                        enumHasNext,        enumToArray};

// ---- CMPIContext

Named& entriesOf(ContextObj& o) {
    return o.added;
}

// The Cimom context behind a provider's handle; null for a null or released one, which is passed
// to the model as it is.
TarvikStandInCmpiContext* modelContext(const CMPIContext* ctx) {
    ContextObj* o = objOf<ContextObj>(ctx);
    return o ? o->model : nullptr;
}

CMPIContext* ctxClone(const CMPIContext* c, CMPIStatus* rc) {
    return cloneOf<ContextObj>(c, rc, [](ContextObj& o) {
        // Shares the Cimom context but copies the added entries, so an entry added to the clone is
        // not seen in the original. The clone has no thread arena and cannot be attached to a
        // thread.
        ContextObj* copy = make<ContextObj>(o.host, o.model);
        copy->added = o.added;
        return copy;
    });
}
// The value of an entry: one the provider added, else the CIMOM's. A missing entry: type
// CMPI_null, state CMPI_nullValue, rc CMPI_RC_ERR_NO_SUCH_PROPERTY, as in sfcb. A string entry
// whose text is NULL stays a string (sfcb's "CMPIPrincipal" without authentication).
CMPIData entryData(ContextObj* o, const char* name, CMPIStatus* rc) {
    // The rc of a miss among the added ones is set again below.
    Value v;
    // The provider's own entries are looked at first, so one it adds under a name the CIMOM also
    // has hides the CIMOM's. Names are compared exactly here. The object's lock is free again
    // before the model is called.
    if (!copyNamed(o, entriesOf, name, v, rc, false) &&
        !modelCall(o->host, rc, [&] { v = o->host->model->contextEntry(o->model, name); })) {
        return notFoundData();
    }
    if (v.notFound) {
        setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        CMPIData d = notFoundData();
        d.state = CMPI_nullValue;
        return d;
    }
    setRc(rc, CMPI_RC_OK);
    return toC(o->host, v, false);
}
// The names a context lists, in order: the CIMOM's (sfcb's CMPIInvocationFlags, CMPIPrincipal
// and CMPISessionId first), then those the provider added under other names.
bool entryNames(ContextObj* o, CMPIStatus* rc, std::vector<std::string>& names) {
    // Asks the model each time, so the list follows entries that are set or removed meanwhile. An
    // index got earlier is then no longer sure to name the same entry.
    if (!modelCall(o->host, rc, [&] { names = o->host->model->contextEntryNames(o->model); })) {
        return false;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    for (const auto& a : o->added) {
        // If the CIMOM lists its three names and the provider has added "Trace" and
        // "CMPIPrincipal", the result has four: "Trace" at index 3, and "CMPIPrincipal" in its old
        // place with the provider's value.
        if (std::find(names.begin(), names.end(), a.first) == names.end()) {
            names.push_back(a.first);
        }
    }
    return true;
}
CMPIData ctxGetEntry(const CMPIContext* c, const char* name, CMPIStatus* rc) {
    ContextObj* o = checkedNamed<ContextObj>(c, name, rc);
    return o ? entryData(o, name, rc) : notFoundData();
}
CMPIData ctxGetEntryAt(const CMPIContext* c, CMPICount index, CMPIString** name, CMPIStatus* rc) {
    ContextObj* o = checked<ContextObj>(c, rc);
    std::vector<std::string> names;
    if (!o || !entryNames(o, rc, names)) {
        return notFoundData();
    }
    if (index >= names.size()) {
        setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return notFoundData();
    }
    if (name) {
        *name = newString(o->host, names[index].c_str());
    }
    // Looks the value up by the name found, so the same entry is answered as ctxGetEntry gives for
    // that name, the provider's before the CIMOM's.
    return entryData(o, names[index].c_str(), rc);
}
CMPICount ctxGetEntryCount(const CMPIContext* c, CMPIStatus* rc) {
    ContextObj* o = checked<ContextObj>(c, rc);
    std::vector<std::string> names;
    if (!o || !entryNames(o, rc, names)) {
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(names.size());
}
CMPIStatus ctxAddEntry(const CMPIContext* c, const char* name, const CMPIValue* value,
                       CMPIType type) {
    return namedAdd<ContextObj>(c, name, value, type, [name](ContextObj& o, Value v) {
        // Added to this context alone; the model's context and the contexts of other requests are
        // not changed.
        putNamed(o.added, name, std::move(v), false);
    });
}
CMPIContextFT ContextObj::ft = {CMPICurrentVersion, releaseOf<ContextObj>, ctxClone,   ctxGetEntry,
                                ctxGetEntryAt,      ctxGetEntryCount,      ctxAddEntry};

// ---- CMPIResult

template <class F>
CMPIStatus withResult(const CMPIResult* r, F f) {
    // The object's lock guards the Result behind out as well, so threads of one provider can
    // return data for the same request.
    return withObj<ResultObj>(r, [&f](ResultObj& o) { f(*o.out); });
}
CMPIStatus resRelease(CMPIResult*) {
    // The result belongs to the request, which reads it after the provider returns; a provider
    // therefore cannot release it.
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIResult* resClone(const CMPIResult*, CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
// sfcb logs "CMPIResult does not yet support returning references" and aborts the provider
// process; here the data is refused and the request fails with this text.
const char* const kReturnedReference =
    "CMReturnData with CMPI_ref: CMPIResult does not yet support returning references "
    "(sfcb aborts the provider)";

CMPIStatus resReturnData(const CMPIResult* r, const CMPIValue* value, CMPIType type) {
    if (type == CMPI_ref) {
        ResultObj* o = objOf<ResultObj>(r);
        if (!o) {
            return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
        }
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            // The first such fault is kept. run() reads it after the call and fails the request
            // with it, so a provider that ignores the status returned here cannot hide it.
            if (o->fault.empty()) {
                o->fault = kReturnedReference;
            }
        }
        return withText(o->host, CMPI_RC_ERR_FAILED, kReturnedReference);
    }
    // Converted before the result is locked, and copied whole, so the provider may change or
    // release the value right after the call.
    Value v = fromC(value, type);
    return withResult(r, [&](Result& out) { out.data.push_back(std::move(v)); });
}
CMPIStatus resReturnInstance(const CMPIResult* r, const CMPIInstance* inst) {
    InstanceObj* i = objOf<InstanceObj>(inst);
    if (!i) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // Takes the properties as they are now; a provider can reuse one instance object for several
    // results by changing it between the calls.
    InstanceValue v = instanceCopy(i);
    return withResult(r, [&](Result& out) { out.instances.push_back(std::move(v)); });
}
CMPIStatus resReturnObjectPath(const CMPIResult* r, const CMPIObjectPath* op) {
    bool okay;
    Path p = pathCopy(op, okay);
    if (!okay) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    return withResult(r, [&](Result& out) { out.paths.push_back(std::move(p)); });
}
CMPIStatus resReturnDone(const CMPIResult* r) {
    // Counted, not just noted, so that a test can tell a provider that never says it is done, with
    // 0, from one that says so twice, with 2.
    return withResult(r, [](Result& out) { ++out.doneCount; });
}
CMPIStatus resReturnError(const CMPIResult*, const CMPIError*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIResultFT ResultObj::ft = {CMPICurrentVersion, resRelease,        resClone,
                              resReturnData,      resReturnInstance, resReturnObjectPath,
                              resReturnDone,      resReturnError};

// ---- The broker's up-calls

// The host of an up-call and a copy of its object path; null where either is missing.
Host* hostAndPath(const CMPIBroker* mb, const CMPIObjectPath* op, Path& p) {
    bool okay;
    p = pathCopy(op, okay);
    return okay ? hostOf(mb) : nullptr;
}
// The status of an up-call, as guarded gives it, with an empty text in place of none: sfcb hands
// a failed answer to the caller with the text its provider gave, "" when it gave none.
template <class F>
CMPIStatus upCallStatus(Host* h, F f) {
    CMPIStatus st = guarded(h, f);
    // A success keeps a null msg; the empty text is added to failures only, in the current arena
    // like other messages.
    if (st.rc != CMPI_RC_OK && !st.msg) {
        st.msg = newString(h, "");
    }
    return st;
}

// Runs the model call of an up-call; its status goes to rc, whether it fails or not.
template <class F>
bool upCall(Host* h, CMPIStatus* rc, F f) {
    CMPIStatus st = upCallStatus(h, f);
    // rc may be null; then the caller sees failure in the null or not-found result alone.
    setStatus(rc, st);
    return st.rc == CMPI_RC_OK;
}

template <class F>
CMPIEnumeration* enumerating(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc, F f) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<HostModel::Enumeration> e;
    // f runs inside guarded, so an enumeration the CIMOM refuses leaves e empty and no object is
    // made. The object is created after the model call, in the caller's arena, and owns the
    // enumeration.
    if (!upCall(h, rc, [&] { e = f(h, p); })) {
        return nullptr;
    }
    return &make<EnumerationObj>(h, std::move(e))->enc;
}

CMPIEnumeration* bEnumInstanceNames(const CMPIBroker* mb, const CMPIContext* ctx,
                                    const CMPIObjectPath* op, CMPIStatus* rc) {
    return enumerating(mb, op, rc, [ctx](Host* h, const Path& p) {
        return h->model->enumerateInstanceNames(modelContext(ctx), p);
    });
}
// The instances of an enumeration through a property filter.
class FilteredEnumeration : public HostModel::Enumeration {
  public:
    FilteredEnumeration(std::unique_ptr<HostModel::Enumeration> e, std::vector<std::string> list)
        : m_enumeration(std::move(e)), m_list(std::move(list)) {}
    bool hasNext() override { return m_enumeration->hasNext(); }
    Value next() override {
        // The wrapped enumeration does the real work, so faults and holds in the CIMOM act as they
        // do without a filter. Values that carry no instance pass through unchanged.
        Value v = m_enumeration->next();
        if (v.instance) {
            // The instance is behind a shared pointer, so it is copied before it is trimmed;
            // trimming it in place would take the properties from every other holder of that
            // pointer.
            auto inst = std::make_shared<InstanceValue>(*v.instance);
            keepListed(inst->properties, m_list, namesOf(inst->path.keys));
            v.instance = inst;
        }
        return v;
    }

  private:
    std::unique_ptr<HostModel::Enumeration> m_enumeration;
    std::vector<std::string> m_list;
};

// A properties list reaches sfcb's repository as its names: one without names (NULL or empty)
// asks for every property; otherwise the listed ones and the keys come back.
CMPIEnumeration* bEnumInstances(const CMPIBroker* mb, const CMPIContext* ctx,
                                const CMPIObjectPath* op, const char** properties, CMPIStatus* rc) {
    // Read before the model is called, into strings of its own. FilteredEnumeration takes the list
    // over and so does not depend on the provider's array in later calls of next.
    std::vector<std::string> list = namesOf(properties);
    return enumerating(mb, op, rc, [ctx, &list](Host* h, const Path& p) {
        std::unique_ptr<HostModel::Enumeration> e =
            h->model->enumerateInstances(modelContext(ctx), p);
        if (!list.empty()) {
            e.reset(new FilteredEnumeration(std::move(e), std::move(list)));
        }
        return e;
    });
}
// The properties list as bEnumInstances (above) takes it.
CMPIInstance* bGetInstance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                           const char** properties, CMPIStatus* rc) {
    // The path is copied first, the model called with no object locked, and the result trimmed and
    // wrapped last. A CIMOM call that waits does not keep other threads from using the path
    // object.
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    InstanceValue v;
    if (!upCall(h, rc, [&] { v = h->model->getInstance(modelContext(ctx), p); })) {
        return nullptr;
    }
    const std::vector<std::string> list = namesOf(properties);
    if (!list.empty()) {
        // The keys kept are those of the path the CIMOM returned, not of the path asked for.
        keepListed(v.properties, list, namesOf(v.path.keys));
    }
    return &make<InstanceObj>(h, std::move(v), true)->enc;
}
CMPIObjectPath* bCreateInstance(const CMPIBroker* mb, const CMPIContext* ctx,
                                const CMPIObjectPath* op, const CMPIInstance* inst,
                                CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    InstanceObj* i = objOf<InstanceObj>(inst);
    if (!h || !i) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    // The model gets a copy, so the provider's instance keeps the path and properties it has; the
    // path the CIMOM made is the return value.
    InstanceValue v = instanceCopy(i);
    Path made;
    if (!upCall(h, rc, [&] { made = h->model->createInstance(modelContext(ctx), p, v); })) {
        return nullptr;
    }
    return &make<PathObj>(h, std::move(made))->enc;
}
CMPIStatus bModifyInstance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                           const CMPIInstance* inst, const char**) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    InstanceObj* i = objOf<InstanceObj>(inst);
    if (!h || !i) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    InstanceValue v = instanceCopy(i);
    return upCallStatus(h, [&] { h->model->modifyInstance(modelContext(ctx), p, v); });
}
CMPIStatus bDeleteInstance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    return upCallStatus(h, [&] { h->model->deleteInstance(modelContext(ctx), p); });
}
CMPIData bInvokeMethod(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                       const char* method, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h || !method) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return notFoundData();
    }
    Named inArgs;
    // in may be NULL or released; the method is then called with no arguments. The copy leaves the
    // provider's object unlocked during the call.
    if (ArgsObj* a = objOf<ArgsObj>(in)) {
        inArgs = lockedRead(a, argsOf);
    }
    Named outArgs;
    Value result;
    if (!upCall(h, rc, [&] {
            result = h->model->invokeMethod(modelContext(ctx), p, method, inArgs, outArgs);
        })) {
        return notFoundData();
    }
    // Output is merged into the provider's object: an argument of the same name is replaced and
    // others stay. It happens after a successful call, so a failed one leaves out as it was, and a
    // NULL out drops the output.
    if (ArgsObj* a = objOf<ArgsObj>(out)) {
        std::lock_guard<std::mutex> lock(a->mutex);
        for (auto& o : outArgs) {
            putNamed(a->value, o.first, std::move(o.second));
        }
    }
    return toC(h, result, false);
}

// A thread of the provider's own gets a context whose objects live until it detaches.
CMPIContext* bPrepareAttachThread(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host* h = hostOf(mb);
    ContextObj* from = objOf<ContextObj>(ctx);
    if (!h || !from) {
        return nullptr;
    }
    // Not made through make, since the context must outlive the request that prepares it and is
    // not to be freed by the current arena. The host's threadContexts list owns it until
    // bDetachThread.
    ContextObj* c = new ContextObj(h, from->model);
    // The entries added so far are copied. One added later to the first context does not reach the
    // thread, and the reverse.
    c->added = lockedRead(from, entriesOf);
    c->threadArena.reset(new Arena());
    std::lock_guard<std::mutex> lock(h->threadsMutex);
    h->threadContexts.push_back(c);
    // Arena::add does this count for other objects; here it is done by hand, and undone by hand in
    // bDetachThread or in ~Impl.
    ++h->live;
    return &c->enc;
}
ContextObj* threadContext(Host* h, const CMPIContext* ctx) {
    std::lock_guard<std::mutex> lock(h->threadsMutex);
    for (ContextObj* c : h->threadContexts) {
        // Compares addresses without reading through ctx, so a context that was already detached,
        // or that came from elsewhere, is just not found.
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
    // Works on the calling thread's own variable, so the new thread itself has to make this call;
    // from then on the objects it makes go to the context's arena.
    t_arena = c->threadArena.get();
    return ok();
}
CMPIStatus bDetachThread(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host* h = hostOf(mb);
    ContextObj* c = h ? threadContext(h, ctx) : nullptr;
    if (!c) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    // Done before the arena is deleted, so that later objects of this thread go to the global
    // arena. A thread that detaches a context it is not attached to keeps its own arena.
    if (t_arena == c->threadArena.get()) {
        t_arena = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(h->threadsMutex);
        h->threadContexts.erase(std::find(h->threadContexts.begin(), h->threadContexts.end(), c));
    }
    // Deletes the thread's arena and all the objects in it, so handles the thread made are gone
    // after the call, as is the context. It was taken off the list first, so no other thread can
    // find it any more.
    delete c;
    --h->live;
    return ok();
}
CMPIStatus bDeliverIndication(const CMPIBroker*, const CMPIContext*, const char*,
                              const CMPIInstance*) {
    // Indications, queries, associations and single-property calls are not carried to the CIMOM.
    // These entries are still filled in, so a provider that calls them gets a status and not a
    // jump through a null pointer.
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

// One table for all hosts, with no state of its own: the functions find their host through the
// broker they are passed.
CMPIBrokerFT brokerFT = {
    CMPI_MB_Class_2,  CMPICurrentVersion, "TarvikTestKit",    bPrepareAttachThread, bAttachThread,
    bDetachThread,    bDeliverIndication, bEnumInstanceNames, bGetInstance,         bCreateInstance,
    bModifyInstance,  bDeleteInstance,    bExecQuery,         bEnumInstances,       bAssociators,
    bAssociatorNames, bReferences,        bReferenceNames,    bInvokeMethod,        bSetProperty,
    bGetProperty};

// ---- The broker's constructors

// The host of a broker; for none, CMPI_RC_ERR_INVALID_PARAMETER in rc and null.
Host* hostFor(const CMPIBroker* mb, CMPIStatus* rc) {
    Host* h = hostOf(mb);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    }
    return h;
}

CMPIInstance* eNewInstance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
    Path p;
    Host* h = hostAndPath(mb, op, p);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    InstanceValue v;
    // The new instance takes a copy of the path and starts with no properties; the keys in the
    // path are not turned into properties.
    v.path = std::move(p);
    setRc(rc, CMPI_RC_OK);
    return &make<InstanceObj>(h, std::move(v), false)->enc;
}
CMPIObjectPath* eNewObjectPath(const CMPIBroker* mb, const char* ns, const char* cn,
                               CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    Path p;
    // NULL is taken as empty text for both, so the call fails for a missing broker and for nothing
    // else.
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
    // The array starts with its full size, all elements CIM NULL of the element type. A size of 3
    // gives three NULL elements for arrSet to fill.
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
    // Microseconds since 1970 from the system clock, widened before the multiplication so that it
    // is done in 64 bits.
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
    // Unlike the other constructors this can fail on its text; a null text, which parseDateTime
    // refuses, and a missing broker get the same status.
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
    if (!okay || !type) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    // Class names are compared in any case, as CIM does.
    return strcasecmp(p.cls.c_str(), type) == 0 ? 1 : 0;
}
// What kind of encapsulated object this is, from its function table; null for none of ours.
const char* typeOf(const void* object) {
    if (!object) {
        return nullptr;
    }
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
    // The encapsulated types begin alike, with hdl and then ft, so ft can be read through any one
    // of them. The object must be such a handle. A released one is still recognised while its
    // arena lives.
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
    // The path is written twice and a line follows for each property. One without a printable
    // value, such as a CIM NULL or an array, keeps its line with nothing after the equals sign.
    std::string text = "Instance of " + path + " {\n PATH: " + path + "\n";
    for (const auto& p : v.properties) {
        text += " " + p.first + " = " + valueText(p.second) + " ;\n";
    }
    return text + "}\n";
}
// As sfcb: an object path's text is its own toString, an instance's that of instance2String;
// anything else is CMPI_RC_ERR_NOT_SUPPORTED and NULL.
CMPIString* eToString(const CMPIBroker*, const void* object, CMPIStatus* rc) {
    const char* type = typeOf(object);
    if (type && std::strcmp(type, "CMPIObjectPath") == 0) {
        // pathToString does the handle check itself, so a released path gives
        // CMPI_RC_ERR_INVALID_HANDLE and not CMPI_RC_ERR_NOT_SUPPORTED.
        return pathToString(static_cast<const CMPIObjectPath*>(object), rc);
    }
    if (type && std::strcmp(type, "CMPIInstance") == 0) {
        InstanceObj* i = checked<InstanceObj>(static_cast<const CMPIInstance*>(object), rc);
        if (!i) {
            return nullptr;
        }
        const std::string text = instanceText(instanceCopy(i));
        setRc(rc, CMPI_RC_OK);
        return newString(i->host, text.c_str());
    }
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIBoolean eIsOfType(const CMPIBroker*, const void* object, const char* type, CMPIStatus* rc) {
    const char* have = typeOf(object);
    // An object that is not the host's cannot be judged, which is an error with 0; a known object
    // of another type is 0 with CMPI_RC_OK.
    if (!have || !type) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    setRc(rc, CMPI_RC_OK);
    return std::strcmp(have, type) == 0 ? 1 : 0;
}
CMPIString* eGetType(const CMPIBroker* mb, const void* object, CMPIStatus* rc) {
    Host* h = hostOf(mb);
    const char* have = typeOf(object);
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
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    // The default message is copied as it stands; the arguments after the count are not read and
    // placeholders in it are not filled in.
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
    // The handle is cleared although the call fails, so that a caller that ignores the status does
    // not go on with an uninitialised one.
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
    // The variable arguments are not passed on, with a count of 0, as eGetMessage does not read
    // them.
    return eGetMessage(mb, nullptr, defMsg, rc, 0);
}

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

// ---- Operating-system services, on POSIX threads

char* xResolveFileName(const char* name) {
    if (!name) {
        return nullptr;
    }
    // "Foo" becomes "libFoo.so". The result comes from strdup and is in no arena, so the caller
    // has to free it.
    std::string file = std::string("lib") + name + ".so";
    return strdup(file.c_str());
}
void* xNewThread(void* (*start)(void*), void* parm, int detached) {
    pthread_t t;
    // The thread starts without an arena. What it makes before bAttachThread goes to the host's
    // global arena and stays there until the host ends.
    if (pthread_create(&t, nullptr, start, parm) != 0) {
        return nullptr;
    }
    if (detached) {
        pthread_detach(t);
    }
    // The thread id travels as a pointer, to be cast back in xJoinThread and xCancelThread. A
    // detached thread's id must not be used for either.
    return reinterpret_cast<void*>(t);
}
int xJoinThread(void* thread, void** retval) {
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}
int xExitThread(void* code) {
    // pthread_exit does not come back, so there is no value to return.
    pthread_exit(code);
}
int xCancelThread(void* thread) {
    return pthread_cancel(reinterpret_cast<pthread_t>(thread));
}
int xThreadSleep(CMPIUint32 msec) {
    // Splits milliseconds into seconds and nanoseconds, as nanosleep wants fewer than a whole
    // second in the second field: 1500 becomes 1 s and 500000000 ns.
    struct timespec ts = {static_cast<time_t>(msec / 1000),
                          static_cast<long>(msec % 1000) * 1000000L};
    return nanosleep(&ts, nullptr);
}
int xThreadOnce(int* once, void (*init)(void)) {
    // CMPI passes the once control as an int, which is used in place as a pthread_once_t. On a
    // platform where that type is larger, pthread_once would write past the int, so the build
    // stops there.
    static_assert(sizeof(pthread_once_t) <= sizeof(int), "pthread_once_t in an int");
    return pthread_once(reinterpret_cast<pthread_once_t*>(once), init);
}
int xCreateThreadKey(unsigned long* key, void (*cleanup)(void*)) {
    pthread_key_t k;
    const int rc = pthread_key_create(&k, cleanup);
    // The key is stored on success only; on failure the caller's variable keeps its value and the
    // error number is returned.
    if (rc == 0) {
        *key = k;
    }
    return rc;
}
int xDestroyThreadKey(unsigned long key) {
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}
void* xGetThreadSpecific(unsigned long key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}
int xSetThreadSpecific(unsigned long key, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}
void* xNewMutex(int) {
    pthread_mutex_t* m = new pthread_mutex_t;
    // The option passed in is not used: mutexes are made with the default attributes, so a thread
    // must not lock one that it already holds.
    pthread_mutex_init(m, nullptr);
    return m;
}
void xDestroyMutex(void* m) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m));
    delete static_cast<pthread_mutex_t*>(m);
}
void xLockMutex(void* m) {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
}
void xUnlockMutex(void* m) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
}
void* xNewCondition(int) {
    pthread_cond_t* c = new pthread_cond_t;
    pthread_cond_init(c, nullptr);
    return c;
}
void xDestroyCondition(void* c) {
    pthread_cond_destroy(static_cast<pthread_cond_t*>(c));
    delete static_cast<pthread_cond_t*>(c);
}
int xCondWait(void* c, void* m) {
    // The caller must hold m, and has to test its condition again on return, as a POSIX wait may
    // wake without a signal.
    return pthread_cond_wait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m));
}
int xTimedCondWait(void* c, void* m, struct timespec* wait) {
    // wait is handed on unchanged, and POSIX reads it as a point in time, not as a length.
    return pthread_cond_timedwait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m),
                                  wait);
}
int xSignalCondition(void* c) {
    return pthread_cond_signal(static_cast<pthread_cond_t*>(c));
}

CMPIBrokerExtFT brokerExtFT = {
    CMPICurrentVersion, xResolveFileName,   xNewThread,        xJoinThread,      xExitThread,
    xCancelThread,      xThreadSleep,       xThreadOnce,       xCreateThreadKey, xDestroyThreadKey,
    xGetThreadSpecific, xSetThreadSpecific, xNewMutex,         xDestroyMutex,    xLockMutex,
    xUnlockMutex,       xNewCondition,      xDestroyCondition, xCondWait,        xTimedCondWait,
    xSignalCondition};

// ---- Memory services: blocks and objects of the current request

struct GcMark {
    // A mark belongs to the arena that was current when it was set, which must still exist when
    // the mark is released.
    Arena* arena;
    std::size_t objects;
};

CMPIGcStat* mMark(const CMPIBroker* mb, CMPIStatus* rc) {
    Host* h = hostFor(mb, rc);
    if (!h) {
        return nullptr;
    }
    Arena* a = h->current();
    GcMark* mark = new GcMark;
    mark->arena = a;
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        // Just the count is noted. As objects are appended, those made later are the ones from
        // this index on.
        mark->objects = a->objects.size();
    }
    setRc(rc, CMPI_RC_OK);
    return mark;
}
// Frees what was made in the arena since the mark, and the mark.
CMPIStatus mRelease(const CMPIBroker*, const CMPIGcStat* gc) {
    const GcMark* mark = static_cast<const GcMark*>(gc);
    if (!mark) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    std::vector<Obj*> freed;
    {
        std::lock_guard<std::mutex> lock(mark->arena->mutex);
        auto& objects = mark->arena->objects;
        // With 3 objects at the mark and 5 now, those at index 3 and 4 go, the last first. If an
        // outer mark was released before this one, the arena may already be shorter, and then
        // there is nothing to free. Blocks from cmpiMalloc are not touched.
        if (mark->objects < objects.size()) {
            freed.assign(objects.begin() + static_cast<std::ptrdiff_t>(mark->objects),
                         objects.end());
            objects.resize(mark->objects);
        }
    }
    // Deleted after the arena's lock is dropped. The objects are already off its list, so ~Arena
    // will not delete them a second time.
    for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
        if (!(*it)->released.load()) {
            --(*it)->host->live;
        }
        delete *it;
    }
    delete mark;
    return ok();
}
void* track(const CMPIBroker* mb, void* block) {
    Host* h = hostOf(mb);
    // A failed allocation is passed on as null and not listed. Without a host the block is
    // returned untracked, and the caller alone has to free it.
    if (block && h) {
        Arena* a = h->current();
        std::lock_guard<std::mutex> lock(a->mutex);
        a->blocks.push_back(block);
    }
    return block;
}
void untrack(const CMPIBroker* mb, void* block) {
    Host* h = hostOf(mb);
    if (!block || !h) {
        return;
    }
    Arena* a = h->current();
    std::lock_guard<std::mutex> lock(a->mutex);
    auto it = std::find(a->blocks.begin(), a->blocks.end(), block);
    if (it != a->blocks.end()) {
        a->blocks.erase(it);
    }
}
void* mMalloc(const CMPIBroker* mb, size_t size) {
    return track(mb, std::malloc(size));
}
void* mCalloc(const CMPIBroker* mb, size_t n, size_t size) {
    return track(mb, std::calloc(n, size));
}
void* mRealloc(const CMPIBroker* mb, void* p, size_t size) {
    // Taken off the list before the call, because a realloc that works may free the old block, and
    // an arena that still listed it would free it again.
    untrack(mb, p);
    void* q = std::realloc(p, size);
    if (!q && p) {
        track(mb, p);  // the old block stays valid and tracked
        return nullptr;
    }
    return track(mb, q);
}
char* mStrDup(const CMPIBroker* mb, const char* s) {
    // Tracked like a block from mMalloc: it goes with the request unless the provider frees it
    // through mFree first.
    return s ? static_cast<char*>(track(mb, strdup(s))) : nullptr;
}
void mFree(const CMPIBroker* mb, void* p) {
    untrack(mb, p);
    std::free(p);
}
// mFreeX: a null handle is no fault.
template <class T, class E>
void freeOf(const CMPIBroker*, E* e) {
    // Has no status to give, so a second free of the same object is refused by releaseObj without
    // notice to the provider.
    if (e) {
        releaseObj(objOf<T>(e));
    }
}
void mFreeString(const CMPIBroker*, CMPIString* s) {
    if (s) {
        releaseObj(stringObj(s));
    }
}
void mFreeSelectExp(const CMPIBroker*, CMPISelectExp*) {}

CMPIBrokerMemFT brokerMemFT = {CMPICurrentVersion,
                               mMark,
                               mRelease,
                               mMalloc,
                               mCalloc,
                               mRealloc,
                               mStrDup,
                               mFree,
                               freeOf<InstanceObj>,
                               freeOf<PathObj>,
                               freeOf<ArgsObj>,
                               mFreeString,
                               freeOf<ArrayObj>,
                               freeOf<DateTimeObj>,
                               mFreeSelectExp};

// ---- Requests

struct RequestState {
    // The arena that was current is remembered, since requests nest: a provider's up-call can lead
    // to another provider call on the same thread. t_arena has to be set before make, which puts
    // the context into this arena.
    explicit RequestState(Host* h, const Request& request) : previous(t_arena) {
        t_arena = &arena;
        context = make<ContextObj>(h, request.context);
    }
    // Runs before the member arena is destroyed, so t_arena never points to an arena that is gone.
    // Then the arena frees the request's objects. States must end in the reverse order of their
    // start, on the same thread.
    ~RequestState() { t_arena = previous; }
    Arena* previous;
    Arena arena;
    ContextObj* context;
};

Status statusOf(const CMPIStatus& s) {
    Status out;
    out.rc = s.rc;
    // Copies the text out of the request's string object, which ends with the arena. A message
    // whose text is NULL, such as that of a released string, counts as no message.
    out.hasMessage = s.msg != nullptr && s.msg->hdl != nullptr;
    out.message = out.hasMessage ? static_cast<const char*>(s.msg->hdl) : "";
    return out;
}

}  // namespace

struct ProviderHost::Impl {
    explicit Impl(Cimom& c) : host(c) {
        // The function tables are shared by all hosts; hdl is what makes this broker lead to this
        // host.
        host.broker.hdl = &host;
        host.broker.bft = &brokerFT;
        host.broker.eft = &brokerEncFT;
        host.broker.xft = &brokerExtFT;
        host.broker.mft = &brokerMemFT;
    }
    ~Impl() {
        std::lock_guard<std::mutex> lock(host.threadsMutex);
        // Frees the contexts of threads that never detached, with all they made. Such a thread
        // must have stopped using its objects by then.
        for (ContextObj* c : host.threadContexts) {
            delete c;
            --host.live;
        }
    }
    Host host;
};

ProviderHost::ProviderHost(Cimom& cimom) : m_impl(new Impl(cimom)) {}
ProviderHost::~ProviderHost() {}

const void* ProviderHost::broker() const {
    return &m_impl->host.broker;
}

void* ProviderHost::newContext(TarvikStandInCmpiContext* cimomContext) {
    Host* h = &m_impl->host;
    ContextObj* c = new ContextObj(h, cimomContext);
    // Added to the global arena by name, not through make: called during a request, make would tie
    // the context to that request, but it has to last as long as the host.
    h->global.add(c);
    return &c->enc;
}

Value ProviderHost::valueOf(const void* cmpiData) {
    const CMPIData* d = static_cast<const CMPIData*>(cmpiData);
    Value v;
    // Tested ahead of the null state, as a CMPIData that was not found may have other bits set
    // too. A null pointer counts as not found.
    if (!d || (d->state & CMPI_notFound)) {
        v.notFound = true;
        return v;
    }
    if (d->state & CMPI_nullValue) {
        return Value::nullOf(storedType(d->type));
    }
    // In a CMPIData a CMPI_chars value holds the text's pointer; fromC takes the text itself.
    if (d->type == CMPI_chars) {
        return fromC(reinterpret_cast<const CMPIValue*>(d->value.chars), d->type);
    }
    return fromC(&d->value, d->type);
}

void ProviderHost::dataOf(const void* broker, const Value& value, void* cmpiData) {
    Host* h = hostOf(static_cast<const CMPIBroker*>(broker));
    if (!h) {
        // There is no status here to report a missing broker in, so it is thrown. cmpiData must
        // point to a CMPIData; the objects it gets belong to the calling thread's current arena.
        throw std::invalid_argument("ProviderHost::dataOf: no broker");
    }
    *static_cast<CMPIData*>(cmpiData) = toC(h, value, false);
}

std::size_t ProviderHost::liveObjects() const {
    return m_impl->host.live.load();
}

ProviderHost::Scope::Scope(ProviderHost& host, const Request& request)
    : m_state(new RequestState(&host.m_impl->host, request)) {}
ProviderHost::Scope::~Scope() {
    delete static_cast<RequestState*>(m_state);
}
void* ProviderHost::Scope::context() const {
    return &static_cast<RequestState*>(m_state)->context->enc;
}

// ---- The loader

namespace {
// The published binding's factory macros put CmpiBaseMI::driveBaseCleanup(void*, ...) into the
// MI's function table through a cast; sfcb calls it as the table's type all the same. The
// mismatch is the binding's, so the function-type check of UBSan is off for this one call.
#if defined(__clang__)
#define TARVIKTESTKIT_NO_FUNCTION_CHECK __attribute__((no_sanitize("function")))
#else
#define TARVIKTESTKIT_NO_FUNCTION_CHECK
#endif
template <class MI>
TARVIKTESTKIT_NO_FUNCTION_CHECK CMPIStatus callCleanup(MI* mi, const CMPIContext* ctx) {
    // The last argument is CMPI's terminating flag: the provider is told that the broker is going
    // down and not merely asked whether it could unload.
    return mi->ft->cleanup(mi, ctx, 1);
}
}  // namespace

namespace {
// Providers that did not unload (their cleanup failed or refused, as the published binding's
// does for a provider that is not unloadable): the code stays mapped with its MI objects, which
// hold the broker of the host that made them. sfcb has one broker for the life of the process,
// so such a provider may be loaded again only by that host.
struct Pinned {
    // The host's serial and not its address, as a later host may be created at the address of one
    // that is gone.
    unsigned long host;
    int rc;
};
std::mutex g_pinnedMutex;
// Keyed by the handle from dlopen, which is the same for each opening of a library that is still
// mapped. Nothing removes an entry, so the mark stays for the life of the process.
std::unordered_map<void*, Pinned> g_pinned;

void pin(void* library, unsigned long host, int rc) {
    std::lock_guard<std::mutex> lock(g_pinnedMutex);
    // emplace leaves an entry that is there already, so the host and the code of the first failed
    // cleanup are the ones kept.
    g_pinned.emplace(library, Pinned{host, rc});
}

// Refuses a provider that stayed loaded with the broker of another host, rather than letting
// it call a broker that is gone.
void refuseIfPinned(void* library, const std::string& path, unsigned long host) {
    std::lock_guard<std::mutex> lock(g_pinnedMutex);
    auto it = g_pinned.find(library);
    // The host that pinned the library may load it again, since its broker is the one the provider
    // still holds.
    if (it != g_pinned.end() && it->second.host != host) {
        // Gives back the reference the caller's dlopen has just taken; nobody else would, as the
        // caller has no LoadedProvider yet.
        dlclose(library);
        throw std::logic_error(
            "ProviderHost: " + path + " did not unload in an earlier provider host of this " +
            "process (its cleanup answered rc " + std::to_string(it->second.rc) +
            ") and keeps that host's broker; load it in one host per process (FreshProcess.h " +
            "runs a scenario in a process of its own)");
    }
}
}  // namespace

struct LoadedProvider::Impl {
    // Not owned. Unloading calls into the provider and makes objects of this host, so the
    // ProviderHost has to be alive until close is done.
    Host* host = nullptr;
    void* library = nullptr;
    std::string name;
    CMPIInstanceMI* instanceMI = nullptr;
    CMPIMethodMI* methodMI = nullptr;

    template <class F>
    Result run(const Request& request, F call) {
        // The order matters: the request sets the arena, the result object is made in it, and the
        // status is copied out before the arena ends. The locals end in reverse, so the lock on r
        // is dropped before the arena deletes r.
        Result result;
        RequestState state(host, request);
        ResultObj* r = make<ResultObj>(host, &result);
        CMPIStatus st = call(&state.context->enc, &r->enc);
        result.status = statusOf(st);
        std::lock_guard<std::mutex> lock(r->mutex);
        if (!r->fault.empty()) {
            // What sfcb would not have survived fails the request, whatever the provider said.
            result.status.rc = CMPI_RC_ERR_FAILED;
            result.status.hasMessage = true;
            result.status.message = r->fault;
        }
        return result;
    }

    Path requestPath(const std::string& ns, const std::string& cls) {
        Path p;
        p.ns = ns;
        p.cls = cls;
        return p;
    }

    void close() {
        if (library) {
            // The MIs' functions are in the library, so they are cleaned up before it is closed.
            // Clearing library makes a second close, from the destructor after unload, do nothing.
            const Status st = cleanup(Request());
            if (st.rc != CMPI_RC_OK) {
                pin(library, host->serial, st.rc);
            }
            dlclose(library);
            library = nullptr;
        }
    }

    Status cleanup(const Request& request) {
        Status first;
        // A generic lambda because the two MI types share no base, though callCleanup treats them
        // alike. Each MI gets a request of its own; a missing one is skipped.
        auto one = [&](auto* mi) {
            if (!mi) {
                return;
            }
            Result r = run(request, [&](const CMPIContext* ctx, const CMPIResult*) {
                return callCleanup(mi, ctx);
            });
            // The second MI is cleaned up even if the first one failed; the first failure is the
            // one reported.
            if (r.status.rc != CMPI_RC_OK && first.rc == CMPI_RC_OK) {
                first = r.status;
            }
        };
        one(instanceMI);
        one(methodMI);
        // Forgotten whatever the outcome, so no MI is cleaned up twice. Calls made after this are
        // answered by notServed and do not reach the provider.
        instanceMI = nullptr;
        methodMI = nullptr;
        return first;
    }
};

LoadedProvider::LoadedProvider(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LoadedProvider::LoadedProvider(LoadedProvider&&) noexcept = default;
LoadedProvider& LoadedProvider::operator=(LoadedProvider&&) noexcept = default;
LoadedProvider::~LoadedProvider() {
    // A moved-from provider has no Impl and nothing to close.
    if (m_impl) {
        m_impl->close();
    }
}

bool LoadedProvider::hasInstanceMI() const {
    return m_impl->instanceMI != nullptr;
}
bool LoadedProvider::hasMethodMI() const {
    return m_impl->methodMI != nullptr;
}

namespace {
// An answer by the host itself: no request is opened and no provider code runs. The text tells it
// from a provider that returns the same code.
Result notServed(const char* what) {
    Result r;
    r.status.rc = CMPI_RC_ERR_NOT_SUPPORTED;
    r.status.hasMessage = true;
    r.status.message = std::string("the provider has no ") + what;
    return r;
}

// A const char** for a properties list, or NULL for none.
struct PropertyList {
    // Borrows the characters of the names, so the vector passed in must outlive this object and
    // stay unchanged. The NULL at the end is what the provider stops at.
    explicit PropertyList(const std::vector<std::string>& names) {
        for (const auto& n : names) {
            pointers.push_back(n.c_str());
        }
        pointers.push_back(nullptr);
        empty = names.empty();
    }
    // No names gives NULL and not an empty list, the usual CMPI form for asking for all
    // properties.
    const char** get() { return empty ? nullptr : pointers.data(); }
    std::vector<const char*> pointers;
    bool empty;
};
}  // namespace

Result LoadedProvider::enumerateInstanceNames(const std::string& ns, const std::string& cls,
                                              const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        // Made inside the call, when the request's arena is the current one, so the path is freed
        // with the request. It has namespace and class and no keys, as an enumeration names no
        // instance.
        PathObj* op = make<PathObj>(impl.host, impl.requestPath(ns, cls));
        return mi->ft->enumerateInstanceNames(mi, ctx, rslt, &op->enc);
    });
}

Result LoadedProvider::enumerateInstances(const std::string& ns, const std::string& cls,
                                          const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    // Kept outside the lambda so that the pointers last for the whole provider call.
    PropertyList props(request.properties);
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, impl.requestPath(ns, cls));
        return mi->ft->enumerateInstances(mi, ctx, rslt, &op->enc, props.get());
    });
}

Result LoadedProvider::getInstance(const Path& path, const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    PropertyList props(request.properties);
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        // The caller's path is copied with its keys into an object of the request, so a provider
        // that changes it does not change the test's path.
        PathObj* op = make<PathObj>(impl.host, path);
        return mi->ft->getInstance(mi, ctx, rslt, &op->enc, props.get());
    });
}

Result LoadedProvider::invokeMethod(const Path& path, const std::string& method, const Named& in,
                                    const Request& request) {
    CMPIMethodMI* mi = m_impl->methodMI;
    if (!mi) {
        return notServed("method MI");
    }
    Impl& impl = *m_impl;
    Result result = impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, path);
        ArgsObj* inArgs = make<ArgsObj>(impl.host);
        inArgs->value = in;
        ArgsObj* outArgs = make<ArgsObj>(impl.host);
        CMPIStatus st = mi->ft->invokeMethod(mi, ctx, rslt, &op->enc, method.c_str(), &inArgs->enc,
                                             &outArgs->enc);
        std::lock_guard<std::mutex> lock(outArgs->mutex);
        ResultObj* r = objOf<ResultObj>(rslt);
        // Output arguments are copied into the Result here, while the request's arena still owns
        // outArgs. They are copied whatever the status, so a test can see what a failing method
        // had set.
        r->out->out = outArgs->value;
        return st;
    });
    return result;
}

Status LoadedProvider::cleanup(const Request& request) {
    // Cleans up the MIs but leaves the library open; close does that later and then finds no MI to
    // call.
    return m_impl->cleanup(request);
}

void LoadedProvider::unload() {
    m_impl->close();
}

// Opens the library, finds the factories by name and creates the MIs in a request of their own. A
// provider may have either factory or both. It throws if the library does not open, is pinned by
// another host, has no factory, or a factory returns no MI.
LoadedProvider ProviderHost::load(const std::string& library, const std::string& name,
                                  const Request& request) {
    // RTLD_NODELETE: the code stays mapped after dlclose, so that a leak report at exit can
    // still name the provider's functions.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!lib) {
        const char* err = dlerror();
        throw std::runtime_error("ProviderHost: cannot open " + library + ": " +
                                 (err ? err : "(no reason)"));
    }
    // Before any factory is looked up or called, so a provider that still holds the broker of
    // another host is not run at all.
    refuseIfPinned(lib, library, m_impl->host.serial);
    std::unique_ptr<LoadedProvider::Impl> impl(new LoadedProvider::Impl());
    impl->host = &m_impl->host;
    impl->library = lib;
    impl->name = name;
    typedef CMPIInstanceMI* (*InstanceFactory)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
    typedef CMPIMethodMI* (*MethodFactory)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
    auto instanceFactory =
        reinterpret_cast<InstanceFactory>(dlsym(lib, (name + "_Create_InstanceMI").c_str()));
    auto methodFactory =
        reinterpret_cast<MethodFactory>(dlsym(lib, (name + "_Create_MethodMI").c_str()));
    if (!instanceFactory && !methodFactory) {
        // Closed by hand: the Impl does not close the library when it is destroyed, only a
        // LoadedProvider around it does, and there is none yet.
        dlclose(lib);
        throw std::runtime_error("ProviderHost: " + library + " has neither " + name +
                                 "_Create_InstanceMI nor " + name + "_Create_MethodMI");
    }
    // Collected as plain text and thrown later, since the status message belongs to the request,
    // which ends with the block below.
    std::string failure;
    {
        RequestState state(&m_impl->host, request);
        // Calls a factory; a null MI is the failure, with the status the factory gave.
        auto create = [&](auto factory, const char* symbol) {
            CMPIStatus st = ok();
            // The factory gets the request's context, so objects it makes are freed when loading
            // ends; an MI must not keep them for later calls.
            auto* mi = factory(&m_impl->host.broker, &state.context->enc, &st);
            if (!mi) {
                Status s = statusOf(st);
                failure =
                    name + symbol + " returned no MI: rc " + std::to_string(s.rc) + " " + s.message;
            }
            return mi;
        };
        if (instanceFactory) {
            impl->instanceMI = create(instanceFactory, "_Create_InstanceMI");
        }
        // Not tried when the first factory failed, so the failure reported is the first one.
        if (methodFactory && failure.empty()) {
            impl->methodMI = create(methodFactory, "_Create_MethodMI");
        }
    }
    // Made before the failure is thrown, with the loading request already over. If the instance MI
    // was created and the method MI was not, the destructor cleans up the first in a new request.
    LoadedProvider loaded(std::move(impl));
    if (!failure.empty()) {
        throw std::runtime_error("ProviderHost: " + failure);  // loaded cleans up and closes
    }
    return loaded;
}

}  // namespace TarvikTestKit
