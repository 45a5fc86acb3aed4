// Stand-in CMPI C++ binding: the invocation context of a request.
#ifndef CMPI_CMPICONTEXT_H
#define CMPI_CMPICONTEXT_H

#include <cmpi/CmpiData.h>

namespace CmpiStandIn {
class Backend;
}

class CmpiContext {
  public:
    // The stand-in's context answers from a backend (the in-memory CIMOM of the test kit).
    explicit CmpiContext(CmpiStandIn::Backend& backend);

    // Throws a CmpiStatus when the entry cannot be read: CMPI_RC_ERR_NO_SUCH_PROPERTY, without
    // a message, when the context has no such entry (the backend answers a value without a
    // type), as sfcb answers and the binding throws.
    CmpiData getEntry(const char* name) const;

  private:
    friend struct CmpiStandIn::Access;
    CmpiStandIn::Backend* m_backend;
};

#endif
