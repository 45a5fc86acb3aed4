// Stand-in CMPI C++ binding: method arguments.
#ifndef CMPI_CMPIARGS_H
#define CMPI_CMPIARGS_H

#include <memory>

#include <cmpi/CmpiData.h>

namespace CmpiStandIn {
struct ArgsRep;
}

class CmpiArgs {
  public:
    CmpiArgs();

    // A text (CmpiData("x")) is stored as a string.
    void setArg(const char* name, const CmpiData& data);
    unsigned int getArgCount() const;
    // Not-found data when there is no such argument.
    CmpiData getArg(const char* name) const;
    // The argument at index (from 0) and its name; not-found data past the last one.
    CmpiData getArg(const int index, CmpiString* name = nullptr) const;

  private:
    friend struct CmpiStandIn::Access;
    std::shared_ptr<CmpiStandIn::ArgsRep> m_rep;
};

#endif
