// Stand-in CMPI C++ binding: a char16 value.
#ifndef CMPI_CMPICHARDATA_H
#define CMPI_CMPICHARDATA_H

#include <cmpi/CmpiData.h>

class CmpiCharData : public CmpiData {
  public:
    // Converts back with operator unsigned short (CMPIChar16).
    CmpiCharData(CMPIChar16 c);
};

#endif
