// Stand-in CMPI C++ binding: the broker through which a provider reaches the CIMOM.
#ifndef CMPI_CMPIBROKER_H
#define CMPI_CMPIBROKER_H

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiObjectPath.h>

namespace CmpiStandIn {
class Backend;
}

class CmpiBroker {
  public:
    // The stand-in's broker forwards to a backend (the in-memory CIMOM of the test kit).
    explicit CmpiBroker(CmpiStandIn::Backend& backend);

    // Neither operation is const, as in the real binding.
    CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char** properties);
    CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op, const char* method,
                          const CmpiArgs& in, CmpiArgs& out);

  private:
    friend struct CmpiStandIn::Access;
    CmpiStandIn::Backend* m_backend;
};

#endif
