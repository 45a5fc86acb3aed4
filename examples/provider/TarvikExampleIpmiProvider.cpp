// An example CMPI instance and method provider of the Tarvik family on IPMI data, written on the
// published CMPI C++ binding and libtarviksmash. Copy it as the start of a provider of your own.
//
// It reads its hardware from BMCs through libfreeipmi (Bmc.h): the host's in-band device when it
// has one, otherwise the BMCs over IPMI LAN 2.0 of its configuration file. Every sensor record
// of a BMC's SDR gives an IPMI entity (entity id and instance) and a sensor; the family's entity
// map turns the entity id into a device id and classes. It serves
//
//   Tarvik_Fan            entities whose logical class is Tarvik_Fan, with the speed of their
//                         fan sensor;
//   Tarvik_PowerSupply    entities whose logical class is Tarvik_PowerSupply, present and
//                         failed from their power supply status sensor;
//   Tarvik_NumericSensor  every threshold sensor: reading, units, thresholds, and the health
//                         state its threshold status gives;
//   Tarvik_Chassis        entities whose physical class is Tarvik_Chassis, in root/cimv2, with
//                         the node count the library's availability check reads.
//
// Nodes: BMC n of the configuration (the in-band one is node 0) is IPMI node n. A device's key
// is "<entity device id>.<entity instance>", where the entity device id packs the device id and
// the node (updateEntityDeviceId); a sensor's key is "<sensor device id>.<entity instance>.
// <sensor number>", where the sensor device id packs the device id and the node
// (updateSensorDeviceId).
//
// A BMC that does not answer: its node's instances are left out of enumerations, with one
// warning in the system log naming the BMC and the cause when it stops answering (and one info
// line when it answers again); a GetInstance or method on one of its instances fails with
// CMPI_RC_ERR_FAILED naming the BMC. When no BMC at all answers, enumerations fail the same way:
// an empty answer would look like a host without hardware.
//
// Threads: the CIMOM calls on several threads at once. The BMCs, their session pools and SDRs
// are process-wide (Bmc.h); the library's configuration and node count are too.

#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiInstanceMI.h>
#include <cmpi/CmpiMethodMI.h>

#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "Bmc.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <syslog.h>
#include <vector>

#ifndef TARVIK_EXAMPLE_BMC_CONFIG
#define TARVIK_EXAMPLE_BMC_CONFIG "/etc/tarvik/example-bmcs.conf"
#endif

namespace {

using TarvikExample::Bmc;
using TarvikExample::BmcError;
using TarvikExample::Reading;
using TarvikExample::SdrSensor;

const char* const clsNumericSensor = "Tarvik_NumericSensor";
const char* const chassisNs = "root/cimv2";  // where the library asks for the node count
const char* const methodReset = "Reset";
const char* const origin = "TarvikExampleIpmiProvider";

// CIM HealthState values.
const CMPIUint16 healthUnknown = 0, healthOk = 5, healthDegraded = 10, healthCritical = 25,
                 healthFatal = 30;

// One BMC and whether it answered the last request, for one log line per change.
struct Node {
    std::unique_ptr<Bmc> bmc;
    std::atomic<bool> answering{true};
};

// The BMCs of this process, made at the first request: FreeIPMI's global initialisation first,
// then the in-band device or the configuration file. Never destroyed (CIMOM threads may still
// run while the process ends).
class Hardware {
  public:
    static Hardware& get() {
        static Hardware* hw = new Hardware();
        return *hw;
    }
    std::vector<std::unique_ptr<Node>>& nodes() { return m_nodes; }

