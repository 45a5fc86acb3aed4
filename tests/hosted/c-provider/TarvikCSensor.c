/* A small CMPI provider in plain C, hosted by the test kit's provider host in the tests.
 *
 * It serves "Tarvik_CSensor" from the configuration instances of "Tarvik_SensorConfig" in
 * "root/config" (key "Name"; "Reading" uint16; "Label" string), which it reads with the broker's
 * up-calls. Each instance carries the CMPI types a provider commonly sets: a string key, a
 * uint32, a boolean, a string that may be CIM NULL, a date and time, a uint32 array and the
 * requesting principal (NULL when the context's principal has no text).
 *
 * Methods: "Check" asks the authorization service's "CheckPermissions" for the principal and
 * returns its answer (also as the out-argument "Answer"); "Record" creates a
 * "Tarvik_SensorConfig" from its in-arguments "Name" and "Reading", then modifies it to the
 * reading plus one; "Forget" deletes the one named by "Name". Failures of the broker are
 * returned as they came. "ReleaseTwice", "ReturnRef", "NewArray" and "ToString" make the calls
 * a careless provider makes and report what the broker answered (see each below).
 *
 * It releases some objects itself (as C providers do) and leaves the rest to the broker. */
#include <cmpidt.h>
#include <cmpift.h>
#include <cmpimacs.h>

#include <stdio.h>
#include <string.h>

/* The factories generated by the two stub macros at the end store the broker here. The functions
   in between use it without a test, so none of them may run before a factory has. */
static const CMPIBroker* broker;

static const char* const configNs = "root/config";
static const char* const configClass = "Tarvik_SensorConfig";
static const char* const sensorClass = "Tarvik_CSensor";

/* Serves as both test and accessor: NULL stands for a null value, a value not found, another type
   such as uint16, or a missing string pointer. The characters belong to the CMPIString, so they
   must not be used after that string is released. */
static const char* text(CMPIData d) {
    if ((d.state & (CMPI_nullValue | CMPI_notFound)) || d.type != CMPI_string || !d.value.string) {
        return NULL;
    }
    return CMGetCharPtr(d.value.string);
}

/* The namespace is taken from the request and not from configNs: a request in root/cimv2 gets a
   path in root/cimv2, although the data comes from root/config. On failure the result is NULL and
   rc tells why. */
static CMPIObjectPath* sensorPath(const CMPIObjectPath* request, const char* name, CMPIStatus* rc) {
    CMPIString* ns = CMGetNameSpace(request, rc);
    CMPIObjectPath* op;
    if (rc->rc != CMPI_RC_OK) {
        return NULL;
    }
    op = CMNewObjectPath(broker, CMGetCharPtr(ns), sensorClass, rc);
    if (!op) {
        return NULL;
    }
    /* With CMPI_chars the character pointer itself is passed as the value, not its address. */
    CMAddKey(op, "Name", name, CMPI_chars);
    return op;
}

/* Calls each(ctx, config instance, user) for every "Tarvik_SensorConfig". */
typedef CMPIStatus (*Each)(const CMPIContext* ctx, const CMPIResult* rslt,
                           const CMPIObjectPath* request, const CMPIInstance* config);

/* Stops at the first status that is not OK, whether from the enumeration or from each, and returns
   it. If the second of three configurations fails, the first has already been handed to the result
   and the third is not visited. */
static CMPIStatus forEachConfig(const CMPIContext* ctx, const CMPIResult* rslt,
                                const CMPIObjectPath* request, Each each) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIObjectPath* op = CMNewObjectPath(broker, configNs, configClass, &rc);
    CMPIEnumeration* en;
    if (!op) {
        return rc;
    }
    en = CBEnumInstances(broker, ctx, op, NULL, &rc);
    if (!en) {
        return rc;
    }
    for (;;) {
        CMPIData d;
        CMPIBoolean more = CMHasNext(en, &rc);
        /* The status is tested along with the answer, since a false from CMHasNext may mean a
           failure and not the end of the list. */
        if (rc.rc != CMPI_RC_OK || !more) {
            break;
        }
        d = CMGetNext(en, &rc);
        if (rc.rc != CMPI_RC_OK) {
            break;
        }
        rc = each(ctx, rslt, request, d.value.inst);
        if (rc.rc != CMPI_RC_OK) {
            break;
        }
    }
    /* Reached by the normal end and by each break. The enumeration has to outlive the loop because
       the instances passed to each come out of it. */
    CMRelease(en);
    CMRelease(op);
    /* The result is completed only after a full pass; after a failure the returned status alone
       tells the caller how it ended. */
    if (rc.rc == CMPI_RC_OK) {
        CMReturnDone(rslt);
    }
    return rc;
}

