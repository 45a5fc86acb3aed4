// The baseline of the IPMI cost benchmark (realcimom/bench-cost ipmi): the example IPMI
// provider's Tarvik_NumericSensor enumeration (examples/provider/TarvikExampleIpmiProvider.cpp)
// with every libtarviksmash call taken out. The same BMC layer (Bmc.cpp) and configuration file,
// the same SDR, the same sensor reads, the same instances and properties; the namespace is a
// constant, the entity map a table of the entities of the suite's SDR, the keys are built by
// hand, and there is no ignore rule, availability or privilege check. The difference in request
// time between the two providers is what the library and the example's use of it cost. The code
// around the BMCs (Node, Hardware, noteAnswer, thresholdHealth) is the example's, kept as it is
// there on purpose: the baseline must do what the example does apart from the library.

#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiInstanceMI.h>

#include "Bmc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

using TarvikExample::Bmc;
using TarvikExample::BmcError;
using TarvikExample::Reading;
using TarvikExample::SdrSensor;

const char* const className = "Tarvik_NullNumericSensor";
const char* const classNs = "root/cimv2";
const char* const systemClass = "Tarvik_ComputerSystem";
const char* const systemName = "Fix_Me #10";
const char* const origin = "TarvikNullIpmiProvider";

// The device id of the entities of examples/bmc's SDR (the library's entity map gives these
// their entity id); -1 for any other entity.
int deviceIdOf(int entityId) {
    static const int known[] = {3, 7, 10, 23, 29, 30};
    for (int id : known) {
        if (id == entityId) {
            return id;
        }
    }
    return -1;
}

const CMPIUint16 healthUnknown = 0, healthOk = 5, healthDegraded = 10, healthCritical = 25,
                 healthFatal = 30;

struct Node {
    std::unique_ptr<Bmc> bmc;
    std::atomic<bool> answering{true};
};

// The BMCs of the example provider's configuration file; their SDR cache beside the example's
// (directory "<sdr_cache_dir>-null"), so that the two processes never write one cache file.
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
        const char* env = std::getenv("TARVIK_EXAMPLE_BMC_CONFIG");
        std::string error;
        if (!env || !*env || !TarvikExample::readBmcConfig(env, config, error)) {
            syslog(LOG_ERR, "%s: no BMC: %s", origin, error.c_str());
            config.bmcs.clear();
        }
        for (const TarvikExample::BmcSettings& s : config.bmcs) {
            std::unique_ptr<Node> node(new Node);
            node->bmc.reset(new Bmc(s, config.sdrCacheDir + "-null"));
            m_nodes.push_back(std::move(node));
        }
    }
    std::vector<std::unique_ptr<Node>> m_nodes;
};

void noteAnswer(Node& node, const BmcError* error) {
    const bool answering = error == nullptr;
    if (node.answering.exchange(answering) == answering) {
        return;
    }
    if (error) {
        syslog(LOG_WARNING, "%s: BMC %s does not answer: %s", origin, node.bmc->name().c_str(),
               error->cause().c_str());
    }
}

CMPIUint16 thresholdHealth(const Reading& r) {
    if (!r.available) {
        return healthUnknown;
    }
    if (r.states & 0x24) {
        return healthFatal;
    }
    if (r.states & 0x12) {
        return healthCritical;
    }
    if (r.states & 0x09) {
        return healthDegraded;
    }
    return healthOk;
}

void nodeSensors(int node, Bmc::Request& req, const Bmc& bmc, std::vector<CmpiInstance>& out) {
    for (const SdrSensor& s : req.sdr().sensors) {
        const int deviceId = deviceIdOf(s.entityId);
        if (deviceId < 0 || !s.isThreshold()) {
            continue;
        }
        const std::string key = std::to_string(deviceId + node * 256) + "." +
                                std::to_string(s.entityInstance) + "." +
                                std::to_string(s.sensorNumber);
        CmpiObjectPath path(classNs, className);
        path.setKey("SystemCreationClassName", CmpiData(systemClass));
        path.setKey("SystemName", CmpiData(systemName));
        path.setKey("CreationClassName", CmpiData(className));
        path.setKey("DeviceID", CmpiData(key.c_str()));
        CmpiInstance inst(path);
        for (const char* k :
             {"SystemCreationClassName", "SystemName", "CreationClassName", "DeviceID"}) {
            inst.setProperty(k, path.getKey(k));
        }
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
        const Reading r = req.read(s);
        if (r.hasValue) {
            inst.setProperty("CurrentReading", CmpiData(static_cast<CMPIReal64>(r.value)));
        }
        inst.setProperty("HealthState", CmpiData(thresholdHealth(r)));
        inst.setProperty("IpmiNode", CmpiData(static_cast<CMPIUint16>(node)));
        inst.setProperty("IpmiAccess", CmpiData(bmc.access().c_str()));
        inst.setProperty("IpmiAvailable", CmpiBooleanData(1));
        out.push_back(inst);
    }
}

}  // namespace

class TarvikNullIpmiProvider : public CmpiInstanceMI {
  public:
    TarvikNullIpmiProvider(const CmpiBroker& mbp, const CmpiContext& ctx)
        : CmpiBaseMI(mbp, ctx), CmpiInstanceMI(mbp, ctx) {}

    CmpiStatus enumInstanceNames(const CmpiContext& /*ctx*/, CmpiResult& rslt,
                                 const CmpiObjectPath& cop) override {
        for (const CmpiInstance& inst : served(cop)) {
            rslt.returnData(inst.getObjectPath());
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus enumInstances(const CmpiContext& /*ctx*/, CmpiResult& rslt,
                             const CmpiObjectPath& cop, const char** /*properties*/) override {
        for (const CmpiInstance& inst : served(cop)) {
            rslt.returnData(inst);
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

  private:
    std::vector<CmpiInstance> served(const CmpiObjectPath& cop) {
        std::vector<CmpiInstance> out;
        const char* requestNs = cop.getNameSpace().charPtr();
        if (!requestNs || std::strcmp(requestNs, classNs) != 0) {
            return out;
        }
        std::vector<std::unique_ptr<Node>>& nodes = Hardware::get().nodes();
        std::string failures;
        int answered = 0;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            Node& node = *nodes[n];
            std::vector<CmpiInstance> found;
            try {
                Bmc::Request req(*node.bmc);
                nodeSensors(static_cast<int>(n), req, *node.bmc, found);
            } catch (const BmcError& e) {
                noteAnswer(node, &e);
                failures += std::string(failures.empty() ? "" : "; ") + e.what();
                continue;
            }
            noteAnswer(node, nullptr);
            ++answered;
            out.insert(out.end(), found.begin(), found.end());
        }
        if (answered == 0 && !failures.empty()) {
            throw CmpiStatus(CMPI_RC_ERR_FAILED, failures.c_str());
        }
        return out;
    }
};

CMProviderBase(TarvikNullIpmiProvider);
CMInstanceMIFactory(TarvikNullIpmiProvider, TarvikNullIpmiProvider);
