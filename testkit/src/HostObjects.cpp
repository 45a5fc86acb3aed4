// The provider host's objects: the arenas of requests that own them, strings, statuses,
// releases, and the memory services of the broker (CMPIBrokerMemFT), which mark and free what a
// request made.
#include "Host.h"

#include <algorithm>

#include "Sfcb.h"

namespace TarvikTestKit {
namespace Hosted {

// Keys, properties and arguments are found whatever the case of their names
// (Sfcb::sameName); context entries are not (sfcb compares their names with strcmp).
bool sameName(const std::string& a, const char* b, bool anyCase) {
    return anyCase ? Sfcb::sameName(a, b) : a == b;
}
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
                       [&name](const std::string& n) { return Sfcb::sameName(n, name); });
}
// Keeps the properties a filter lists and the keys, as sfcb's setPropertyFilter does.
void keepListed(Named& properties, const std::vector<std::string>& list,
                const std::vector<std::string>& keys) {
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
std::vector<std::string> namesOf(const char** list) {
    std::vector<std::string> out;
    for (const char** p = list; p && *p; ++p) {
        out.push_back(*p);
    }
    return out;
}

thread_local Arena* t_arena = nullptr;

namespace {
std::atomic<unsigned long> g_hosts(0);
}  // namespace

Host::Host(Core& c) : core(&c), serial(++g_hosts) {}

// The objects of an arena are freed last made first; an object's destructor frees nothing
// else, so the order only mirrors a CIMOM's.
Arena::~Arena() {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        if (!(*it)->released.load()) {
            --(*it)->host->live;
        }
        delete *it;
    }
    for (void* b : blocks) {
        std::free(b);
    }
}

void Arena::add(Obj* o) {
    std::lock_guard<std::mutex> lock(mutex);
    o->arena = this;
    objects.push_back(o);
    ++o->host->live;
}

Host* hostOf(const CMPIBroker* mb) {
    return mb ? static_cast<Host*>(mb->hdl) : nullptr;
}

Host* hostFor(const CMPIBroker* mb, CMPIStatus* rc) {
    Host* h = hostOf(mb);
    if (!h) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    }
    return h;
}
CMPIStatus ok() {
    CMPIStatus s = {CMPI_RC_OK, nullptr};
    return s;
}
CMPIStatus rcOnly(CMPIrc rc) {
    CMPIStatus s = {rc, nullptr};
    return s;
}
void setRc(CMPIStatus* st, CMPIrc rc) {
    if (st) {
        st->rc = rc;
        st->msg = nullptr;
    }
}

CMPIString* newString(Host* h, const char* s) {
    StringObj* o = new StringObj(h, s);
    h->current()->add(o);
    return &o->e.enc;
}

CMPIStatus withText(Host* h, CMPIrc rc, const std::string& msg) {
    CMPIStatus s = {rc, newString(h, msg.c_str())};
    return s;
}

CMPIStatus fromStatus(Host* h, const Status& st) {
    CMPIStatus s = {static_cast<CMPIrc>(st.rc),
                    st.hasMessage ? newString(h, st.message.c_str()) : nullptr};
    return s;
}

void setStatus(CMPIStatus* out, const CMPIStatus& s) {
    if (out) {
        *out = s;
    }
}

StringObj* stringObj(const CMPIString* s) {
    if (!s || s->ft != &StringObj::ft) {
        return nullptr;
    }
    StringObj* o = reinterpret_cast<const StringEnc*>(s)->owner;
    return !o->released.load() ? o : nullptr;
}

// Releases an object before its arena ends: its contents are freed, the object stays marked
// until then. An object released already (null from objOf), or one no arena owns, is refused.
CMPIStatus releaseObj(Obj* o) {
    if (!o || !o->arena || o->released.exchange(true)) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    o->drop();
    --o->host->live;
    return ok();
}
InstanceValue instanceCopy(InstanceObj* i) {
    return lockedRead(i, [](InstanceObj& o) { return o.value; });
}

CMPIData handOut(Host* h, const Value& v, CMPIStatus* rc, bool fromModel, CMPIValueState state) {
    setRc(rc, CMPI_RC_OK);
    CMPIData d = toC(h, v, fromModel);
    d.state |= state;
    return d;
}

CMPIData handOutEntry(Host* h, const std::pair<std::string, Value>& entry, CMPIString** name,
                      CMPIStatus* rc, bool fromModel, CMPIValueState state) {
    if (name) {
        *name = newString(h, entry.first.c_str());
    }
    return handOut(h, entry.second, rc, fromModel, state);
}

void putNamed(Named& list, const std::string& name, Value v, bool anyCase) {
    if (Value* there = lookup(list, name.c_str(), anyCase)) {
        *there = std::move(v);
        return;
    }
    list.emplace_back(name, std::move(v));
}

namespace {

// ---- Memory services: blocks and objects of the current request

struct GcMark {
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
        if (mark->objects < objects.size()) {
            freed.assign(objects.begin() + static_cast<std::ptrdiff_t>(mark->objects),
                         objects.end());
            objects.resize(mark->objects);
        }
    }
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
    untrack(mb, p);
    void* q = std::realloc(p, size);
    if (!q && p) {
        track(mb, p);  // the old block stays valid and tracked
        return nullptr;
    }
    return track(mb, q);
}
char* mStrDup(const CMPIBroker* mb, const char* s) {
    return s ? static_cast<char*>(track(mb, strdup(s))) : nullptr;
}
void mFree(const CMPIBroker* mb, void* p) {
    untrack(mb, p);
    std::free(p);
}
// mFreeX: a null handle is no fault.
template <class T, class E>
void freeOf(const CMPIBroker*, E* e) {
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

}  // namespace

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

}  // namespace Hosted
}  // namespace TarvikTestKit