  private:
    Hardware() {
        TarvikExample::globalInit();
        TarvikExample::BmcConfig config;
        const std::string device = TarvikExample::inBandDevice();
        if (!device.empty()) {
            TarvikExample::BmcSettings inBand;
            inBand.name = "in-band";
            config.bmcs.push_back(inBand);
        } else {
            const char* env = std::getenv("TARVIK_EXAMPLE_BMC_CONFIG");
            const std::string path = env && *env ? env : TARVIK_EXAMPLE_BMC_CONFIG;
            std::string error;
            if (!TarvikExample::readBmcConfig(path, config, error)) {
                // The reason names the file and the line, never a value from it.
                syslog(LOG_ERR, "%s: no BMC: %s", origin, error.c_str());
                config.bmcs.clear();
            }
        }
        for (const TarvikExample::BmcSettings& s : config.bmcs) {
            std::unique_ptr<Node> node(new Node);
            node->bmc.reset(new Bmc(s, config.sdrCacheDir));
            m_nodes.push_back(std::move(node));
        }
    }
    std::vector<std::unique_ptr<Node>> m_nodes;
};

// Records that a node answered or not; one log line when that changes.
void noteAnswer(Node& node, const BmcError* error) {
    const bool answering = error == nullptr;
    if (node.answering.exchange(answering) == answering) {
        return;
    }
    if (error) {
        syslog(LOG_WARNING, "%s: BMC %s (%s) does not answer, its instances are left out: %s",
               origin, node.bmc->name().c_str(), node.bmc->access().c_str(),
               error->cause().c_str());
    } else {
        syslog(LOG_INFO, "%s: BMC %s (%s) answers again", origin, node.bmc->name().c_str(),
               node.bmc->access().c_str());
    }
}

// The text of a string property or key, or "" when it is missing, CIM NULL or not a string.
template <class T>
std::string textOf(const T& holder, const char* name, CmpiData (T::*get)(const char*) const) {
    CmpiData data = (holder.*get)(name);
    if (data.isNotFound() || data.isNullValue()) {
        return std::string();
    }
    try {
        const char* text = data.operator CmpiString().charPtr();
        return text ? text : "";
    } catch (CmpiStatus&) {  // not a string: CMPI_RC_ERR_TYPE_MISMATCH
        return std::string();
    }
}

std::string keyText(const CmpiObjectPath& cop, const char* name) {
    return textOf(cop, name, &CmpiObjectPath::getKey);
}

// An ignore rule leaves an instance out when the instance has the rule's property as a string
// and its text equals the rule's value exactly. The rules of a class grouped by property, so
// that an instance costs one read per distinct property and one lookup, however many rules
// there are.
typedef std::map<std::string, std::set<std::string>> IgnoreRules;

IgnoreRules groupRules(const std::vector<TarvikSmashConfig::IgnoreInstance>& rules) {
    IgnoreRules grouped;
    for (const TarvikSmashConfig::IgnoreInstance& rule : rules) {
        grouped[rule.m_matchProp].insert(rule.m_matchValue);
    }
    return grouped;
}

bool ignored(const CmpiInstance& inst, const IgnoreRules& rules) {
    for (const IgnoreRules::value_type& prop : rules) {
        CmpiData data = inst.getProperty(prop.first.c_str());
        if (data.isNotFound() || data.isNullValue()) {
            continue;
        }
        try {
            const char* text = data.operator CmpiString().charPtr();
            if (text && prop.second.count(text) != 0) {
                return true;
            }
        } catch (CmpiStatus&) {
        }
    }
    return false;
}

CMPIUint16 thresholdHealth(const Reading& r) {
    if (!r.available) {
        return healthUnknown;
    }
    if (r.states & 0x24) {  // lower or upper non-recoverable
        return healthFatal;
    }
    if (r.states & 0x12) {  // lower or upper critical
        return healthCritical;
    }
    if (r.states & 0x09) {  // lower or upper non-critical
        return healthDegraded;
    }
    return healthOk;
}

// What a request asks for: one class, in one namespace, with or without readings.
struct Ask {
    std::string cls;
    std::string ns;  // the namespace the class lives in, per the configuration
    bool readings;
};

// The namespace a class of this provider lives in: logical devices in the SMASH namespace,
// sensors in the aggregate namespace "ipmi" when one is configured, the chassis in root/cimv2.
std::string namespaceOf(const std::string& cls, const CmpiBroker& broker, const CmpiContext& ctx) {
    if (cls == TarvikSmash::clsChassis) {
        return chassisNs;
    }
    if (cls == clsNumericSensor) {
        const std::string ipmi = TarvikSmash::getIpmiNamespaceName(broker, ctx);
        if (!ipmi.empty()) {
            return ipmi;
        }
    }
    return TarvikSmash::getSmashNamespaceName(broker, ctx);
}

void setIpmiProperties(CmpiInstance& inst, int node, const Bmc& bmc, bool usable,
                       const std::string& reason) {
    inst.setProperty("IpmiNode", CmpiData(static_cast<CMPIUint16>(node)));
    inst.setProperty("IpmiAccess", CmpiData(bmc.access().c_str()));
    inst.setProperty("IpmiAvailable", CmpiBooleanData(usable ? 1 : 0));
    if (!usable) {
        inst.setProperty("IpmiUnavailableReason", CmpiData(reason.c_str()));
    }
}

CmpiInstance deviceInstance(const CmpiObjectPath& path) {
    CmpiInstance inst(path);
    for (const char* key :
         {"SystemCreationClassName", "SystemName", "CreationClassName", "DeviceID"}) {
        inst.setProperty(key, path.getKey(key));
    }
    return inst;
}

// The first sensor of an entity of this type and reading type (0 for any type).
const SdrSensor* sensorOf(const TarvikExample::Sdr& sdr, int entityId, int instance,
                          std::uint8_t type, std::uint8_t readingType) {
    for (const SdrSensor& s : sdr.sensors) {
        if (s.entityId == entityId && s.entityInstance == instance &&
            (type == 0 || s.sensorType == type) && s.eventReadingType == readingType) {
            return &s;
        }
    }
    return nullptr;
}

// The instances of one node for one class, in SDR order.
void nodeInstances(const Ask& ask, int node, Bmc::Request& req, bool usable,
                   const std::string& reason, std::vector<CmpiInstance>& out) {
    const Bmc& bmc = *Hardware::get().nodes()[node]->bmc;
    const TarvikExample::Sdr& sdr = req.sdr();
    std::vector<std::pair<int, int>> seen;  // entities already served
    for (const SdrSensor& s : sdr.sensors) {
        const int deviceId = TarvikSmash::ipmiEntityId2DeviceId(s.entityId);
        if (deviceId < 0) {
            continue;
        }
        if (ask.cls == clsNumericSensor) {
            if (!s.isThreshold()) {
                continue;
            }
            int sensorDeviceId = 0;
            TarvikSmash::updateSensorDeviceId(deviceId, node, sensorDeviceId);
            const std::string key = std::to_string(sensorDeviceId) + "." +
                                    std::to_string(s.entityInstance) + "." +
                                    std::to_string(s.sensorNumber);
            CmpiInstance inst = deviceInstance(
                TarvikSmash::createLogicalDeviceObjectPath(clsNumericSensor, key, ask.ns));
            inst.setProperty("ElementName", CmpiData(s.name.c_str()));
            inst.setProperty("SensorNumber", CmpiData(static_cast<CMPIUint8>(s.sensorNumber)));
            inst.setProperty("EntityId", CmpiData(static_cast<CMPIUint8>(s.entityId)));
            inst.setProperty("EntityInstance", CmpiData(static_cast<CMPIUint8>(s.entityInstance)));
            inst.setProperty("Units", CmpiData(s.units.c_str()));
            static const char* const names[] = {
                "LowerThresholdNonCritical", "LowerThresholdCritical", "LowerThresholdFatal",
                "UpperThresholdNonCritical", "UpperThresholdCritical", "UpperThresholdFatal"};
            for (int t = 0; t < TarvikExample::thresholdCount; ++t) {
                if (s.hasThreshold[t]) {
                    inst.setProperty(names[t], CmpiData(static_cast<CMPIReal64>(s.threshold[t])));
                }
            }
            if (ask.readings) {
                const Reading r = req.read(s);
                if (r.hasValue) {
                    inst.setProperty("CurrentReading", CmpiData(static_cast<CMPIReal64>(r.value)));
                }
                inst.setProperty("HealthState", CmpiData(thresholdHealth(r)));
                setIpmiProperties(inst, node, bmc, usable, reason);
            }
            out.push_back(inst);
            continue;
        }
        // Devices: one instance per entity, at its first sensor record.
        const std::pair<int, int> entity(s.entityId, s.entityInstance);
        bool known = false;
        for (const auto& e : seen) {
            known = known || e == entity;
        }
        if (known) {
            continue;
        }
        int entityDeviceId = 0;
        TarvikSmash::updateEntityDeviceId(deviceId, node, entityDeviceId);
        const std::string key = TarvikSmash::createDeviceKey(entityDeviceId, s.entityInstance);
        if (ask.cls == TarvikSmash::clsChassis) {
            if (TarvikSmash::deviceId2PhysicalClass(deviceId) != TarvikSmash::clsChassis) {
                continue;
            }
            seen.push_back(entity);
            CmpiObjectPath path =
                TarvikSmash::createPhysicalElementObjectPath(TarvikSmash::clsChassis, key, ask.ns);
            CmpiInstance inst(path);
            inst.setProperty("Tag", path.getKey("Tag"));
            inst.setProperty("IpmiNodeCount",
                             CmpiData(static_cast<CMPIUint16>(Hardware::get().nodes().size())));
            out.push_back(inst);
            continue;
        }
        if (TarvikSmash::deviceId2LogicalClass(deviceId) != ask.cls) {
            continue;
        }
        seen.push_back(entity);
        CmpiInstance inst =
            deviceInstance(TarvikSmash::createLogicalDeviceObjectPath(ask.cls, key, ask.ns));
        const bool fan = ask.cls == TarvikSmash::clsFan;
        // The fan's tachometer (sensor type 0x04, threshold), the supply's status (0x08,
        // sensor-specific).
        const SdrSensor* sensor = fan ? sensorOf(sdr, s.entityId, s.entityInstance, 0x04, 0x01)
                                      : sensorOf(sdr, s.entityId, s.entityInstance, 0x08, 0x6f);
        inst.setProperty("ElementName", CmpiData((sensor ? sensor : &s)->name.c_str()));
        if (ask.readings) {
            CMPIUint16 health = healthUnknown;
            if (sensor) {
                const Reading r = req.read(*sensor);
                if (fan) {
                    if (r.hasValue) {
                        inst.setProperty("Speed", CmpiData(static_cast<CMPIUint64>(r.value)));
                    }
                    health = thresholdHealth(r);
                } else if (r.available) {
                    const bool present = (r.states & 0x1) != 0;
                    const bool failed = (r.states & 0x2) != 0;
                    inst.setProperty("Present", CmpiBooleanData(present ? 1 : 0));
                    inst.setProperty("Failed", CmpiBooleanData(failed ? 1 : 0));
                    health = failed             ? healthCritical
                             : (r.states & 0x4) ? healthDegraded
                             : present          ? healthOk
                                                : healthUnknown;
                }
            }
            inst.setProperty("HealthState", CmpiData(health));
            setIpmiProperties(inst, node, bmc, usable, reason);
        }
        out.push_back(inst);
    }
}

// The node a client's path names, from its key; -1 when the key does not parse.
int nodeOfPath(const std::string& cls, const CmpiObjectPath& cop) {
    if (cls == TarvikSmash::clsChassis) {
        int first = 0, second = 0;
        return TarvikSmash::parseDeviceKey(keyText(cop, "Tag"), first, second)
                   ? TarvikSmash::getEntityNodeIdfromDeviceId(first)
                   : -1;
    }
    const std::string key = keyText(cop, "DeviceID");
    int first = 0, second = 0, third = 0;
    if (cls == clsNumericSensor) {
        // The sensor device id's high part is the node.
        return TarvikSmash::parseSensorKey(key, first, second, third) && first >= 0 ? first / 256
                                                                                    : -1;
    }
    return TarvikSmash::parseDeviceKey(key, first, second) && first >= 0
               ? TarvikSmash::getEntityNodeIdfromDeviceId(first)
               : -1;
}

// The keys of the classes' paths (createLogicalDeviceObjectPath, createPhysicalElementObjectPath).
bool samePath(const std::string& cls, const CmpiObjectPath& a, const CmpiObjectPath& b) {
    static const char* const deviceKeys[] = {"SystemCreationClassName", "SystemName",
                                             "CreationClassName", "DeviceID", nullptr};
    static const char* const chassisKeys[] = {"CreationClassName", "Tag", nullptr};
    for (const char* const* k = cls == TarvikSmash::clsChassis ? chassisKeys : deviceKeys; *k;
         ++k) {
        if (keyText(a, *k) != keyText(b, *k)) {
            return false;
        }
    }
    return true;
}

// The availability that instances of node report. The library's check is about the host's
// device files: it is the truth for the in-band BMC, and says nothing about a BMC over LAN,
// whose instances exist only when it has just answered.
bool availability(const Bmc& bmc, const CmpiBroker& broker, const CmpiContext& ctx,
                  std::string& reason) {
    reason.clear();
    if (bmc.inBand()) {
        return TarvikSmash::ipmiAvailable(reason, broker, ctx);
    }
    return true;
}

}  // namespace

