// Stand-in CMPI C++ binding: the result of an enumeration, walked once.
#ifndef CMPI_CMPIENUMERATION_H
#define CMPI_CMPIENUMERATION_H

#include <memory>

#include <cmpi/CmpiData.h>

namespace CmpiStandIn {
struct EnumerationRep;
}

class CmpiEnumeration {
  public:
    // Neither is const, as in the real binding.
    CmpiBoolean hasNext();
    // Throws CmpiStatus(CMPI_RC_ERR_NOT_FOUND) past the last element.
    CmpiData getNext();

  private:
    friend struct CmpiStandIn::Access;
    // Only the CIMOM makes one, as in the published binding.
    CmpiEnumeration() = default;
    std::shared_ptr<CmpiStandIn::EnumerationRep> m_rep;
};

#endif
