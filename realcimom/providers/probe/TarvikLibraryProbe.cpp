// The real-CIMOM suite's probe provider: serves one Tarvik_LibraryProbe instance whose
// properties are the library's answers at the time of the request, and methods that re-read the
// configuration, run the privilege check and report the raw answers of up-calls and of the
// request's context, which the test kit's provider host must give alike.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiInstanceMI.h>
#include <cmpi/CmpiMethodMI.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiResult.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <cmpi/cmpimacs.h>

#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

namespace {

const char* const probeClass = "Tarvik_LibraryProbe";
const char* const probeName = "probe";

// Puts the separator between parts, not after the last: "a" and "b" give "a;b", and an empty
// vector gives an empty text.
std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i ? ";" : "") + parts[i];
    }
    return text;
}

// Formats a status thrown by the C++ binding, for example "rc=6 msg=(null)" for
// CMPI_RC_ERR_NOT_FOUND without a message. The null test is needed because a null pointer must not
// be appended to a std::string.
std::string statusText(CmpiStatus& status) {
    char rc[32];
    std::snprintf(rc, sizeof rc, "rc=%d", static_cast<int>(status.rc()));
    const char* msg = status.msg();
    return std::string(rc) + " msg=" + (msg ? msg : "(null)");
}

// Gives an empty text both for an argument with a null value and for one without characters, so
// callers cannot tell the two apart. It catches nothing: a status thrown by the binding passes on
// to the caller.
std::string stringArg(const CmpiArgs& in, const char* name) {
    CmpiData data = in.getArg(name);
    if (data.isNullValue()) {
        return std::string();
    }
    CmpiString text = data;
    return text.charPtr() ? text.charPtr() : "";
}

// The counterpart of statusText for the C interface, in the same format, so that answers from both
// kinds of call can be compared as text.
std::string cStatusText(const CMPIStatus& status) {
    const char* msg = status.msg ? CMGetCharsPtr(status.msg, nullptr) : nullptr;
    return "rc=" + std::to_string(static_cast<int>(status.rc)) + " msg=" + (msg ? msg : "(null)");
}

// A CMPIType by name, as the answers give it; any other by its code.
std::string typeName(CMPIType type) {
    switch (type) {
        case CMPI_string:
            return "string";
        case CMPI_chars:
            return "chars";
        case CMPI_uint32:
            return "uint32";
        case CMPI_uint16:
            return "uint16";
        case CMPI_boolean:
            return "boolean";
        case CMPI_instance:
            return "instance";
        default:
            return std::to_string(static_cast<unsigned>(type));
    }
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, and callers that do not want empty names must drop
// them.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        // When no separator is left, end is npos and the length is larger than what remains;
        // substr cuts it to the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A string made by the broker: sfcb keeps a pointer to a returned value until it writes the
// answer, so a method's result must not point into the provider's own memory (a CMPI_chars
// value does). The binding's constructor from a CMPIString is protected.
struct BrokerString : public CmpiString {
    // Goes through the broker's C function table to get a CMPIString, which the derived struct may
    // hand to the protected constructor.
    BrokerString(const CmpiBroker& broker, const char* text)
        : CmpiString(broker.getEnc()->eft->newString(broker.getEnc(), text, nullptr)) {}
};

}  // namespace

// Serves the instance and the method interface from one object. CmpiBaseMI is a virtual base of
// both, so this class has to initialise it itself. The instance requests share path() and
// instance(), while invokeMethod picks a helper that turns its outcome into one text.
class TarvikLibraryProbe : public CmpiInstanceMI, public CmpiMethodMI {
  public:
    TarvikLibraryProbe(const CmpiBroker& broker, const CmpiContext& ctx)
        : CmpiBaseMI(broker, ctx), CmpiInstanceMI(broker, ctx), CmpiMethodMI(broker, ctx) {}

    // Zero declines unloading, so the provider can stay in its process between requests.
    int isUnloadable() const override { return 0; }

