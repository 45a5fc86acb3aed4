// Stand-in CMPI C++ binding: an object path (namespace, class, keys; no host name is set).
#ifndef CMPI_CMPIOBJECTPATH_H
#define CMPI_CMPIOBJECTPATH_H

#include <memory>

#include <cmpi/CmpiData.h>
#include <cmpi/CmpiString.h>

namespace CmpiStandIn {
struct PathRep;
}

class CmpiObjectPath {
  public:
    CmpiObjectPath(const char* ns, const char* cls);

    CmpiString getNameSpace() const;
    CmpiString getClassName() const;
    CmpiString getHostname() const;

    // Adds the key, or replaces the value of a key of that name in its place.
    void setKey(const char* name, const CmpiData data);
    unsigned int getKeyCount() const;
    // Not-found data when there is no such key.
    CmpiData getKey(const char* name) const;
    // Throws CmpiStatus(CMPI_RC_ERR_NOT_FOUND) for an index out of range.
    CmpiData getKey(int index, CmpiString* name) const;

  private:
    friend struct CmpiStandIn::Access;
    friend class CmpiData;
    friend class CmpiInstance;
    std::shared_ptr<CmpiStandIn::PathRep> m_rep;
};

#endif
