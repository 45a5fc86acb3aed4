// Stand-in CMPI C++ binding: the status thrown by every failing operation.
#ifndef CMPI_CMPISTATUS_H
#define CMPI_CMPISTATUS_H

#include <string>

#include <cmpi/cmpidt.h>

class CmpiStatus {
  public:
    // Not explicit, as in the published binding: a CMPIrc converts to a status.
    CmpiStatus(CMPIrc rc);
    CmpiStatus(CMPIrc rc, const char* msg);

    CMPIrc rc() const;
    // Null when the status carries no message text. Not const, as in the real binding.
    const char* msg();

  private:
    CMPIrc m_rc;
    bool m_hasMsg;
    std::string m_msg;
};

#endif
