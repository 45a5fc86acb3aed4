// Controls of the stand-in base library for tests: the identity values it returns, and a
// count of the calls it received. Not part of the real base library.
#ifndef TARVIK_TARVIKSTANDIN_H
#define TARVIK_TARVIKSTANDIN_H

#include <string>

class CmpiBroker;
class CmpiContext;

namespace TarvikStandIn {

// What the identity functions were last asked with, and how often.
struct Calls {
    unsigned className = 0;
    unsigned nameMutableBroker = 0;  // getComputerSystemName(const CmpiContext&, CmpiBroker*)
    unsigned nameConstBroker = 0;    // getComputerSystemName(const CmpiContext&, const CmpiBroker*)
    unsigned makeInstanceID = 0;
    const CmpiContext* lastContext = nullptr;
    const CmpiBroker* lastBroker = nullptr;
    std::string lastInstanceIDArgument;
};

void setComputerSystemClassName(const std::string& name);  // default "Tarvik_ComputerSystem"
void setComputerSystemName(const std::string& name);       // default "tarvik-host"
// makeInstanceID(id) returns prefix + id; the default prefix is "Tarvik:".
void setInstanceIDPrefix(const std::string& prefix);
Calls calls();
// Restores the defaults, clears the counts and turns simulation off.
void reset();

}  // namespace TarvikStandIn

#endif
