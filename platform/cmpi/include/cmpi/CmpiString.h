// Stand-in CMPI C++ binding: a string value that may be CIM NULL.
#ifndef CMPI_CMPISTRING_H
#define CMPI_CMPISTRING_H

#include <memory>
#include <string>

#include <cmpi/cmpidt.h>

// The binding's own names, as its headers define them.
#ifndef CmpiBoolean
#define CmpiBoolean CMPIBoolean
#define CmpiRc CMPIrc
#endif

namespace CmpiStandIn {
struct Access;
}

class CmpiString {
  public:
    // A CIM NULL string: charPtr() returns null.
    CmpiString();

    // The text, or null for a CIM NULL value.
    const char* charPtr() const;
    // Case-sensitive and case-insensitive comparisons. Two CIM NULL strings are equal; a CIM
    // NULL string equals no text (the published binding passes the null pointer to strcmp).
    CmpiBoolean equals(const char* s) const;
    CmpiBoolean equals(const CmpiString& s) const;
    CmpiBoolean equalsIgnoreCase(const char* s) const;
    CmpiBoolean equalsIgnoreCase(const CmpiString& s) const;

  private:
    // As in the published binding, a CmpiString is made by the CIMOM, never from a text by the
    // provider: CmpiData("text") is how a provider hands a text over.
    friend struct CmpiStandIn::Access;
    friend class CmpiData;
    friend class CmpiObjectPath;
    friend class CmpiInstance;
    // Copies the text; a null pointer gives a CIM NULL string.
    explicit CmpiString(const char* s);

    std::shared_ptr<const std::string> m_text;
};

#endif
