// Stand-in CMPI C++ binding: a boolean value.
#ifndef CMPI_CMPIBOOLEANDATA_H
#define CMPI_CMPIBOOLEANDATA_H

#include <cmpi/CmpiData.h>

class CmpiBooleanData : public CmpiData {
  public:
    // Converts back with operator unsigned char (CMPIBoolean).
    CmpiBooleanData(CMPIBoolean b);
};

extern CmpiBooleanData CmpiTrue;
extern CmpiBooleanData CmpiFalse;

#endif
