// The function tables of the encapsulated types the provider host makes: CMPIString,
// CMPIInstance, CMPIObjectPath, CMPIArgs, CMPIArray and CMPIEnumeration.
#include "Host.h"

#include <cstdio>

namespace TarvikTestKit {
namespace Hosted {

// ---- CMPIString

CMPIStatus strRelease(CMPIString* s) {
    // stringObj gives null for a null string, one with another function table or one already
    // released, and releaseObj answers null with CMPI_RC_ERR_INVALID_HANDLE. A second release is
    // thus refused, not a double free.
    return releaseObj(stringObj(s));
}
CMPIString* strClone(const CMPIString* s, CMPIStatus* rc) {
    StringObj* o = stringObj(s);
    if (!o) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    // The copy is added to the arena that is current now, which need not be the one that owns the
    // original.
    return newString(o->host, static_cast<const char*>(s->hdl));
}
const char* strChars(const CMPIString* s, CMPIStatus* rc) {
    if (!stringObj(s)) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    // This is the string's own text, not a copy, so it must not be used after the string is
    // released or its arena ends.
    return static_cast<const char*>(s->hdl);
}

// The address of this table also identifies the type: stringObj accepts a CMPIString only if its
// ft points here.
CMPIStringFT StringObj::ft = {CMPICurrentVersion, strRelease, strClone, strChars};

// ---- CMPIInstance

Named& propertiesOf(InstanceObj& o) {
    // Tells the shared helpers (countOf, copyNamed, copyAt) which list of the object to work on;
    // keysOf, argsOf and elementsOf do the same for the other types.
    return o.value.properties;
}

CMPIInstance* instClone(const CMPIInstance* i, CMPIStatus* rc) {
    return cloneOf<InstanceObj>(i, rc, [](InstanceObj& o) {
        InstanceObj* c = make<InstanceObj>(o.host, o.value, false);
        // The filter goes along with the values, so a set that the original would ignore is
        // ignored by the clone too.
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
        // Namespace and class are copied under the lock, which is dropped before the CIMOM is
        // called. Other threads can go on using the instance while that call lasts.
        std::lock_guard<std::mutex> lock(o->mutex);
        ns = o->value.path.ns;
        cls = o->value.path.cls;
    }
    return modelCall(o->host, rc, [&] { o->host->core->propertyRead(ns, cls, name); });
}
CMPIData instGetProperty(const CMPIInstance* i, const char* name, CMPIStatus* rc) {
    InstanceObj* o = checkedNamed<InstanceObj>(i, name, rc);
    Value v;
    // The CIMOM is asked before the property is looked up, so it sees reads of properties the
    // instance lacks, and its refusal takes precedence over a missing name.
    if (!o || !modelRead(o, name, rc) || !copyNamed(o, propertiesOf, name, v, rc)) {
        return notFoundData();
    }
    return handOut(o->host, v, rc, o->fromModel, 0);
}
CMPIData instGetPropertyAt(const CMPIInstance* i, CMPICount index, CMPIString** name,
                           CMPIStatus* rc) {
    InstanceObj* o = checked<InstanceObj>(i, rc);
    std::pair<std::string, Value> p;
    // Here the lookup has to come first, because the CIMOM is told the property's name and the
    // caller gave just an index. An index that copyAt rejects does not reach the CIMOM. On any of
    // these failures *name is left unwritten.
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
        // With the filter "Name" and the key "ID", a set of "Size" is dropped, while "NAME" passes
        // because listed ignores case.
        if (o.filtered && !listed(o.filter, name) && !listed(o.filterKeys, name)) {
            return;  // left out by the property filter, as sfcb does
        }
        // Setting a name that is there already replaces its value in place: the entry keeps its
        // index and its first spelling.
        putNamed(o.value.properties, name, std::move(v));
    });
}
CMPIObjectPath* instGetObjectPath(const CMPIInstance* i, CMPIStatus* rc) {
    // The caller gets a copy of the path. Changes to it reach the instance only through
    // instSetObjectPath.
    return newPathOf<InstanceObj>(i, rc, [](InstanceObj& o) { return o.value.path; });
}
// As sfcb: a NULL list changes nothing; otherwise only the listed properties and the keys
// stay, and later sets of other properties are ignored.
CMPIStatus instSetPropertyFilter(CMPIInstance* i, const char** list, const char** keys) {
    return withObj<InstanceObj>(i, [list, keys](InstanceObj& o) {
        if (!list) {
            return;
        }
        // An empty list that is not NULL still filters and leaves just the keys; NULL keys count
        // as none. A second call replaces both lists, but properties removed by an earlier one do
        // not come back.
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
    // The path is copied under its own lock, and that lock is released before the instance's is
    // taken. The two are not held together here, so no lock order between paths and instances is
    // needed.
    Path copy = lockedRead(p, [](PathObj& x) { return x.value; });
    std::lock_guard<std::mutex> lock(o->mutex);
    o->value.path = std::move(copy);
    return ok();
}
CMPIStatus instSetPropertyWithOrigin(const CMPIInstance* i, const char* name,
                                     const CMPIValue* value, CMPIType type, const char*) {
    // The origin is ignored; the property filter applies as for any other set.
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
    return newPathOf<PathObj>(op, rc, [](PathObj& o) { return o.value; });
}
CMPIStatus pathSetNameSpace(CMPIObjectPath* op, const char* ns) {
    // NULL clears the part, here and in the two setters below, since a std::string cannot be
    // assigned from a null pointer.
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
    // Part 0 is the namespace, 1 the class and anything else the host. The text is copied out, so
    // the new string does not depend on later changes to the path.
    std::string text = lockedRead(o, [part](PathObj& x) {
        return part == 0 ? x.value.ns : part == 1 ? x.value.cls : x.value.host;
    });
    setRc(rc, CMPI_RC_OK);
    // Just the host turns into NULL text when empty; an empty namespace or class gives "". A host
    // set to "" or NULL therefore reads the same as one never set.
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
    // Checked ahead of the handle, because putNamed would build a std::string from the name. A
    // null name on a bad handle thus answers CMPI_RC_ERR_INVALID_PARAMETER.
    if (!name) {
        return rcOnly(CMPI_RC_ERR_INVALID_PARAMETER);
    }
    Value v = fromC(value, type);
    return withPath(op, [&](Path& p) { putNamed(p.keys, name, std::move(v)); });
}
CMPIData pathGetKey(const CMPIObjectPath* op, const char* name, CMPIStatus* rc) {
    // CMPI_keyValue is the state flag that marks the result as a key; arguments are read with 0
    // instead.
    return namedGet<PathObj>(op, name, rc, keysOf, CMPI_keyValue);
}
CMPIData pathGetKeyAt(const CMPIObjectPath* op, CMPICount index, CMPIString** name,
                      CMPIStatus* rc) {
    return namedGetAt<PathObj>(op, index, name, rc, keysOf, CMPI_keyValue);
}
CMPICount pathGetKeyCount(const CMPIObjectPath* op, CMPIStatus* rc) {
    return countOf<PathObj>(op, rc, keysOf);
}
Path pathCopy(const CMPIObjectPath* op, bool& okay) {
    // okay tells a bad handle from a path that is really empty, as both return an empty Path.
    // Returning a copy lets the caller change the target without using the source again, even when
    // both are the same object.
    PathObj* o = objOf<PathObj>(op);
    okay = o != nullptr;
    return o ? lockedRead(o, [](PathObj& x) { return x.value; }) : Path();
}

CMPIStatus pathSetNameSpaceFrom(CMPIObjectPath* op, const CMPIObjectPath* src) {
    bool okay;
    Path s = pathCopy(src, okay);
    // A bad source is refused before the target is touched.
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
    // The one answer for all four qualifier getters. They do not look at their handle, so even a
    // null path gets CMPI_RC_ERR_NOT_SUPPORTED.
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
// Declared ahead because valueText and pathText call each other: a key may be a reference whose
// path has keys of its own.
std::string pathText(const Path& p);
// A value as sfcb writes it in a path or an instance's text: text and dates and times quoted,
// numbers and booleans plain, a reference as its path; nothing for CIM NULL, arrays, char16,
// instances and the rest.
std::string valueText(const Value& v) {
    // An empty result still leaves the key in the path's text, as "Name=" with nothing after it.
    if (v.null || v.notFound || (v.type & CMPI_ARRAY)) {
        return "";
    }
    switch (v.type) {
        case CMPI_chars:
        case CMPI_string:
            // A string whose text is NULL gives nothing, while an empty one gives a pair of
            // quotes.
            return v.nullText ? "" : "\"" + v.text + "\"";
        case CMPI_dateTime:
            return "\"" + v.text + "\"";
        case CMPI_ref:
            // The nested path is written without quotes, so a reference key reads Ref=ns:Cls.Id=1.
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
            // %g keeps six significant digits: 0.5 stays 0.5, but 1234567 becomes 1.23457e+06. The
            // longest such text fits easily in 64 bytes.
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
    // Namespace "root/a", class "Disk" and the keys Name (text "x") and Id (5) give
    // root/a:Disk.Name="x",Id=5. Without keys there is no dot, and the host is left out.
    std::string s = (p.ns.empty() ? "" : p.ns + ":") + p.cls;
    for (std::size_t i = 0; i < p.keys.size(); ++i) {
        s += (i ? "," : ".") + p.keys[i].first + "=" + valueText(p.keys[i].second);
    }
    return s;
}

CMPIString* pathToString(const CMPIObjectPath* op, CMPIStatus* rc) {
    PathObj* o = checked<PathObj>(op, rc);
    if (!o) {
        return nullptr;
    }
    // The text is built from a copy, so the path is not locked while its keys and references are
    // walked.
    const std::string text = pathText(lockedRead(o, [](PathObj& x) { return x.value; }));
    setRc(rc, CMPI_RC_OK);
    return newString(o->host, text.c_str());
}

// Entries are matched by position. pathSetNameSpace, pathSetHostname and pathSetClassName share a
// signature, so a swap would go unnoticed by the compiler.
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
        ArgsObj* c = make<ArgsObj>(o.host);
        c->value = o.value;
        return c;
    });
}
CMPIStatus argsAdd(const CMPIArgs* a, const char* name, const CMPIValue* value, CMPIType type) {
    return namedAdd<ArgsObj>(a, name, value, type, [name](ArgsObj& o, Value v) {
        // Adding a name twice leaves one argument with the last value, so argsCount does not grow.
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
        // The clone takes over the element type, which arrSet compares against.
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
    return o->type;
}
CMPIData arrGet(const CMPIArray* a, CMPICount index, CMPIStatus* rc) {
    ArrayObj* o = checked<ArrayObj>(a, rc);
    Value v;
    if (!o || !copyAt(o, elementsOf, index, v, rc)) {
        return notFoundData();
    }
    return handOut(o->host, v, rc, false, 0);
}
CMPIStatus arrSet(CMPIArray* a, CMPICount index, const CMPIValue* value, CMPIType type) {
    ArrayObj* o = objOf<ArrayObj>(a);
    if (!o) {
        return rcOnly(CMPI_RC_ERR_INVALID_HANDLE);
    }
    // storedType is applied to the caller's type before comparing, as o->type is a stored type.
    // This check comes before the index check, so a wrong type at a bad index answers
    // CMPI_RC_ERR_TYPE_MISMATCH.
    if (o->type != storedType(type)) {
        return rcOnly(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    // Converted before the lock is taken, so the lock covers just the bounds check and the store.
    Value v = fromC(value, type);
    std::lock_guard<std::mutex> lock(o->mutex);
    // A set does not grow the array: with three elements, indexes 0 to 2 are accepted and 3 is
    // refused.
    if (index >= o->elements.size()) {
        return rcOnly(CMPI_RC_ERR_NO_SUCH_PROPERTY);
    }
    o->elements[index] = std::move(v);
    return ok();
}

CMPIArrayFT ArrayObj::ft = {
    CMPICurrentVersion, releaseOf<ArrayObj>, arrClone, arrSize, arrType, arrGet, arrSet};

// ---- CMPIEnumeration

CMPIEnumeration* enumClone(const CMPIEnumeration* e, CMPIStatus* rc) {
    // Cloning is not offered. The handle is tested for null alone, so a non-null one gets
    // CMPI_RC_ERR_NOT_SUPPORTED whatever its state.
    setRc(rc, e ? CMPI_RC_ERR_NOT_SUPPORTED : CMPI_RC_ERR_INVALID_HANDLE);
    return nullptr;
}
CMPIData enumGetNext(const CMPIEnumeration* e, CMPIStatus* rc) {
    EnumerationObj* o = checked<EnumerationObj>(e, rc);
    if (!o) {
        return notFoundData();
    }
    // Unlike in modelRead, the lock stays held while the CIMOM is called, because next and the
    // model's position must move together when threads share the enumeration.
    std::lock_guard<std::mutex> lock(o->mutex);
    Value v;
    // fetched holds what enumToArray has already drawn from the CIMOM, and next is the index of
    // the first value in it not yet handed out. These go out before the model is asked for more,
    // which keeps the order.
    if (o->next < o->fetched.size()) {
        v = o->fetched[o->next++];
    } else if (o->model) {
        if (!modelCall(o->host, rc, [&] { v = o->model->next(); })) {
            return notFoundData();
        }
    } else {
        // No model is left and fetched is used up, so the enumeration is at its end.
        setRc(rc, CMPI_RC_ERR_NOT_FOUND);
        return notFoundData();
    }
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
    // Stays false when there is no model, which is the normal end and answers CMPI_RC_OK; a failed
    // call to the CIMOM also returns 0, but without that OK.
    bool more = false;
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
        // If the CIMOM fails partway, the values drawn so far stay in fetched and the model is
        // kept. enumGetNext then hands those out first, and another enumToArray appends the rest
        // behind them.
        if (!modelCall(o->host, rc, [&] {
                while (o->model->hasNext()) {
                    o->fetched.push_back(o->model->next());
                }
            })) {
            return nullptr;
        }
        // With the model gone, later calls are served from fetched alone and do not reach the
        // CIMOM again.
        o->model.reset();
    }
    CMPIType type = CMPI_instance;
    // The type comes from the first value fetched, even if it was handed out already. An
    // enumeration without values has none to go by and gives an empty array of CMPI_instance.
    if (!o->fetched.empty()) {
        type = static_cast<CMPIType>(o->fetched.front().type);
    }
    ArrayObj* a = make<ArrayObj>(o->host, type);
    // Just the values not yet handed out are copied: with five fetched and next at 2, the array
    // has three. next does not move, so enumGetNext can still return the same values afterwards.
    a->elements.assign(o->fetched.begin() + static_cast<std::ptrdiff_t>(o->next), o->fetched.end());
    setRc(rc, CMPI_RC_OK);
    return &a->enc;
}

CMPIEnumerationFT EnumerationObj::ft = {CMPICurrentVersion, releaseOf<EnumerationObj>,
                                        enumClone,          enumGetNext,
                                        enumHasNext,        enumToArray};

}  // namespace Hosted
}  // namespace TarvikTestKit