/* Builds one sensor instance from one configuration instance, for enumeration and for a single get
   alike. It leaves CMReturnDone to its callers, because an enumeration puts several instances into
   the same result. */
static CMPIStatus returnInstance(const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* request, const CMPIInstance* config) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData name = CMGetProperty(config, "Name", &rc);
    CMPIData reading, label, principal;
    CMPIObjectPath* op;
    CMPIInstance* inst;
    CMPIUint32 value;
    CMPIBoolean enabled = 1;
    CMPIArray* thresholds;
    CMPIDateTime* seen;
    CMPIString* scratch;
    /* A failed read of Name, Reading or Label ends the work before any object is made. A value
       that is present but null is another matter: Reading and Label handle that further down. */
    if (rc.rc != CMPI_RC_OK) {
        return rc;
    }
    reading = CMGetProperty(config, "Reading", &rc);
    if (rc.rc != CMPI_RC_OK) {
        return rc;
    }
    label = CMGetProperty(config, "Label", &rc);
    if (rc.rc != CMPI_RC_OK) {
        return rc;
    }
    op = sensorPath(request, text(name), &rc);
    if (!op) {
        return rc;
    }
    inst = CMNewInstance(broker, op, &rc);
    if (!inst) {
        return rc;
    }
    CMSetProperty(inst, "Name", text(name), CMPI_chars);
    /* A null reading becomes 0 and a reading of 21 becomes 210. The widening to 32 bits comes
       before the multiplication, so the largest reading, 65535, gives 655350 without overflow. */
    value = (reading.state & CMPI_nullValue) ? 0 : (CMPIUint32)reading.value.uint16 * 10u;
    CMSetProperty(inst, "Reading", &value, CMPI_uint32);
    CMSetProperty(inst, "Enabled", &enabled, CMPI_boolean);
    if (text(label)) {
        CMSetProperty(inst, "Label", text(label), CMPI_chars);
    } else {
        /* The property is set to a typed NULL, not skipped, so the instance still states that
           Label is a string without a value. */
        CMSetProperty(inst, "Label", NULL, CMPI_string);
    }
    /* The text uses CIM's fixed form of 25 characters: fourteen digits, a point, six digits of
       fraction and a signed offset from UTC in minutes. */
    seen = CMNewDateTimeFromChars(broker, "20261225043000.000000+000", &rc);
    if (!seen) {
        return rc;
    }
    /* For an encapsulated object the value is the address of the pointer, unlike the CMPI_chars
       calls above, which pass the pointer itself. */
    CMSetProperty(inst, "LastSeen", &seen, CMPI_dateTime);
    /* The array is made with its element type, CMPI_uint32, but set on the instance with the array
       type, CMPI_uint32A. The variable value, already used for Reading, carries the elements 10
       and 20 in turn. */
    thresholds = CMNewArray(broker, 2, CMPI_uint32, &rc);
    if (!thresholds) {
        return rc;
    }
    value = 10;
    CMSetArrayElementAt(thresholds, 0, &value, CMPI_uint32);
    value = 20;
    CMSetArrayElementAt(thresholds, 1, &value, CMPI_uint32);
    CMSetProperty(inst, "Thresholds", &thresholds, CMPI_uint32A);
    principal = CMGetContextEntry(ctx, "CMPIPrincipal", &rc);
    /* A context without a principal is no error here: the property becomes NULL and the function
       still returns OK. The method "Check" is stricter and refuses such a request. */
    if (rc.rc == CMPI_RC_OK && text(principal)) {
        CMSetProperty(inst, "Principal", text(principal), CMPI_chars);
    } else {
        CMSetProperty(inst, "Principal", NULL, CMPI_string);
    }
    /* Made and released here: the broker must not free it again at the end of the request. */
    scratch = CMNewString(broker, "scratch", &rc);
    if (scratch) {
        CMRelease(scratch);
    }
    CMReturnInstance(rslt, inst);
    /* Released only after the result has been given the instance. The path, the date and the array
       are left for the broker to free. */
    CMRelease(inst);
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus CSensorCleanup(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                 CMPIBoolean terminating) {
    (void)mi;
    (void)ctx;
    (void)terminating;
    CMReturn(CMPI_RC_OK);
}

