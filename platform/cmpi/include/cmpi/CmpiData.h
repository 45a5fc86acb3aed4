// Stand-in CMPI C++ binding: a typed value (property, key, argument, context entry, element).
#ifndef CMPI_CMPIDATA_H
#define CMPI_CMPIDATA_H

#include <memory>

#include <cmpi/cmpidt.h>
#include <cmpi/CmpiString.h>

class CmpiInstance;
class CmpiObjectPath;

namespace CmpiStandIn {
struct DataRep;
struct Access;
}  // namespace CmpiStandIn

class CmpiData {
  public:
    // A value that was not found (no type).
    CmpiData();
    CmpiData(CMPIUint16 v);
    CmpiData(CMPIUint32 v);
    CmpiData(CMPISint32 v);
    CmpiData(CMPIReal64 v);
    CmpiData(const char* s);
    CmpiData(const CmpiString& s);
    CmpiData(const CmpiInstance& inst);
    CmpiData(const CmpiObjectPath& op);

    int isNullValue() const;
    int isNotFound() const;

    // Each conversion throws CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH) when the value has
    // another type or was not found. A CIM NULL string converts to a null CmpiString.
    operator CmpiString() const;
    operator const char*() const;
    operator CMPIUint16() const;
    operator CmpiInstance() const;
    operator CmpiObjectPath() const;

  private:
    friend struct CmpiStandIn::Access;
    std::shared_ptr<const CmpiStandIn::DataRep> m_rep;
};

#endif
