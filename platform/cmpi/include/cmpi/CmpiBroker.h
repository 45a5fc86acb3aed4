// Stand-in CMPI C++ binding: the broker through which a provider reaches the CIMOM.
#ifndef CMPI_CMPIBROKER_H
#define CMPI_CMPIBROKER_H

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>

namespace CmpiStandIn {
class Backend;
}

// None of the operations is const, as in the published binding. Those the published binding
// forwards to the CIMOM reach the backend; those it does not implement (execQuery, the
// association calls, setProperty, getProperty) throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED)
// without a message, as it does.
class CmpiBroker {
  public:
    // The stand-in's broker forwards to a backend (the in-memory CIMOM of the test kit).
    explicit CmpiBroker(CmpiStandIn::Backend& backend);

    // A thread that is to call the broker, other than the one of the request, is prepared
    // with the request's context and then attached; detached when it is done.
    CmpiContext prepareAttachThread(const CmpiContext& ctx);
    void attachThread(const CmpiContext& ctx);
    void detachThread(const CmpiContext& ctx);
    void deliverIndication(const CmpiContext& ctx, const char* ns, const CmpiInstance& ind);

    CmpiEnumeration enumInstanceNames(const CmpiContext& ctx, const CmpiObjectPath& op);
    CmpiInstance getInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                             const char** properties);
    CmpiObjectPath createInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const CmpiInstance& inst);
    void setInstance(const CmpiContext& ctx, const CmpiObjectPath& op, const CmpiInstance& inst,
                     const char** properties);
    void deleteInstance(const CmpiContext& ctx, const CmpiObjectPath& op);
    CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char** properties);
    CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op, const char* method,
                          const CmpiArgs& in, CmpiArgs& out);

    CmpiEnumeration execQuery(const CmpiContext& ctx, const CmpiObjectPath& op, const char* query,
                              const char* lang);
    CmpiEnumeration associators(const CmpiContext& ctx, const CmpiObjectPath& op,
                                const char* assocClass, const char* resultClass, const char* role,
                                const char* resultRole, const char** properties);
    CmpiEnumeration associatorNames(const CmpiContext& ctx, const CmpiObjectPath& op,
                                    const char* assocClass, const char* resultClass,
                                    const char* role, const char* resultRole);
    CmpiEnumeration references(const CmpiContext& ctx, const CmpiObjectPath& op,
                               const char* resultClass, const char* role, const char** properties);
    CmpiEnumeration referenceNames(const CmpiContext& ctx, const CmpiObjectPath& op,
                                   const char* resultClass, const char* role);
    void setProperty(const CmpiContext& ctx, const CmpiObjectPath& op, const char* name,
                     const CmpiData& data);
    CmpiData getProperty(const CmpiContext& ctx, const CmpiObjectPath& op, const char* name);

  private:
    friend struct CmpiStandIn::Access;
    CmpiStandIn::Backend* m_backend;
};

#endif