/* The names come from the configuration's instance names: its key "Name". */
static CMPIStatus CSensorEnumInstanceNames(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                           const CMPIResult* rslt, const CMPIObjectPath* op) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIObjectPath* configs = CMNewObjectPath(broker, configNs, configClass, &rc);
    CMPIEnumeration* en;
    (void)mi;
    if (!configs) {
        return rc;
    }
    /* Names alone are enough here, because the sensor's key is the configuration's key; no
       configuration instance is fetched. */
    en = CBEnumInstanceNames(broker, ctx, configs, &rc);
    if (!en) {
        return rc;
    }
    /* CMHasNext runs first and sets rc, which the second half of the condition then tests. A
       failure therefore leaves the loop with its status kept, and the test below skips
       CMReturnDone. */
    while (CMHasNext(en, &rc) && rc.rc == CMPI_RC_OK) {
        CMPIData d = CMGetNext(en, &rc);
        CMPIData name;
        CMPIObjectPath* sensor;
        if (rc.rc != CMPI_RC_OK) {
            return rc;
        }
        name = CMGetKey(d.value.ref, "Name", &rc);
        if (rc.rc != CMPI_RC_OK) {
            return rc;
        }
        /* Only the key value is carried over: a configuration named "inlet" gives a sensor path
           with Name "inlet" in the namespace of the request. */
        sensor = sensorPath(op, text(name), &rc);
        if (!sensor) {
            return rc;
        }
        CMReturnObjectPath(rslt, sensor);
    }
    if (rc.rc == CMPI_RC_OK) {
        CMReturnDone(rslt);
    }
    return rc;
}

static CMPIStatus CSensorEnumInstances(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                       const CMPIResult* rslt, const CMPIObjectPath* op,
                                       const char** properties) {
    (void)mi;
    (void)properties;
    /* The property list is ignored, so the instances go to the result with all the properties
       returnInstance sets. */
    return forEachConfig(ctx, rslt, op, returnInstance);
}

static CMPIStatus CSensorGetInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                     const CMPIResult* rslt, const CMPIObjectPath* op,
                                     const char** properties) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData name = CMGetKey(op, "Name", &rc);
    CMPIObjectPath* configPath;
    CMPIInstance* config;
    (void)mi;
    (void)properties;
    /* A key that is missing or not a string gets the same answer as an unknown name, and the
       broker is not asked for a configuration. */
    if (rc.rc != CMPI_RC_OK || !text(name)) {
        CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "No such Tarvik_CSensor");
    }
    configPath = CMNewObjectPath(broker, configNs, configClass, &rc);
    if (!configPath) {
        return rc;
    }
    CMAddKey(configPath, "Name", text(name), CMPI_chars);
    config = CBGetInstance(broker, ctx, configPath, NULL, &rc);
    if (!config) {
        /* The broker's own text would speak of the configuration instance, so this one code is
           answered with a text about the sensor. Other failures pass through unchanged. */
        if (rc.rc == CMPI_RC_ERR_NOT_FOUND) {
            CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "No such Tarvik_CSensor");
        }
        return rc;
    }
    rc = returnInstance(ctx, rslt, op, config);
    if (rc.rc == CMPI_RC_OK) {
        CMReturnDone(rslt);
    }
    return rc;
}

/* Sensors are derived from the configuration, so creating, modifying, deleting and querying them
   are all refused with the same status. The methods "Record" and "Forget" change the underlying
   configuration instead. */
