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
    // A null namespace or class is left unset (reads as a CIM NULL string).
    CmpiObjectPath(const char* ns, const char* cls);
    CmpiObjectPath(const CmpiString& ns, const char* cls);

    CmpiString getNameSpace() const;
    void setNameSpace(const char* ns);
    void setNameSpace(CmpiString ns);
    CmpiString getClassName() const;
    void setClassName(const char* cls);
    void setClassName(CmpiString cls);
    CmpiString getHostname() const;
    void setHostname(const char* host);
    void setHostname(CmpiString host);

    // Adds the key, or replaces the value of a key of that name in its place. A text
    // (CmpiData("x")) is stored as a string; a CIM NULL text as a CIM NULL string.
    void setKey(const char* name, const CmpiData data);
    unsigned int getKeyCount() const;
    // Throws CmpiStatus(CMPI_RC_ERR_NOT_FOUND), without a message, when there is no such key:
    // the CIMOM fails the read and the binding throws its status.
    CmpiData getKey(const char* name) const;
    // Throws CmpiStatus(CMPI_RC_ERR_NOT_FOUND), without a message, for an index out of range.
    CmpiData getKey(const int index, CmpiString* name = nullptr) const;

  private:
    friend struct CmpiStandIn::Access;
    friend class CmpiData;
    friend class CmpiInstance;
    std::shared_ptr<CmpiStandIn::PathRep> m_rep;
};

#endif
