// A small provider of the family, as a provider team writes one on top of libtarviksmash: the
// instance names of the fans' physical packages and an administrative operation on a fan.
#ifndef FAN_PROVIDER_H
#define FAN_PROVIDER_H

#include <vector>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiObjectPath.h>

namespace FanProvider {

// A fan as the IPMI layer reports it: its entity id and instance.
struct Fan {
    int entityId;
    int instance;
};

// The object paths of the fans' physical packages in the SMASH namespace of the configuration,
// in the order given; a fan whose entity has no physical class is left out.
std::vector<CmpiObjectPath> physicalPaths(const CmpiBroker& broker, const CmpiContext& ctx,
                                          const std::vector<Fan>& fans);

// Resets the fan's controller for an administrator and returns 0; anyone else gets the
// CmpiStatus of the privilege check (CMPI_RC_ERR_ACCESS_DENIED) and nothing is reset.
unsigned resetFan(CmpiBroker& broker, const CmpiContext& ctx, const Fan& fan);

// How many resets were done, for the tests.
unsigned resetsDone();

}  // namespace FanProvider

#endif
