// Stand-in base library: identity of the managed computer system and the simulation flag.
#ifndef TARVIK_TARVIK_H
#define TARVIK_TARVIK_H

#include <string>

class CmpiBroker;
class CmpiContext;

namespace Tarvik {

std::string getComputerSystemClassName();
std::string getComputerSystemName(const CmpiContext& ctx, CmpiBroker* broker);
std::string getComputerSystemName(const CmpiContext& ctx, const CmpiBroker* broker);
std::string makeInstanceID(const std::string& id);

}  // namespace Tarvik

// Non-zero while the provider family runs in simulation mode.
extern bool TarvikSimulation;

#endif
