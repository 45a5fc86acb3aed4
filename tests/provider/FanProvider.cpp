/*
 * Builds the object paths of the fans' physical packages and counts the resets that an
 * administrator was granted. The namespace comes from libtarviksmash's configuration, the right to
 * reset from its privilege check. The counter is shared by the whole process and is atomic, so
 * concurrent resets are not lost.
 */
#include "FanProvider.h"

#include <atomic>
#include <string>

#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashDevice.h>

namespace FanProvider {

namespace {
std::atomic<unsigned> g_resets(0);
}  // namespace

std::vector<CmpiObjectPath> physicalPaths(const CmpiBroker& broker, const CmpiContext& ctx,
                                          const std::vector<Fan>& fans) {
    std::vector<CmpiObjectPath> paths;
    const std::string ns = TarvikSmash::getSmashNamespaceName(broker, ctx);
    for (const Fan& fan : fans) {
        std::string cls;
        // An entity without a class, such as 56 in the unit test, is skipped, so the result can be
        // shorter than fans.
        if (!TarvikSmash::ipmiEntityId2Physical(fan.entityId, cls) || cls.empty()) {
            continue;
        }
        paths.push_back(TarvikSmash::createPhysicalElementObjectPath(
            cls, TarvikSmash::createDeviceKey(fan.entityId, fan.instance), ns));
    }
    return paths;
}

unsigned resetFan(CmpiBroker& broker, const CmpiContext& ctx, const Fan& fan) {
    // Must stay first: a refusal throws, which keeps the counter unchanged.
    Nuvik::ValidatePrivilege(ctx, &broker, nullptr, nullptr);
    (void)fan;
    ++g_resets;
    return 0;
}

unsigned resetsDone() {
    return g_resets.load();
}

}  // namespace FanProvider
