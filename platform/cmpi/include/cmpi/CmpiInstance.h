// Stand-in CMPI C++ binding: an instance with its properties.
#ifndef CMPI_CMPIINSTANCE_H
#define CMPI_CMPIINSTANCE_H

#include <memory>

#include <cmpi/CmpiData.h>
#include <cmpi/CmpiObjectPath.h>

namespace CmpiStandIn {
struct InstanceRep;
}

class CmpiInstance {
  public:
    // Not explicit, as in the published binding.
    CmpiInstance(const CmpiObjectPath& op);

    // A missing property is not an error: it yields not-found data.
    CmpiData getProperty(const char* name) const;
    // The property at index (from 0) and its name; not-found data past the last one. Not
    // const, as in the published binding.
    CmpiData getProperty(const int index, CmpiString* name = nullptr);
    // A text (CmpiData("x")) is stored as a string.
    void setProperty(const char* name, const CmpiData data);
    // Not const, as in the published binding.
    unsigned int getPropertyCount();
    CmpiObjectPath getObjectPath() const;

  private:
    friend struct CmpiStandIn::Access;
    friend class CmpiData;
    std::shared_ptr<CmpiStandIn::InstanceRep> m_rep;
};

#endif