class TarvikExampleIpmiProvider : public CmpiInstanceMI, public CmpiMethodMI {
  public:
    TarvikExampleIpmiProvider(const CmpiBroker& mbp, const CmpiContext& ctx)
        : CmpiBaseMI(mbp, ctx), CmpiInstanceMI(mbp, ctx), CmpiMethodMI(mbp, ctx) {}

    CmpiStatus enumInstanceNames(const CmpiContext& ctx, CmpiResult& rslt,
                                 const CmpiObjectPath& cop) override {
        for (const CmpiInstance& inst : served(ctx, cop, false, -1)) {
            rslt.returnData(inst.getObjectPath());
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus enumInstances(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& cop,
                             const char** /*properties*/) override {
        for (const CmpiInstance& inst : served(ctx, cop, true, -1)) {
            rslt.returnData(inst);
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus getInstance(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& cop,
                           const char** /*properties*/) override {
        rslt.returnData(find(ctx, cop, true));
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    // "Reset" of a fan: administrators only. ValidatePrivilege throws CMPI_RC_ERR_ACCESS_DENIED
    // for anyone else; it is deliberately not caught, so that the refusal reaches the client.
    CmpiStatus invokeMethod(const CmpiContext& ctx, CmpiResult& rslt, const CmpiObjectPath& ref,
                            const char* methodName, const CmpiArgs& /*in*/,
                            CmpiArgs& /*out*/) override {
        const char* cls = ref.getClassName().charPtr();
        if (methodName == nullptr || std::string(methodName) != methodReset || cls == nullptr ||
            std::string(cls) != TarvikSmash::clsFan) {
            throw CmpiStatus(CMPI_RC_ERR_METHOD_NOT_FOUND, "Tarvik_Fan has no such method");
        }
        // The privilege first, so that a refused caller learns nothing about the instances.
        Nuvik::ValidatePrivilege(ctx, broker, TarvikSmash::clsFan, methodReset);
        find(ctx, ref, false);
        // A real provider would reset the fan's controller through IPMI here. 0: done.
        rslt.returnData(CmpiData(static_cast<CMPIUint32>(0)));
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

  private:
    // The instances of the request's class that the request's namespace holds, without the
    // ignored ones; onlyNode >= 0: that node only, and a BMC failure is thrown, not logged.
    std::vector<CmpiInstance> served(const CmpiContext& ctx, const CmpiObjectPath& cop,
                                     bool readings, int onlyNode) {
        std::vector<CmpiInstance> out;
        const char* clsText = cop.getClassName().charPtr();
        const char* requestNs = cop.getNameSpace().charPtr();
        if (!clsText || !requestNs) {
            return out;
        }
        Ask ask{clsText, namespaceOf(clsText, *broker, ctx), readings};
        // Answers only where the configuration puts the class. (Returning an instance whose
        // namespace lacks its class also makes sfcb drop the connection.)
        if (ask.ns != requestNs) {
            return out;
        }
        const IgnoreRules rules =
            groupRules(TarvikSmashConfig::getIgnoreInstances(*broker, ctx, ask.cls));
        std::vector<std::unique_ptr<Node>>& nodes = Hardware::get().nodes();
        std::string failures;
        int answered = 0;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            if (onlyNode >= 0 && static_cast<int>(n) != onlyNode) {
                continue;
            }
            Node& node = *nodes[n];
            std::vector<CmpiInstance> found;
            try {
                std::string reason;
                const bool usable = readings && availability(*node.bmc, *broker, ctx, reason);
                Bmc::Request req(*node.bmc);
                nodeInstances(ask, static_cast<int>(n), req, usable, reason, found);
            } catch (const BmcError& e) {
                if (onlyNode >= 0) {
                    throw CmpiStatus(CMPI_RC_ERR_FAILED, e.what());
                }
                noteAnswer(node, &e);
                failures += std::string(failures.empty() ? "" : "; ") + e.what();
                continue;
            }
            noteAnswer(node, nullptr);
            ++answered;
            for (const CmpiInstance& inst : found) {
                if (!ignored(inst, rules)) {
                    out.push_back(inst);
                }
            }
        }
        if (answered == 0 && !failures.empty()) {
            throw CmpiStatus(CMPI_RC_ERR_FAILED, failures.c_str());
        }
        return out;
    }

    // The served instance a client's path names, all keys compared; CMPI_RC_ERR_NOT_FOUND when
    // there is none, CMPI_RC_ERR_FAILED naming the BMC when its node does not answer.
    CmpiInstance find(const CmpiContext& ctx, const CmpiObjectPath& cop, bool readings) {
        const char* cls = cop.getClassName().charPtr();
        const int node = cls ? nodeOfPath(cls, cop) : -1;
        if (node >= 0 && node < static_cast<int>(Hardware::get().nodes().size())) {
            for (const CmpiInstance& inst : served(ctx, cop, readings, node)) {
                if (samePath(cls, inst.getObjectPath(), cop)) {
                    return inst;
                }
            }
        }
        throw CmpiStatus(CMPI_RC_ERR_NOT_FOUND,
                         (std::string("No such ") + (cls ? cls : "instance")).c_str());
    }
};

// The entry points the CIMOM looks up: TarvikExampleIpmiProvider_Create_InstanceMI and
// TarvikExampleIpmiProvider_Create_MethodMI. Both share one provider object.
CMProviderBase(TarvikExampleIpmiProvider);
CMInstanceMIFactory(TarvikExampleIpmiProvider, TarvikExampleIpmiProvider);
CMMethodMIFactory(TarvikExampleIpmiProvider, TarvikExampleIpmiProvider);
