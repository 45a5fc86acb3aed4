/* A plain C method provider that makes the broker calls its in-arguments describe and hands
 * back what the broker answered, for the tests of the provider host's broker.
 *
 * Every method reads "ns" and "cls" (a path) and takes each in-argument named "key:<name>" as a
 * key of that path and each "prop:<name>" as a property of an instance; "props" is a properties
 * list, its names separated by commas ("" an empty list, no argument NULL). The out-argument
 * "rc" is the status of the broker call.
 *
 *   GetInstance     CBGetInstance of the path with props; the instance is returned.
 *   EnumInstances   CBEnumInstances of the class with props; each instance is returned.
 *   ModifyInstance  CBModifyInstance of the path with an instance of the props.
 *   DeleteInstance  CBDeleteInstance of the path.
 *   Filter          an instance of the "prop:" values, then CMSetPropertyFilter with props and
 *                   the keys "keys" (the same form), then the "after:<name>" values set; the
 *                   instance is returned.
 *   Names           "kind" (key, property, arg or entry): sets "first" under the name "set1",
 *                   then "second" under "set2", and reads "get"; out: "count", "rc", "value",
 *                   "names" (the names listed, separated by commas).
 *   Entries         adds "add" (a string entry "mine") if given, then lists the context: "count",
 *                   "entry:<name>" with each entry's value in order; reads "read" if given:
 *                   "readRc", "readType", "readState" and "read" (its value).
 */
#include <cmpidt.h>
#include <cmpift.h>
#include <cmpimacs.h>

#include <stdio.h>
#include <string.h>

static const CMPIBroker* broker;

#define MAX_NAMES 16

struct NameList {
    char text[256];
    const char* names[MAX_NAMES + 1];
};

static const char* argText(const CMPIArgs* in, const char* name) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData d = CMGetArg(in, name, &rc);
    if (rc.rc != CMPI_RC_OK || d.type != CMPI_string || (d.state & CMPI_nullValue) ||
        !d.value.string) {
        return NULL;
    }
    return CMGetCharPtr(d.value.string);
}

/* The list named name: NULL for no such argument. */
static const char** nameList(const CMPIArgs* in, const char* name, struct NameList* list) {
    const char* text = argText(in, name);
    char* p;
    int n = 0;
    if (!text) {
        return NULL;
    }
    snprintf(list->text, sizeof list->text, "%s", text);
    p = list->text;
    while (*p && n < MAX_NAMES) {
        char* comma = strchr(p, ',');
        list->names[n++] = p;
        if (!comma) {
            break;
        }
        *comma = '\0';
        p = comma + 1;
    }
    list->names[n] = NULL;
    return list->names;
}

static void putRc(CMPIArgs* out, const char* name, CMPIStatus rc) {
    CMPIUint32 code = (CMPIUint32)rc.rc;
    CMAddArg(out, name, &code, CMPI_uint32);
}

static void putUint(CMPIArgs* out, const char* name, CMPIUint32 v) {
    CMAddArg(out, name, &v, CMPI_uint32);
}

/* Calls each(name after the prefix, value) for the in-arguments whose names have the prefix. */
typedef void (*EachArg)(void* target, const char* name, CMPIData value);

static void eachWithPrefix(const CMPIArgs* in, const char* prefix, EachArg each, void* target) {
    CMPICount i, n = CMGetArgCount(in, NULL);
    size_t len = strlen(prefix);
    for (i = 0; i < n; ++i) {
        CMPIString* name = NULL;
        CMPIData d = CMGetArgAt(in, i, &name, NULL);
        if (name && strncmp(CMGetCharPtr(name), prefix, len) == 0) {
            each(target, CMGetCharPtr(name) + len, d);
        }
    }
}

static void addKey(void* op, const char* name, CMPIData d) {
    CMAddKey((CMPIObjectPath*)op, name, &d.value, d.type);
}

static void setProp(void* inst, const char* name, CMPIData d) {
    CMSetProperty((CMPIInstance*)inst, name, &d.value, d.type);
}

static CMPIObjectPath* pathOf(const CMPIArgs* in, CMPIStatus* rc) {
    CMPIObjectPath* op = CMNewObjectPath(broker, argText(in, "ns"), argText(in, "cls"), rc);
    if (op) {
        eachWithPrefix(in, "key:", addKey, op);
    }
    return op;
}

static CMPIInstance* instanceOf(const CMPIArgs* in, const CMPIObjectPath* op, CMPIStatus* rc) {
    CMPIInstance* inst = CMNewInstance(broker, op, rc);
    if (inst) {
        eachWithPrefix(in, "prop:", setProp, inst);
    }
    return inst;
}

/* The names of the list appended to text, separated by commas. */
static void appendName(char* text, size_t size, const char* name) {
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%s%s", used ? "," : "", name);
}