static CMPIStatus CSensorCreateInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                        const CMPIResult* rslt, const CMPIObjectPath* op,
                                        const CMPIInstance* inst) {
    (void)mi;
    (void)ctx;
    (void)rslt;
    (void)op;
    (void)inst;
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus CSensorModifyInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                        const CMPIResult* rslt, const CMPIObjectPath* op,
                                        const CMPIInstance* inst, const char** properties) {
    (void)mi;
    (void)ctx;
    (void)rslt;
    (void)op;
    (void)inst;
    (void)properties;
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus CSensorDeleteInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                        const CMPIResult* rslt, const CMPIObjectPath* op) {
    (void)mi;
    (void)ctx;
    (void)rslt;
    (void)op;
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus CSensorExecQuery(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                   const CMPIResult* rslt, const CMPIObjectPath* op,
                                   const char* query, const char* lang) {
    (void)mi;
    (void)ctx;
    (void)rslt;
    (void)op;
    (void)query;
    (void)lang;
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus CSensorMethodCleanup(CMPIMethodMI* mi, const CMPIContext* ctx,
                                       CMPIBoolean terminating) {
    (void)mi;
    (void)ctx;
    (void)terminating;
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus check(const CMPIContext* ctx, const CMPIResult* rslt, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData principal = CMGetContextEntry(ctx, "CMPIPrincipal", &rc);
    CMPIObjectPath* service;
    CMPIArgs* in;
    CMPIData answer;
    /* Decided before the service is addressed, so a request without a principal causes no up-call. */
    if (rc.rc != CMPI_RC_OK || !text(principal)) {
        CMReturnWithChars(broker, CMPI_RC_ERR_ACCESS_DENIED, "No principal");
    }
    service = CMNewObjectPath(broker, "root/cimv2", "Holvek_UserAuthorizationService", &rc);
    if (!service) {
        return rc;
    }
    CMAddKey(service, "Name", "Holvek:UserAuthorizationService", CMPI_chars);
    in = CMNewArgs(broker, &rc);
    if (!in) {
        return rc;
    }
    CMAddArg(in, "User", text(principal), CMPI_chars);
    /* The caller's own out-arguments are handed to the service, so anything it puts there reaches
       the client beside "Answer". */
    answer = CBInvokeMethod(broker, ctx, service, "CheckPermissions", in, out, &rc);
    if (rc.rc != CMPI_RC_OK) {
        return rc;
    }
    /* An OK status does not say what came back. The union may be read as uint32 only once the type
       and the null flag have been tested. */
    if (answer.type != CMPI_uint32 || (answer.state & CMPI_nullValue)) {
        CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "CheckPermissions answered no uint32");
    }
    CMAddArg(out, "Answer", &answer.value.uint32, CMPI_uint32);
    /* The number is passed on without being interpreted: whatever the service answered, the method
       itself returns OK. */
    CMReturnData(rslt, &answer.value.uint32, CMPI_uint32);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus record(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIArgs* in) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData name = CMGetArg(in, "Name", &rc);
    CMPIData reading;
    CMPIObjectPath* op;
    CMPIObjectPath* made;
    CMPIInstance* inst;
    CMPIUint16 next;
    if (rc.rc != CMPI_RC_OK || !text(name)) {
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Name is required");
    }
    reading = CMGetArg(in, "Reading", &rc);
    /* The type must match exactly. A 5 sent as uint32 is refused, because the code below reads the
       uint16 member of the union. */
    if (rc.rc != CMPI_RC_OK || reading.type != CMPI_uint16) {
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Reading is a uint16");
    }
    op = CMNewObjectPath(broker, configNs, configClass, &rc);
    if (!op) {
        return rc;
    }
    inst = CMNewInstance(broker, op, &rc);
    if (!inst) {
        return rc;
    }
    CMSetProperty(inst, "Name", text(name), CMPI_chars);
    CMSetProperty(inst, "Reading", &reading.value.uint16, CMPI_uint16);
    /* The path op has no key; the name travels as a property of the instance. The modification
       below therefore uses the path the broker returns for the new instance. */
    made = CBCreateInstance(broker, ctx, op, inst, &rc);
    if (!made) {
        return rc;
    }
    /* The sum is computed as int and cut back to 16 bits: 41 gives 42, and 65535 wraps round to 0. */
    next = (CMPIUint16)(reading.value.uint16 + 1);
    CMSetProperty(inst, "Reading", &next, CMPI_uint16);
    /* NULL in place of a property list means that no property is left out. If this call fails, the
       instance created above stays, still with the first reading. */
    rc = CBModifyInstance(broker, ctx, made, inst, NULL);
    if (rc.rc != CMPI_RC_OK) {
        return rc;
    }
    CMReturnObjectPath(rslt, made);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus forget(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIArgs* in) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData name = CMGetArg(in, "Name", &rc);
    CMPIObjectPath* op;
    if (rc.rc != CMPI_RC_OK || !text(name)) {
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Name is required");
    }
    op = CMNewObjectPath(broker, configNs, configClass, &rc);
    if (!op) {
        return rc;
    }
    CMAddKey(op, "Name", text(name), CMPI_chars);
    /* The broker's status is the whole answer: the method gives no return value, and a name it
       does not know comes back as whatever the broker reports. */
    rc = CBDeleteInstance(broker, ctx, op);
    if (rc.rc == CMPI_RC_OK) {
        CMReturnDone(rslt);
    }
    return rc;
}

/* "Background": a thread of the provider's own counts the configuration's instance names,
 * attached to the broker with a context from prepareAttachThread, as CMPI asks of it. */
struct Job {
    /* The job lives on the stack of runInBackground, which fills in ctx before the thread starts
       and reads count and rc after joining it. No lock is needed because the two never use it at
       the same time. */
    const CMPIContext* ctx;
    CMPIUint32 count;
    CMPIStatus rc;
};

static void* background(void* arg) {
    struct Job* job = (struct Job*)arg;
    CMPIObjectPath* op;
    CMPIEnumeration* en;
    /* The thread must be attached before its first use of the broker. If that fails there is
       nothing to detach, so it returns at once with the status in the job. */
    job->rc = broker->bft->attachThread(broker, job->ctx);
    if (job->rc.rc != CMPI_RC_OK) {
        return NULL;
    }
    op = CMNewObjectPath(broker, configNs, configClass, &job->rc);
    /* A failed path skips the up-call and the loop but not the detach below, which an attached
       thread owes in any case. */
    en = op ? CBEnumInstanceNames(broker, job->ctx, op, &job->rc) : NULL;
    while (en && CMHasNext(en, &job->rc) && job->rc.rc == CMPI_RC_OK) {
        CMGetNext(en, &job->rc);
        ++job->count;
    }
    {
        CMPIStatus detached = broker->bft->detachThread(broker, job->ctx);
        /* The first failure wins. The status of the detach is taken over only when the work before
           it went well. */
        if (job->rc.rc == CMPI_RC_OK) {
            job->rc = detached;
        }
    }
    return NULL;
}

static CMPIStatus runInBackground(const CMPIContext* ctx, const CMPIResult* rslt) {
    struct Job job;
    void* thread;
    /* Called on the request's own thread, before the new one exists, since the new context is
       derived from the one belonging to this request. */
    job.ctx = broker->bft->prepareAttachThread(broker, ctx);
    job.count = 0;
    job.rc.rc = CMPI_RC_OK;
    job.rc.msg = NULL;
    if (!job.ctx) {
        CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "prepareAttachThread gave no context");
    }
    thread = broker->xft->newThread(background, &job, 0);
    if (!thread) {
        CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "no thread");
    }
    /* The wait is what keeps job alive for the thread; returning earlier would leave it with a
       pointer into a dead stack frame. */
    broker->xft->joinThread(thread, NULL);
    if (job.rc.rc != CMPI_RC_OK) {
        CMPIStatus rc = {job.rc.rc, NULL};
        return rc; /* its text belonged to the thread's context, freed at detachThread */
    }
    CMReturnData(rslt, &job.count, CMPI_uint32);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* "Probe": calls the broker functions a CIMOM may leave unserved and reports each status code
 * as an out-argument of that name. */
static void probeRc(CMPIArgs* out, const char* name, CMPIStatus rc) {
    /* The copy gives CMAddArg the address of a real uint32, whatever the size of the status
       enumeration. The message of the status is not reported. */
    CMPIUint32 code = (CMPIUint32)rc.rc;
    CMAddArg(out, name, &code, CMPI_uint32);
}

/* The codes are reported and not acted on, so a refusal by one function does not stop the calls
   after it, and the method returns OK once its path was made. Objects the calls may return are
   ignored. */
static CMPIStatus probe(const CMPIContext* ctx, const CMPIResult* rslt, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIObjectPath* op = CMNewObjectPath(broker, configNs, configClass, &rc);
    CMPIValue v;
    if (!op) {
        return rc;
    }
    v.uint32 = 1;
    broker->bft->execQuery(broker, ctx, op, "SELECT * FROM Tarvik_SensorConfig", "WQL", &rc);
    probeRc(out, "execQuery", rc);
    broker->bft->associators(broker, ctx, op, NULL, NULL, NULL, NULL, NULL, &rc);
    probeRc(out, "associators", rc);
    broker->bft->associatorNames(broker, ctx, op, NULL, NULL, NULL, NULL, &rc);
    probeRc(out, "associatorNames", rc);
    broker->bft->references(broker, ctx, op, NULL, NULL, NULL, &rc);
    probeRc(out, "references", rc);
    broker->bft->referenceNames(broker, ctx, op, NULL, NULL, &rc);
    probeRc(out, "referenceNames", rc);
    /* Functions that return their status directly are reported in one step; the others write it to
       rc, which the next call overwrites, so each must be reported before the next call. */
    probeRc(out, "deliverIndication", broker->bft->deliverIndication(broker, ctx, configNs, NULL));
    probeRc(out, "setProperty",
            broker->bft->setProperty(broker, ctx, op, "Reading", &v, CMPI_uint32));
    broker->bft->getProperty(broker, ctx, op, "Reading", &rc);
    probeRc(out, "getProperty", rc);
    broker->eft->newSelectExp(broker, "SELECT * FROM Tarvik_SensorConfig", "WQL", NULL, &rc);
    probeRc(out, "newSelectExp", rc);
    broker->eft->newCMPIError(broker, "Tarvik", "1", "probe", ErrorSevLow, ErrorProbCauseOther,
                              CMPI_RC_ERR_FAILED, &rc);
    probeRc(out, "newCMPIError", rc);
    probeRc(out, "trace", broker->eft->trace(broker, 1, "probe", "text", NULL));
    CMGetClassQualifier(op, "Key", &rc);
    probeRc(out, "getClassQualifier", rc);
    probeRc(out, "returnError", rslt->ft->returnError(rslt, NULL));
    {
        /* The second text is the default for a message id the broker cannot look up. With $0
           replaced by the first argument it reads "Sensor inlet". */
        CMPIString* message =
            CMGetMessage(broker, "Tarvik.1", "Sensor $0", &rc, CMFmtArgs1(CMFmtChars("inlet")));
        probeRc(out, "getMessage", rc);
        if (message) {
            CMAddArg(out, "getMessageText", CMGetCharPtr(message), CMPI_chars);
        }
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* "ReleaseTwice": releases one object of each kind twice, the second time through the function
 * table kept from before the first, then calls it once more; out-arguments "<kind>.first",
 * "<kind>.second" and "<kind>.after" hold the three status codes. */
static void releasedRcs(CMPIArgs* out, const char* kind, CMPIStatus first, CMPIStatus second,
                        CMPIStatus after) {
    /* The longest name built here is "enumeration.second", 18 characters and the terminator, so 64
       bytes leave room. A much longer kind would be cut short by snprintf. */
    char name[64];
    snprintf(name, sizeof name, "%s.first", kind);
    probeRc(out, name, first);
    snprintf(name, sizeof name, "%s.second", kind);
    probeRc(out, name, second);
    snprintf(name, sizeof name, "%s.after", kind);
    probeRc(out, name, after);
}

/* The blocks below follow one pattern. The table pointer is saved while the object is live, both
   releases go through it, and the last call goes through the object itself. That last step relies
   on the broker keeping a released object's memory readable. */
static CMPIStatus releaseTwice(const CMPIContext* ctx, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIStatus first, second, after = {CMPI_RC_OK, NULL};
    CMPIObjectPath* op = CMNewObjectPath(broker, configNs, configClass, &rc);
    CMPIObjectPath* path;
    CMPIObjectPathFT* pathFT;
    CMPIInstance* inst;
    CMPIInstanceFT* instFT;
    CMPIArgs* args;
    CMPIArgsFT* argsFT;
    CMPIArray* array;
    CMPIArrayFT* arrayFT;
    CMPIDateTime* dt;
    CMPIDateTimeFT* dtFT;
    CMPIString* str;
    CMPIStringFT* strFT;
    CMPIEnumeration* en;
    CMPIEnumerationFT* enFT;
    CMPIContext* clone;
    CMPIContextFT* ctxFT;
    const char* text;
    CMPIBoolean textGone;
    if (!op) {
        return rc;
    }

    /* A second path is made for this, because op must stay valid: the instance and enumeration
       blocks still need it. */
    path = CMNewObjectPath(broker, configNs, configClass, &rc);
    pathFT = path->ft;
    first = pathFT->release(path);
    second = pathFT->release(path);
    CMGetClassName(path, &after);
    releasedRcs(out, "path", first, second, after);

    inst = CMNewInstance(broker, op, &rc);
    instFT = inst->ft;
    first = instFT->release(inst);
    second = instFT->release(inst);
    CMGetPropertyCount(inst, &after);
    releasedRcs(out, "instance", first, second, after);

    args = CMNewArgs(broker, &rc);
    argsFT = args->ft;
    first = argsFT->release(args);
    second = argsFT->release(args);
    CMGetArgCount(args, &after);
    releasedRcs(out, "args", first, second, after);

    array = CMNewArray(broker, 1, CMPI_uint32, &rc);
    arrayFT = array->ft;
    first = arrayFT->release(array);
    second = arrayFT->release(array);
    CMGetArrayCount(array, &after);
    releasedRcs(out, "array", first, second, after);

    dt = CMNewDateTime(broker, &rc);
    dtFT = dt->ft;
    first = dtFT->release(dt);
    second = dtFT->release(dt);
    CMGetBinaryFormat(dt, &after);
    releasedRcs(out, "dateTime", first, second, after);

    str = CMNewString(broker, "scratch", &rc);
    strFT = str->ft;
    first = strFT->release(str);
    second = strFT->release(str);
    text = CMGetCharsPtr(str, &after);
    releasedRcs(out, "string", first, second, after);
    /* True only if both ways of reading the characters give NULL, so text still reachable through
       either of them shows as false. */
    textGone = text == NULL && CMGetCharPtr(str) == NULL;
    CMAddArg(out, "string.textGone", &textGone, CMPI_boolean);

    en = CBEnumInstanceNames(broker, ctx, op, &rc);
    if (!en) {
        return rc;
    }
    enFT = en->ft;
    first = enFT->release(en);
    second = enFT->release(en);
    CMHasNext(en, &after);
    releasedRcs(out, "enumeration", first, second, after);

    /* A clone is released and not ctx, which belongs to the request and is still in use by the
       caller. */
    clone = CMClone(ctx, &rc);
    ctxFT = clone->ft;
    first = ctxFT->release(clone);
    second = ctxFT->release(clone);
    CMGetContextEntryCount(clone, &after);
    releasedRcs(out, "context", first, second, after);

    /* The broker's own frees of an object released already. */
    broker->mft->freeString(broker, str);
    broker->mft->freeObjectPath(broker, path);
    CMReturn(CMPI_RC_OK);
}

/* "ReturnRef": returns an object path with CMReturnData, then the uint32 7; the out-argument
 * "returnDataRc" holds the status code of the first. */
static CMPIStatus returnRef(const CMPIResult* rslt, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIObjectPath* op = CMNewObjectPath(broker, configNs, configClass, &rc);
    CMPIUint32 seven = 7;
    if (!op) {
        return rc;
    }
    /* The status is recorded and not checked: whether or not the reference is accepted, the 7 is
       returned next and the result is completed. */
    probeRc(out, "returnDataRc", CMReturnData(rslt, &op, CMPI_ref));
    CMReturnData(rslt, &seven, CMPI_uint32);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* "NewArray": an array of one element made with the type of the in-argument "Type"; returns its
 * CMGetArrayType and hands it back as the out-argument "Array", of that type as an array, its
 * element set to "x" (CMPI_chars) when it holds text. */
static CMPIStatus newArray(const CMPIResult* rslt, const CMPIArgs* in, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIData type = CMGetArg(in, "Type", &rc);
    CMPIType asked, element;
    CMPIArray* array;
    CMPIUint32 reported;
    if (rc.rc != CMPI_RC_OK || type.type != CMPI_uint32) {
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Type is a uint32");
    }
    asked = (CMPIType)type.value.uint32;
    array = CMNewArray(broker, 1, asked, &rc);
    if (!array) {
        return rc;
    }
    reported = CMGetArrayType(array, &rc);
    /* Clearing the array bit lets the caller name either form: CMPI_uint32 and CMPI_uint32A both
       give CMPI_uint32 here, and the bit is put back for the out-argument. The type the broker
       reports is returned as it came, so a difference stays visible. */
    element = asked & ~CMPI_ARRAY;
    /* The element is set as CMPI_chars even in an array of CMPI_string. For other types it stays
       as CMNewArray left it. */
    if (element == CMPI_chars || element == CMPI_string) {
        rc = CMSetArrayElementAt(array, 0, "x", CMPI_chars);
        if (rc.rc != CMPI_RC_OK) {
            return rc;
        }
    }
    CMAddArg(out, "Array", &array, element | CMPI_ARRAY);
    CMReturnData(rslt, &reported, CMPI_uint32);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* "ToString": CDToString of an object of each kind; the out-arguments "<kind>.rc" and, where a
 * text came back, "<kind>" hold the answer. */
static void toStringOf(CMPIArgs* out, const char* kind, const void* object) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    char name[64];
    CMPIString* text = CDToString(broker, object, &rc);
    snprintf(name, sizeof name, "%s.rc", kind);
    probeRc(out, name, rc);
    if (text) {
        CMAddArg(out, kind, CMGetCharPtr(text), CMPI_chars);
    }
}

static CMPIStatus toStrings(const CMPIContext* ctx, const CMPIResult* rslt, CMPIArgs* out) {
    CMPIStatus rc = {CMPI_RC_OK, NULL};
    CMPIObjectPath* op = CMNewObjectPath(broker, configNs, configClass, &rc);
    /* Made without a namespace, to show how the text of a path looks when that part is absent. */
    CMPIObjectPath* bare = CMNewObjectPath(broker, NULL, sensorClass, &rc);
    CMPIInstance* inst;
    CMPIUint32 value = 7;
    CMPIBoolean enabled = 1;
    if (!op || !bare) {
        return rc;
    }
    CMAddKey(op, "Name", "inlet", CMPI_chars);
    CMAddKey(op, "Slot", &value, CMPI_uint32);
    /* The instance is made after the keys have been added, so that the path it is given already
       holds them. */
    inst = CMNewInstance(broker, op, &rc);
    if (!inst) {
        return rc;
    }
    /* The variable is reused: 7 went into the key "Slot" above, and 210 becomes the property
       "Reading". */
    value = 210;
    CMSetProperty(inst, "Name", "inlet", CMPI_chars);
    CMSetProperty(inst, "Reading", &value, CMPI_uint32);
    CMSetProperty(inst, "Enabled", &enabled, CMPI_boolean);
    /* A NULL string and a reference are included so that the instance's text has to cover these
       two cases besides plain values. */
    CMSetProperty(inst, "Label", NULL, CMPI_string);
    CMSetProperty(inst, "Config", &op, CMPI_ref);
    toStringOf(out, "path", op);
    toStringOf(out, "pathWithoutNamespace", bare);
    toStringOf(out, "instance", inst);
    toStringOf(out, "string", CMNewString(broker, "text", &rc));
    toStringOf(out, "args", CMNewArgs(broker, &rc));
    toStringOf(out, "array", CMNewArray(broker, 1, CMPI_uint32, &rc));
    toStringOf(out, "dateTime", CMNewDateTime(broker, &rc));
    toStringOf(out, "context", ctx);
    toStringOf(out, "result", rslt);
    /* The last case passes no object at all, and its status is reported like the others. */
    toStringOf(out, "null", NULL);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* The names are compared exactly, upper and lower case included. A null name fails each test and
   ends at the final "no such method" answer. The path is ignored, so the methods do not depend on
   which sensor they are called on. */
static CMPIStatus CSensorInvokeMethod(CMPIMethodMI* mi, const CMPIContext* ctx,
                                      const CMPIResult* rslt, const CMPIObjectPath* op,
                                      const char* method, const CMPIArgs* in, CMPIArgs* out) {
    (void)mi;
    (void)op;
    if (method && strcmp(method, "Check") == 0) {
        return check(ctx, rslt, out);
    }
    if (method && strcmp(method, "Record") == 0) {
        return record(ctx, rslt, in);
    }
    if (method && strcmp(method, "Forget") == 0) {
        return forget(ctx, rslt, in);
    }
    if (method && strcmp(method, "Background") == 0) {
        return runInBackground(ctx, rslt);
    }
    if (method && strcmp(method, "Probe") == 0) {
        return probe(ctx, rslt, out);
    }
    if (method && strcmp(method, "ReleaseTwice") == 0) {
        return releaseTwice(ctx, out);
    }
    if (method && strcmp(method, "ReturnRef") == 0) {
        return returnRef(rslt, out);
    }
    if (method && strcmp(method, "NewArray") == 0) {
        return newArray(rslt, in, out);
    }
    if (method && strcmp(method, "ToString") == 0) {
        return toStrings(ctx, rslt, out);
    }
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "Tarvik_CSensor has no such method");
}

/* The macros build the function tables by pasting the prefix CSensor onto fixed names such as
   CSensorGetInstance and CSensorInvokeMethod, so renaming one of those functions breaks the build.
   The second argument names the provider in the generated entry points, and CMNoHook adds no
   further setup. */
CMInstanceMIStub(CSensor, TarvikCSensor, broker, CMNoHook)
    CMMethodMIStub(CSensor, TarvikCSensor, broker, CMNoHook)
