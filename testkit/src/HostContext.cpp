// The provider host's CMPIContext (entries from the CIMOM's context and those the provider
// added) and CMPIResult (what a request gives back).
#include "Host.h"

#include <algorithm>

#include "Sfcb.h"

namespace TarvikTestKit {
namespace Hosted {

// ---- CMPIContext

Named& entriesOf(ContextObj& o) {
    return o.added;
}

bool cimomContextOf(const CMPIContext* ctx, const Core*& core, unsigned& id) {
    ContextObj* o = ctx && ctx->ft == &ContextObj::ft ? objOf<ContextObj>(ctx) : nullptr;
    if (!o) {
        return false;
    }
    core = o->host->core;
    id = o->cimomContext;
    return true;
}

CMPIContext* ctxClone(const CMPIContext* c, CMPIStatus* rc) {
    return cloneOf<ContextObj>(c, rc, [](ContextObj& o) {
        ContextObj* copy = make<ContextObj>(o.host, o.cimomContext);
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
    if (!copyNamed(o, entriesOf, name, v, rc, false) &&
        !modelCall(o->host, rc, [&] { v = o->host->core->contextEntry(o->cimomContext, name); })) {
        return notFoundData();
    }
    if (v.notFound) {
        setRc(rc, static_cast<CMPIrc>(Sfcb::status(Sfcb::Answer::NoSuchEntry).rc));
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
    if (!modelCall(o->host, rc,
                   [&] { names = o->host->core->contextEntryNames(o->cimomContext); })) {
        return false;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    for (const auto& a : o->added) {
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
        putNamed(o.added, name, std::move(v), false);
    });
}

CMPIContextFT ContextObj::ft = {CMPICurrentVersion, releaseOf<ContextObj>, ctxClone,   ctxGetEntry,
                                ctxGetEntryAt,      ctxGetEntryCount,      ctxAddEntry};

// ---- CMPIResult

template <class F>
CMPIStatus withResult(const CMPIResult* r, F f) {
    return withObj<ResultObj>(r, [&f](ResultObj& o) { f(*o.out); });
}
CMPIStatus resRelease(CMPIResult*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIResult* resClone(const CMPIResult*, CMPIStatus* rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus resReturnData(const CMPIResult* r, const CMPIValue* value, CMPIType type) {
    // sfcb logs "CMPIResult does not yet support returning references" and aborts the provider
    // process; here the data is refused and the request fails.
    if (type == CMPI_ref) {
        const Status refused = Sfcb::status(Sfcb::Answer::ReturnedReference);
        ResultObj* o = objOf<ResultObj>(r);
        if (!o) {
            return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
        }
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            if (o->fault.empty()) {
                o->fault = refused.message;
            }
        }
        return fromStatus(o->host, refused);
    }
    Value v = fromC(value, type);
    return withResult(r, [&](Result& out) { out.data.push_back(std::move(v)); });
}
CMPIStatus resReturnInstance(const CMPIResult* r, const CMPIInstance* inst) {
    InstanceObj* i = objOf<InstanceObj>(inst);
    if (!i) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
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
    return withResult(r, [](Result& out) { ++out.doneCount; });
}
CMPIStatus resReturnError(const CMPIResult*, const CMPIError*) {
    return rcOnly(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIResultFT ResultObj::ft = {CMPICurrentVersion, resRelease,        resClone,
                              resReturnData,      resReturnInstance, resReturnObjectPath,
                              resReturnDone,      resReturnError};

}  // namespace Hosted
}  // namespace TarvikTestKit