    CmpiStatus enumInstanceNames(const CmpiContext&, CmpiResult& result,
                                 const CmpiObjectPath& ref) override {
        result.returnData(path(ref));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus enumInstances(const CmpiContext& ctx, CmpiResult& result, const CmpiObjectPath& ref,
                             const char**) override {
        // The property list of the request is ignored, so the instance comes back with its full
        // set of properties.
        result.returnData(instance(ctx, ref));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus getInstance(const CmpiContext& ctx, CmpiResult& result, const CmpiObjectPath& ref,
                           const char**) override {
        CmpiData name = ref.getKey("Name");
        CmpiString text = name;
        // The text is tested before strcmp, which must not get a null pointer. The comparison is
        // case-sensitive, and a reference with any other name is answered with "not found" before
        // anything is put in the result.
        if (!text.charPtr() || std::strcmp(text.charPtr(), probeName) != 0) {
            return CmpiStatus(CMPI_RC_ERR_NOT_FOUND);
        }
        result.returnData(instance(ctx, ref));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    // A refusal of the privilege check passes to the client as the CIM error it throws.
    CmpiStatus invokeMethod(const CmpiContext& ctx, CmpiResult& result, const CmpiObjectPath& ref,
                            const char* method, const CmpiArgs& in, CmpiArgs&) override {
        std::string answer;
        // CIM method names are case-insensitive, hence strcasecmp in this chain.
        if (strcasecmp(method, "ReRead") == 0) {
            TarvikSmashConfig::readConfig(*broker, ctx);
            answer = "done";
        } else if (strcasecmp(method, "CheckPrivilege") == 0) {
            // The call reports a refusal by throwing, so the next line is reached only when the
            // check lets the request through.
            Nuvik::ValidatePrivilege(ctx, broker, nullptr, nullptr);
            answer = "granted";
        } else if (strcasecmp(method, "Upcall") == 0) {
            answer = upcall(ctx, stringArg(in, "Namespace"), stringArg(in, "ClassName"));
        } else if (strcasecmp(method, "Principal") == 0) {
            answer = principal(ctx);
        } else if (strcasecmp(method, "ContextEntries") == 0) {
            answer = contextEntries(ctx);
        } else if (strcasecmp(method, "GetInstance") == 0) {
            answer = getInstanceUpcall(ctx, in);
        } else {
            return CmpiStatus(CMPI_RC_ERR_METHOD_NOT_FOUND);
        }
        (void)ref;
        // The branches above only fill answer, a local that ends with this call; its text is
        // turned into a broker string here, once for all methods.
        result.returnData(CmpiData(BrokerString(*broker, answer.c_str())));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

  private:
    // Takes the namespace from the request but fixes the class name and the single key, so the
    // path is the same whatever class or keys the request named.
    CmpiObjectPath path(const CmpiObjectPath& ref) const {
        CmpiString ns = ref.getNameSpace();
        CmpiObjectPath op(ns.charPtr(), probeClass);
        op.setKey("Name", CmpiData(probeName));
        return op;
    }

    // Builds the instance afresh for each request by asking the library for every value, so
    // nothing is cached here and a change after ReRead can show in the next answer.
    CmpiInstance instance(const CmpiContext& ctx, const CmpiObjectPath& ref) const {
        namespace C = TarvikSmashConfig;
        CmpiInstance inst(path(ref));
        inst.setProperty("Name", CmpiData(probeName));
        // The std::string returned by the library is a temporary that lives until the end of this
        // statement. The c_str() pointer is valid during setProperty for that reason; a CmpiData
        // kept in a variable of its own would be left with a dangling pointer. The same holds for
        // the calls below.
        inst.setProperty("SmashNs", CmpiData(C::getSmashNs(*broker, ctx).c_str()));
        inst.setProperty("InteropNs", CmpiData(C::getInteropNamespace(*broker, ctx).c_str()));
        inst.setProperty("StageNs", CmpiData(C::getSmashStageNs(*broker, ctx).c_str()));
        inst.setProperty("HalNs", CmpiData(C::getHalNs(*broker, ctx).c_str()));
        inst.setProperty("IpmiNs", CmpiData(C::getIpmiNs(*broker, ctx).c_str()));

        std::vector<std::string> parts;
        for (const C::AggregateNamespace& ns : C::getAggregateNamespaces(*broker, ctx)) {
            // Name "other", namespace "root/x" and priority 5 give "other=root/x/5". A namespace
            // can contain slashes itself, so the priority is what follows the last one.
            parts.push_back(ns.m_name + "=" + ns.m_nameSpace + "/" + std::to_string(ns.m_priority));
        }
        inst.setProperty("AggregateNamespaces", CmpiData(join(parts).c_str()));

        std::vector<std::string> list;
        C::getAggregatedNamespaceList(*broker, ctx, "", list);
        inst.setProperty("AggregatedNamespaceList", CmpiData(join(list).c_str()));

        // The vector is reused, and without clearing it the aggregate namespaces would appear in
        // front of the rules.
        parts.clear();
        for (const C::IgnoreInstance& rule : C::getIgnoreInstances(*broker, ctx, "")) {
            // A rule for class Tarvik_Fan, property DeviceID and value 29.1 reads
            // "Tarvik_Fan.DeviceID=29.1".
            parts.push_back(rule.m_className + "." + rule.m_matchProp + "=" + rule.m_matchValue);
        }
        inst.setProperty("IgnoreInstances", CmpiData(join(parts).c_str()));

        parts.clear();
        for (const C::IgnoreInstance& rule : C::getIgnoreInstances(*broker, ctx, "Tarvik_Fan")) {
            parts.push_back(rule.m_className + "." + rule.m_matchProp + "=" + rule.m_matchValue);
        }
        inst.setProperty("IgnoreFanInstances", CmpiData(join(parts).c_str()));
        inst.setProperty("OtherNs",
                         CmpiData(C::getAggregateNamespace(*broker, ctx, "other").c_str()));

        std::string reason;
        // Has to run before reason is read below, since reason is passed in for the call to fill.
        bool available = TarvikSmash::ipmiAvailable(reason, *broker, ctx);
        CMPISint32 nodes = TarvikSmash::ipmiNodesNum(*broker, ctx);
        inst.setProperty("IpmiNodes", CmpiData(nodes));
        // The boolean wrapper gives the property a CIM boolean type; a plain int would go out as a
        // number.
        inst.setProperty("IpmiAvailable", CmpiBooleanData(available ? 1 : 0));
        inst.setProperty("IpmiReason", CmpiData(reason.c_str()));
        // Lets a client see whether two answers came from the same provider process.
        inst.setProperty("ProcessId", CmpiData(static_cast<CMPISint32>(getpid())));
        return inst;
    }

    // What the CIMOM puts in the context entry CMPIPrincipal: "null" for a string without text,
    // "empty", or the text in quotes; "rc=N msg=TEXT" when it cannot be read as a string.
    static std::string principal(const CmpiContext& ctx) {
        // A status thrown while reading the entry becomes the answer text, so the method itself
        // still succeeds. The quotes keep a principal whose text is null, given as 'null', apart
        // from the bare word for a missing text.
        try {
            CmpiString text = ctx.getEntry("CMPIPrincipal");
            if (!text.charPtr()) {
                return "null";
            }
            return *text.charPtr() ? "'" + std::string(text.charPtr()) + "'" : "empty";
        } catch (CmpiStatus& status) {
            return statusText(status);
        }
    }

    // Every entry of the request's context as name:type, in the CIMOM's order, joined by ;.
    static std::string contextEntries(const CmpiContext& ctx) {
        // Works on the C handle, whose function table gives the name and type of an entry by its
        // index.
        CMPIContext* c = ctx.getEnc();
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        const CMPICount n = c->ft->getEntryCount(c, &rc);
        if (rc.rc != CMPI_RC_OK) {
            return cStatusText(rc);
        }
        std::vector<std::string> parts;
        for (CMPICount i = 0; i < n; ++i) {
            CMPIString* name = nullptr;
            CMPIData d = c->ft->getEntryAt(c, i, &name, &rc);
            // One unreadable entry discards the parts collected so far and the answer is its
            // status alone.
            if (rc.rc != CMPI_RC_OK) {
                return cStatusText(rc);
            }
            const char* text = name ? CMGetCharsPtr(name, nullptr) : nullptr;
            // A string entry named CMPIPrincipal reads "CMPIPrincipal:string".
            parts.push_back(std::string(text ? text : "(null)") + ":" + typeName(d.type));
        }
        return join(parts);
    }

    // getInstance through the C broker of a path with the one key KeyName=KeyValue, with the
    // property list Properties (names joined by ;) when that is given: rc=0 and the sorted names
    // of the instance's properties joined by ;, or rc=N msg=TEXT.
    std::string getInstanceUpcall(const CmpiContext& ctx, const CmpiArgs& in) {
        const CMPIBroker* cb = broker->getEnc();
        // These four are read outside the try block below, so a status thrown for one of them
        // leaves the method as an error. Properties alone is treated as optional.
        const std::string ns = stringArg(in, "Namespace");
        const std::string cls = stringArg(in, "ClassName");
        const std::string keyName = stringArg(in, "KeyName");
        const std::string keyValue = stringArg(in, "KeyValue");
        // Tells a list that was given but holds no names from one that was not given. The first
        // passes an array with just the terminator, asking for no properties; the second passes a
        // null pointer, asking for all of them.
        bool listed = false;
        std::vector<std::string> names;
        try {
            CmpiData list = in.getArg("Properties");
            if (!list.isNullValue()) {
                CmpiString text = list;
                names = split(text.charPtr() ? text.charPtr() : "", ';');
                listed = true;
            }
        } catch (CmpiStatus&) {
            // Not given: every property.
        }
        std::vector<const char*> properties;
        // The array borrows its pointers from names, so the loop must go by reference and names
        // must stay unchanged until the up-call has returned.
        for (const std::string& name : names) {
            if (!name.empty()) {
                properties.push_back(name.c_str());
            }
        }
        // The C interface finds the end of the list by this null pointer, which is needed even
        // when there are no names.
        properties.push_back(nullptr);

        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        CMPIObjectPath* op = CMNewObjectPath(cb, ns.c_str(), cls.c_str(), &rc);
        if (!op) {
            return cStatusText(rc);
        }
        // For CMPI_chars the value argument is the character pointer itself, not its address. The
        // key is passed as a string whatever type the class declares.
        CMAddKey(op, keyName.c_str(), keyValue.c_str(), CMPI_chars);
        CMPIInstance* inst =
            CBGetInstance(cb, ctx.getEnc(), op, listed ? properties.data() : nullptr, &rc);
        // A null instance with a good status also ends here and reads "rc=0 msg=(null)", which
        // differs from the success text below.
        if (rc.rc != CMPI_RC_OK || !inst) {
            return cStatusText(rc);
        }
        std::vector<std::string> present;
        const CMPICount n = CMGetPropertyCount(inst, nullptr);
        for (CMPICount i = 0; i < n; ++i) {
            CMPIString* name = nullptr;
            CMGetPropertyAt(inst, i, &name, nullptr);
            const char* text = name ? CMGetCharsPtr(name, nullptr) : nullptr;
            present.push_back(text ? text : "(null)");
        }
        // The order of properties is up to the CIMOM; sorting makes answers from different hosts
        // comparable as text.
        std::sort(present.begin(), present.end());
        return "rc=0 " + join(present);
    }

    // The raw outcome of an enumeration through this provider's broker.
    std::string upcall(const CmpiContext& ctx, const std::string& ns, const std::string& cls) {
        // The try block covers the iteration as well as the start of the enumeration, so a status
        // thrown midway replaces the count instead of giving a partial one.
        try {
            CmpiObjectPath op(ns.c_str(), cls.c_str());
            CmpiEnumeration instances = broker->enumInstances(ctx, op, nullptr);
            unsigned count = 0;
            while (instances.hasNext()) {
                // The element is not used, but fetching it is what moves the enumeration on;
                // without it the loop would not end.
                instances.getNext();
                ++count;
            }
            return "rc=0 count=" + std::to_string(count);
        } catch (CmpiStatus& status) {
            return statusText(status);
        }
    }
};

// Defines the provider base that both factories below refer to, so it comes first and their second
// argument must repeat this name.
CMProviderBase(TarvikLibraryProbe);
CMInstanceMIFactory(TarvikLibraryProbe, TarvikLibraryProbe);
CMMethodMIFactory(TarvikLibraryProbe, TarvikLibraryProbe);
