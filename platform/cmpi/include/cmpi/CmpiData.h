// Stand-in CMPI C++ binding: a typed value (property, key, argument, context entry, element).
#ifndef CMPI_CMPIDATA_H
#define CMPI_CMPIDATA_H

#include <memory>

#include <cmpi/CmpiString.h>
#include <cmpi/cmpidt.h>

class CmpiInstance;
class CmpiObjectPath;

namespace CmpiStandIn {
struct DataRep;
struct Access;
}  // namespace CmpiStandIn

class CmpiData {
  public:
    // A CIM NULL without a type, as in the published binding: isNullValue() is true,
    // isNotFound() false, and every conversion throws.
    CmpiData();
    CmpiData(CMPISint8 v);
    CmpiData(CMPISint16 v);
    CmpiData(CMPISint32 v);
    CmpiData(CMPISint64 v);
    // Also CMPIBoolean (the same type): a uint8. CmpiBooleanData makes a boolean.
    CmpiData(CMPIUint8 v);
    CmpiData(CMPIUint16 v);
    CmpiData(CMPIUint32 v);
    CmpiData(CMPIUint64 v);
    CmpiData(CMPIReal32 v);
    CmpiData(CMPIReal64 v);
    // A text to hand over (CMPI's chars type). It is no string yet: converting it to
    // CmpiString or const char* throws CMPI_RC_ERR_TYPE_MISMATCH. A key, property, argument or
    // context entry set from it reads back as a string, as the CIMOM stores it as one.
    CmpiData(const char* s);
    CmpiData(const CmpiString& s);
    CmpiData(const CmpiObjectPath& op);

    int isNullValue() const;
    int isNotFound() const;

    // Each conversion checks the type only, and throws CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH),
    // without a message, when the value has another type or none (not found, untyped NULL).
    // A CIM NULL of the right type converts to what its storage holds (a CIM NULL string to a
    // CmpiString whose charPtr() is null): callers test isNullValue() first.
    operator CmpiString() const;
    operator const char*() const;
    operator CMPISint8() const;
    operator CMPISint16() const;
    operator CMPISint32() const;
    operator CMPISint64() const;
    // A uint8 or a boolean.
    operator unsigned char() const;
    // A uint16 or a char16.
    operator unsigned short() const;
    operator CMPIUint32() const;
    operator CMPIUint64() const;
    operator CMPIReal32() const;
    operator CMPIReal64() const;
    operator CmpiInstance() const;
    operator CmpiObjectPath() const;

  private:
    friend struct CmpiStandIn::Access;
    friend class CmpiBooleanData;
    friend class CmpiCharData;
    std::shared_ptr<const CmpiStandIn::DataRep> m_rep;
};

#endif
