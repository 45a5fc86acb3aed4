// The namespace configuration store and the process-wide store behind the free functions.
#include <tarviksmash/SmashConfig.h>

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <tarvik/Mutex.h>

#include "CmpiValues.h"

namespace TarvikSmashConfig {

namespace {

// ---- Classes and namespaces
const char* const configNS = "root/config";
const char* const configClass = "Tarvik_Config";
const char* const configNamespaceClass = "Tarvik_NameSpaceConfig";
const char* const configIgnoreClass = "Tarvik_IgnoreInstanceConfig";
const char* const smashNS = "root/cimv2";
const char* const compositeNS = "root/cimv2";
const char* const interopNS = "root/interop";

// ---- Properties
const char* const propNamespace = "Namespace";  // small s in Tarvik_Config
const char* const propInteropNamespace = "InteropNamespace";
const char* const propStageNamespace = "StageNamespace";
const char* const propName = "Name";
const char* const propNameSpace = "NameSpace";  // capital S in Tarvik_NameSpaceConfig
const char* const propPriority = "Priority";
const char* const propClassName = "ClassName";
const char* const propMatchProp = "MatchProp";
const char* const propMatchValue = "MatchValue";

// ---- Built-in aggregate names
const char* const halName = "hal";
const char* const ipmiName = "ipmi";

// ---- Messages
const char* const msgReadConfig = "SmashConfigImpl: readConfig";
const char* const fmtFetch = "SmashConfigImpl: Fetch %s in %s";
const char* const fmtNotEnumerated = "interopServiceProvider did not enumerate %s:%s, waiting 5s";
const char* const msgNoReport = "interopServerProvider did not report after 3 tries, using default";
const char* const fmtNoStaticConfig = "Unable to retrieve static configuration data from CIMOM, %s";
const char* const msgNoNamespaceInstances = "Found no instances of Tarvik_NameSpaceConfig in CIMOM";
const char* const msgNamespaceConfigFailed = "Unable to process namespace config data from CIMOM";
const char* const msgInteropDefault = "m_interopNs not set, using builtin value 'root/interop'";

// "Tarvik_Config" is enumerated this often before the defaults are taken, with a pause of
// retryPause seconds between two attempts.
const unsigned configAttempts = 3;
const unsigned retryPause = 5;

// The text of a string property; a CIM NULL value reads as the empty string. A missing
// property or one of another type throws the conversion's CmpiStatus.
std::string stringProperty(const CmpiInstance& inst, const char* name) {
    CmpiString value = inst.getProperty(name);
    const char* text = value.charPtr();
    return text ? std::string(text) : std::string();
}

// "Priority", which the library carries without interpreting: a CIM NULL uint16 is stored as
// 0, the value of a record not yet read, so that a priority nobody set costs no mapping. The
// conversion still runs on a NULL to check its type: a missing property or a value (NULL or
// not) of another type throws its CmpiStatus. The NULL's storage is never used.
CMPIUint16 priorityProperty(const CmpiInstance& inst) {
    CmpiData data = inst.getProperty(propPriority);
    CMPIUint16 value = data;
    return data.isNullValue() ? 0 : value;
}

CmpiEnumeration enumerate(const CmpiBroker& broker, const CmpiContext& ctx, const char* cls) {
    CmpiObjectPath path(configNS, cls);
    return const_cast<CmpiBroker&>(broker).enumInstances(ctx, path, nullptr);
}

}  // namespace

// ---- AggregateNamespace

AggregateNamespace::AggregateNamespace() : m_priority(0) {}

AggregateNamespace::AggregateNamespace(const CmpiInstance& inst) : m_priority(0) {
    std::string name = stringProperty(inst, propName);
    std::string nameSpace = stringProperty(inst, propNameSpace);
    CMPIUint16 priority = priorityProperty(inst);
    m_name = name;
    m_nameSpace = nameSpace;
    m_priority = priority;
}

AggregateNamespace::AggregateNamespace(const AggregateNamespace& other)
    : m_name(other.m_name), m_nameSpace(other.m_nameSpace), m_priority(other.m_priority) {}

AggregateNamespace& AggregateNamespace::operator=(const AggregateNamespace& other) {
    if (this != &other) {
        m_name = other.m_name;
        m_nameSpace = other.m_nameSpace;
        m_priority = other.m_priority;
    }
    return *this;
}

AggregateNamespace::~AggregateNamespace() {}

// ---- IgnoreInstance

IgnoreInstance::IgnoreInstance() {}

IgnoreInstance::IgnoreInstance(const CmpiInstance& inst) {
    std::string className = stringProperty(inst, propClassName);
    std::string matchProp = stringProperty(inst, propMatchProp);
    std::string matchValue = stringProperty(inst, propMatchValue);
    m_className = className;
    m_matchProp = matchProp;
    m_matchValue = matchValue;
}

IgnoreInstance::IgnoreInstance(const IgnoreInstance& other)
    : m_className(other.m_className),
      m_matchProp(other.m_matchProp),
      m_matchValue(other.m_matchValue) {}

IgnoreInstance& IgnoreInstance::operator=(const IgnoreInstance& other) {
    if (this != &other) {
        m_className = other.m_className;
        m_matchProp = other.m_matchProp;
        m_matchValue = other.m_matchValue;
    }
    return *this;
}

IgnoreInstance::~IgnoreInstance() {}

// ---- SmashConfigImpl

// If the read throws, the members built so far are destroyed and the exception passes on.
SmashConfigImpl::SmashConfigImpl(const CmpiBroker& broker, const CmpiContext& ctx) {
    readConfig(broker, ctx);
}

void SmashConfigImpl::readConfig(const CmpiBroker& broker, const CmpiContext& ctx) {
    syslog(LOG_DEBUG, "%s", msgReadConfig);
    Tarvik::MutexLock lock(m_mutex);

    m_interopNs.clear();
    m_smashNs.clear();
    m_smashStageNs.clear();
    m_aggregateNamespaces.clear();
    m_ignoreInstances.clear();

    // Namespace settings: the first "Tarvik_Config" instance, waiting while the configuration
    // provider has not reported yet.
    try {
        syslog(LOG_DEBUG, fmtFetch, configNS, configClass);
        for (unsigned attempt = 1;; ++attempt) {
            CmpiEnumeration instances = enumerate(broker, ctx, configClass);
            if (instances.hasNext()) {
                CmpiInstance inst = instances.getNext();
                std::string smashNs = stringProperty(inst, propNamespace);
                std::string interopNs = stringProperty(inst, propInteropNamespace);
                std::string stageNs = stringProperty(inst, propStageNamespace);
                m_smashNs = smashNs;
                m_interopNs = interopNs;
                m_smashStageNs = stageNs;
                break;
            }
            if (attempt == configAttempts) {
                syslog(LOG_ERR, "%s", msgNoReport);
                defaultNameSpaces();
                return;
            }
            syslog(LOG_WARNING, fmtNotEnumerated, configNS, configClass);
            ::sleep(retryPause);
        }
    } catch (CmpiStatus& status) {
        syslog(LOG_WARNING, fmtNoStaticConfig, TarvikSmashInternal::statusText(status));
        defaultNameSpaces();
    }

    // Aggregate namespaces; without any, the ignore rules are not read either.
    try {
        CmpiEnumeration instances = enumerate(broker, ctx, configNamespaceClass);
        if (!instances.hasNext()) {
            syslog(LOG_WARNING, "%s", msgNoNamespaceInstances);
            return;
        }
        do {
            CmpiInstance inst = instances.getNext();
            m_aggregateNamespaces.push_back(AggregateNamespace(inst));
        } while (instances.hasNext());
    } catch (CmpiStatus&) {
        syslog(LOG_WARNING, "%s", msgNamespaceConfigFailed);
    }

    // Ignore rules; an empty enumeration is no error.
    try {
        CmpiEnumeration instances = enumerate(broker, ctx, configIgnoreClass);
        while (instances.hasNext()) {
            CmpiInstance inst = instances.getNext();
            m_ignoreInstances.push_back(IgnoreInstance(inst));
        }
    } catch (CmpiStatus&) {
        syslog(LOG_WARNING, "%s", msgNamespaceConfigFailed);
    }
}

void SmashConfigImpl::defaultNameSpaces() {
    if (m_smashNs.empty()) {
        m_smashNs = smashNS;
    }
    if (m_smashStageNs.empty()) {
        m_smashStageNs = compositeNS;
    }
    if (m_interopNs.empty()) {
        syslog(LOG_DEBUG, "%s", msgInteropDefault);
        m_interopNs = interopNS;
    }
}

std::string SmashConfigImpl::getInteropNs() const {
    Tarvik::MutexLock lock(m_mutex);
    return m_interopNs;
}

std::string SmashConfigImpl::getSmashNs() const {
    Tarvik::MutexLock lock(m_mutex);
    return m_smashNs;
}

std::string SmashConfigImpl::getSmashStageNs() const {
    Tarvik::MutexLock lock(m_mutex);
    return m_smashStageNs;
}

std::string SmashConfigImpl::getAggregateNamespace(const std::string& name) const {
    Tarvik::MutexLock lock(m_mutex);
    for (const AggregateNamespace& record : m_aggregateNamespaces) {
        if (record.m_name == name) {
            return record.m_nameSpace;
        }
    }
    return std::string();
}

std::vector<AggregateNamespace> SmashConfigImpl::getAggregateNamespaces() const {
    Tarvik::MutexLock lock(m_mutex);
    return m_aggregateNamespaces;
}

std::vector<IgnoreInstance> SmashConfigImpl::getIgnoreInstances(
    const std::string& className) const {
    Tarvik::MutexLock lock(m_mutex);
    if (className.empty()) {
        return m_ignoreInstances;
    }
    std::vector<IgnoreInstance> rules;
    for (const IgnoreInstance& rule : m_ignoreInstances) {
        if (rule.m_className == className) {
            rules.push_back(rule);
        }
    }
    return rules;
}

void SmashConfigImpl::getAggregatedNamespaceList(const std::string& /*name*/,
                                                 std::vector<std::string>& namespaces) const {
    Tarvik::MutexLock lock(m_mutex);
    namespaces.clear();
    for (const AggregateNamespace& record : m_aggregateNamespaces) {
        namespaces.push_back(record.m_nameSpace);
    }
}

// ---- The process-wide store

SmashConfigImpl* g_smconfig = nullptr;
Tarvik::Mutex g_guard;

namespace {

// g_smconfig once set, for the calls after the first: it never changes again, so those read
// it here without taking g_guard and contend only on the store's own m_mutex. Written with
// release after g_smconfig, under g_guard; read with acquire, which makes the complete store
// visible.
std::atomic<SmashConfigImpl*> published{nullptr};

}  // namespace

void singletonInit(const CmpiBroker& broker, const CmpiContext& ctx) {
    Tarvik::MutexLock lock(g_guard);
    if (!g_smconfig) {
        // A constructor that throws frees the memory; g_smconfig then stays null.
        SmashConfigImpl* store = new SmashConfigImpl(broker, ctx);
        g_smconfig = store;
        published.store(store, std::memory_order_release);
    }
}

namespace {

// The store, created on first use. After singletonInit, g_smconfig is set and reading it is
// safe: it was written under g_guard, which singletonInit has taken and released since.
SmashConfigImpl& store(const CmpiBroker& broker, const CmpiContext& ctx) {
    if (SmashConfigImpl* existing = published.load(std::memory_order_acquire)) {
        return *existing;
    }
    singletonInit(broker, ctx);
    return *g_smconfig;
}

}  // namespace

std::string getSmashNs(const CmpiBroker& broker, const CmpiContext& ctx) {
    return store(broker, ctx).getSmashNs();
}

std::string getInteropNamespace(const CmpiBroker& broker, const CmpiContext& ctx) {
    return store(broker, ctx).getInteropNs();
}

std::string getSmashStageNs(const CmpiBroker& broker, const CmpiContext& ctx) {
    return store(broker, ctx).getSmashStageNs();
}

std::string getHalNs(const CmpiBroker& broker, const CmpiContext& ctx) {
    return store(broker, ctx).getAggregateNamespace(halName);
}

std::string getIpmiNs(const CmpiBroker& broker, const CmpiContext& ctx) {
    return store(broker, ctx).getAggregateNamespace(ipmiName);
}

std::string getAggregateNamespace(const CmpiBroker& broker, const CmpiContext& ctx,
                                  const std::string& name) {
    return store(broker, ctx).getAggregateNamespace(name);
}

std::vector<AggregateNamespace> getAggregateNamespaces(const CmpiBroker& broker,
                                                       const CmpiContext& ctx) {
    return store(broker, ctx).getAggregateNamespaces();
}

std::vector<IgnoreInstance> getIgnoreInstances(const CmpiBroker& broker, const CmpiContext& ctx,
                                               const std::string& className) {
    return store(broker, ctx).getIgnoreInstances(className);
}

void getAggregatedNamespaceList(const CmpiBroker& broker, const CmpiContext& ctx,
                                const std::string& name, std::vector<std::string>& namespaces) {
    store(broker, ctx).getAggregatedNamespaceList(name, namespaces);
}

void readConfig(const CmpiBroker& broker, const CmpiContext& ctx) {
    store(broker, ctx).readConfig(broker, ctx);
}

}  // namespace TarvikSmashConfig
