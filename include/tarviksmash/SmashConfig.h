// Namespace configuration of the Tarvik provider family: which CIM namespaces hold which data,
// read from the configuration classes "Tarvik_Config", "Tarvik_NameSpaceConfig" and
// "Tarvik_IgnoreInstanceConfig" in "root/config", with retries and built-in defaults.
//
// SmashConfigImpl is one store; the free functions below reach the one process-wide store,
// created by the first call with that call's broker and context.
//
// Thread safety: every member of SmashConfigImpl holds the store's mutex from start to end, so
// a query that arrives during a read waits for it and never sees half of one. The free
// functions create the store under g_guard; the lock order is g_guard, then the store's mutex.
// Every result is a copy.
//
// Logging (syslog, the host's facility): a read logs at debug priority as it starts, warns
// when the CIMOM does not answer or fails, and logs an error when it falls back to the
// defaults after three empty answers. Status texts are logged as arguments; a status whose
// text is null is logged as "(no message)", an empty text as it is.
#ifndef TARVIKSMASH_SMASHCONFIG_H
#define TARVIKSMASH_SMASHCONFIG_H

#include <string>
#include <vector>

#include <tarvik/Mutex.h>

#ifndef TARVIKSMASH_API
#define TARVIKSMASH_API __attribute__((visibility("default")))
#endif

class CmpiBroker;
class CmpiContext;
class CmpiInstance;

namespace TarvikSmashConfig {

// An aggregate namespace: a name ("hal", "ipmi", ...) standing for a CIM namespace.
class TARVIKSMASH_API AggregateNamespace {
  public:
    AggregateNamespace();
    // Reads "Name", "NameSpace" and "Priority" (uint16) of a "Tarvik_NameSpaceConfig" instance,
    // then stores them. A failed read throws its CmpiStatus; a CIM NULL string is stored as ""
    // and a CIM NULL "Priority" as 0, while a "Priority" that is missing or not a uint16 fails
    // with CMPI_RC_ERR_TYPE_MISMATCH.
    explicit AggregateNamespace(const CmpiInstance& inst);
    AggregateNamespace(const AggregateNamespace& other);
    AggregateNamespace& operator=(const AggregateNamespace& other);
    ~AggregateNamespace();

    std::string m_name;
    std::string m_nameSpace;
    unsigned short m_priority;  // carried, not interpreted
};

// An ignore rule: a class name with a property name and value.
class TARVIKSMASH_API IgnoreInstance {
  public:
    IgnoreInstance();
    // Reads "ClassName", "MatchProp" and "MatchValue" of a "Tarvik_IgnoreInstanceConfig"
    // instance. A failed read throws its CmpiStatus; a CIM NULL string is stored as "".
    explicit IgnoreInstance(const CmpiInstance& inst);
    IgnoreInstance(const IgnoreInstance& other);
    IgnoreInstance& operator=(const IgnoreInstance& other);
    ~IgnoreInstance();

    std::string m_className;
    std::string m_matchProp;
    std::string m_matchValue;
};

// One configuration store.
class TARVIKSMASH_API SmashConfigImpl {
  public:
    // Runs one readConfig. An exception other than CmpiStatus leaves no store.
    SmashConfigImpl(const CmpiBroker& broker, const CmpiContext& ctx);
    SmashConfigImpl(const SmashConfigImpl&) = delete;
    SmashConfigImpl& operator=(const SmashConfigImpl&) = delete;

    // Replaces the whole state with what the CIMOM serves now. Never throws a CmpiStatus: a
    // failure is logged and the read goes on with the next class; where "Tarvik_Config" gives
    // nothing, the defaults "root/cimv2", "root/interop" and "root/cimv2" fill in. Waits up to
    // twice 5 seconds while "Tarvik_Config" enumerates empty. Other exceptions pass through.
    void readConfig(const CmpiBroker& broker, const CmpiContext& ctx);

    std::string getInteropNs() const;
    std::string getSmashNs() const;
    std::string getSmashStageNs() const;
    // The namespace of the first aggregate namespace with exactly this name, or "".
    std::string getAggregateNamespace(const std::string& name) const;
    // All aggregate namespaces, in enumeration order.
    std::vector<AggregateNamespace> getAggregateNamespaces() const;
    // The rules for exactly this class name, in order; every rule for "".
    std::vector<IgnoreInstance> getIgnoreInstances(const std::string& className) const;
    // Replaces the contents of namespaces with the namespace of every aggregate record, in
    // order; name is not consulted.
    void getAggregatedNamespaceList(const std::string& name,
                                    std::vector<std::string>& namespaces) const;

  private:
    // Fills the empty namespace members with the defaults; runs under readConfig's lock.
    void defaultNameSpaces();

    std::string m_interopNs;
    std::string m_smashNs;
    std::string m_smashStageNs;
    std::vector<AggregateNamespace> m_aggregateNamespaces;
    std::vector<IgnoreInstance> m_ignoreInstances;
    mutable Tarvik::Mutex m_mutex;
};

// The process-wide store: null until its first construction has completed, then never changed.
extern TARVIKSMASH_API SmashConfigImpl* g_smconfig;
// Guards the creation of the process-wide store.
extern TARVIKSMASH_API Tarvik::Mutex g_guard;

// Each function below first makes sure the process-wide store exists (the first call
// constructs it with this broker and context, reading the CIMOM under g_guard), then forwards
// to the store's member of the same meaning without holding g_guard. Once the store exists,
// the functions other than singletonInit find it without taking g_guard. Whatever the
// construction or the member throws passes to the caller; a failed construction leaves no
// store, and the next call tries again.

TARVIKSMASH_API void singletonInit(const CmpiBroker& broker, const CmpiContext& ctx);
TARVIKSMASH_API std::string getSmashNs(const CmpiBroker& broker, const CmpiContext& ctx);
TARVIKSMASH_API std::string getInteropNamespace(const CmpiBroker& broker, const CmpiContext& ctx);
TARVIKSMASH_API std::string getSmashStageNs(const CmpiBroker& broker, const CmpiContext& ctx);
// The aggregate namespace named "hal", or "".
TARVIKSMASH_API std::string getHalNs(const CmpiBroker& broker, const CmpiContext& ctx);
// The aggregate namespace named "ipmi", or "".
TARVIKSMASH_API std::string getIpmiNs(const CmpiBroker& broker, const CmpiContext& ctx);
TARVIKSMASH_API std::string getAggregateNamespace(const CmpiBroker& broker, const CmpiContext& ctx,
                                                  const std::string& name);
TARVIKSMASH_API std::vector<AggregateNamespace> getAggregateNamespaces(const CmpiBroker& broker,
                                                                       const CmpiContext& ctx);
TARVIKSMASH_API std::vector<IgnoreInstance> getIgnoreInstances(const CmpiBroker& broker,
                                                               const CmpiContext& ctx,
                                                               const std::string& className);
TARVIKSMASH_API void getAggregatedNamespaceList(const CmpiBroker& broker, const CmpiContext& ctx,
                                                const std::string& name,
                                                std::vector<std::string>& namespaces);
// Re-reads the configuration with this broker and context. The first call in a process reads
// twice: once to construct the store, once more for the re-read.
TARVIKSMASH_API void readConfig(const CmpiBroker& broker, const CmpiContext& ctx);

}  // namespace TarvikSmashConfig

#endif