static CMPIStatus names(const CMPIContext* ctx, const CMPIArgs* in, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    const char* kind = argText(in, "kind");
    const char* set1 = argText(in, "set1");
    const char* set2 = argText(in, "set2");
    const char* get = argText(in, "get");
    CMPIObjectPath* op = CMNewObjectPath(broker, "root/cimv2", "Tarvik_Probe", &rc);
    CMPIInstance* inst = CMNewInstance(broker, op, &rc);
    CMPIArgs* args = CMNewArgs(broker, &rc);
    CMPIData got;
    CMPICount i, count = 0;
    char listed[512] = "";
    if (!kind || !set1 || !set2 || !get) {
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "kind, set1, set2, get");
    }
    if (strcmp(kind, "key") == 0) {
        CMAddKey(op, set1, "first", CMPI_chars);
        CMAddKey(op, set2, "second", CMPI_chars);
        count = CMGetKeyCount(op, NULL);
        got = CMGetKey(op, get, &rc);
    } else if (strcmp(kind, "property") == 0) {
        CMSetProperty(inst, set1, "first", CMPI_chars);
        CMSetProperty(inst, set2, "second", CMPI_chars);
        count = CMGetPropertyCount(inst, NULL);
        got = CMGetProperty(inst, get, &rc);
    } else if (strcmp(kind, "arg") == 0) {
        CMAddArg(args, set1, "first", CMPI_chars);
        CMAddArg(args, set2, "second", CMPI_chars);
        count = CMGetArgCount(args, NULL);
        got = CMGetArg(args, get, &rc);
    } else {
        CMAddContextEntry(ctx, set1, "first", CMPI_chars);
        CMAddContextEntry(ctx, set2, "second", CMPI_chars);
        count = CMGetContextEntryCount(ctx, NULL);
        got = CMGetContextEntry(ctx, get, &rc);
    }
    putUint(out, "count", count);
    putRc(out, "rc", rc);
    if (rc.rc == CMPI_RC_OK && got.type == CMPI_string && got.value.string) {
        CMAddArg(out, "value", CMGetCharPtr(got.value.string), CMPI_chars);
    }
    for (i = 0; i < count; ++i) {
        CMPIString* name = NULL;
        if (strcmp(kind, "key") == 0) {
            CMGetKeyAt(op, i, &name, NULL);
        } else if (strcmp(kind, "property") == 0) {
            CMGetPropertyAt(inst, i, &name, NULL);
        } else if (strcmp(kind, "arg") == 0) {
            CMGetArgAt(args, i, &name, NULL);
        } else {
            CMGetContextEntryAt(ctx, i, &name, NULL);
        }
        appendName(listed, sizeof listed, name ? CMGetCharPtr(name) : "?");
    }
    CMAddArg(out, "names", listed, CMPI_chars);
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus entries(const CMPIContext* ctx, const CMPIArgs* in, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    const char* add = argText(in, "add");
    const char* read = argText(in, "read");
    CMPICount i, count;
    if (add) {
        CMAddContextEntry(ctx, add, "mine", CMPI_chars);
    }
    count = CMGetContextEntryCount(ctx, &rc);
    putUint(out, "count", count);
    for (i = 0; i < count; ++i) {
        CMPIString* name = NULL;
        CMPIData d = CMGetContextEntryAt(ctx, i, &name, &rc);
        char argName[128];
        snprintf(argName, sizeof argName, "entry:%s", name ? CMGetCharPtr(name) : "?");
        CMAddArg(out, argName, (d.state & CMPI_nullValue) ? NULL : &d.value, d.type);
    }
    if (read) {
        CMPIData d = CMGetContextEntry(ctx, read, &rc);
        putRc(out, "readRc", rc);
        putUint(out, "readType", d.type);
        putUint(out, "readState", d.state);
        if (rc.rc == CMPI_RC_OK) {
            CMAddArg(out, "read", (d.state & CMPI_nullValue) ? NULL : &d.value, d.type);
        }
    }
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus ProbeMethodCleanup(CMPIMethodMI* mi, const CMPIContext* ctx,
                                     CMPIBoolean terminating) {
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus ProbeInvokeMethod(CMPIMethodMI* mi, const CMPIContext* ctx,
                                    const CMPIResult* rslt, const CMPIObjectPath* ref,
                                    const char* method, const CMPIArgs* in, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    struct NameList props, keys;
    CMPIObjectPath* op;
    if (strcmp(method, "Names") == 0) {
        return names(ctx, in, out);
    }
    if (strcmp(method, "Entries") == 0) {
        return entries(ctx, in, out);
    }
    op = pathOf(in, &rc);
    if (!op) {
        return rc;
    }
    if (strcmp(method, "GetInstance") == 0) {
        CMPIInstance* inst = CBGetInstance(broker, ctx, op, nameList(in, "props", &props), &rc);
        putRc(out, "rc", rc);
        if (inst) {
            CMReturnInstance(rslt, inst);
        }
    } else if (strcmp(method, "EnumInstances") == 0) {
        CMPIEnumeration* en = CBEnumInstances(broker, ctx, op, nameList(in, "props", &props), &rc);
        while (en && rc.rc == CMPI_RC_OK && CMHasNext(en, &rc)) {
            CMPIData d = CMGetNext(en, &rc);
            if (rc.rc == CMPI_RC_OK) {
                CMReturnInstance(rslt, d.value.inst);
            }
        }
        putRc(out, "rc", rc);
    } else if (strcmp(method, "ModifyInstance") == 0) {
        CMPIInstance* inst = instanceOf(in, op, &rc);
        if (!inst) {
            return rc;
        }
        putRc(out, "rc", CBModifyInstance(broker, ctx, op, inst, NULL));
    } else if (strcmp(method, "DeleteInstance") == 0) {
        putRc(out, "rc", CBDeleteInstance(broker, ctx, op));
    } else if (strcmp(method, "Filter") == 0) {
        CMPIInstance* inst = instanceOf(in, op, &rc);
        if (!inst) {
            return rc;
        }
        rc = CMSetPropertyFilter(inst, nameList(in, "props", &props), nameList(in, "keys", &keys));
        putRc(out, "rc", rc);
        eachWithPrefix(in, "after:", setProp, inst);
        CMReturnInstance(rslt, inst);
    } else {
        CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMMethodMIStub(Probe, TarvikCBrokerProbe, broker, CMNoHook)
