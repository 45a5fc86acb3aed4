// The fan provider of tests/provider as a CIMOM loads it: an instance and method provider whose
// entry points come from the CMPI C++ binding's factory macros, compiled against that binding and
// an installed libtarviksmash. Enumerating names returns the fans' physical package paths; the
// method "Reset" runs the privilege check first.
#include <string>
#include <vector>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiInstanceMI.h>
#include <cmpi/CmpiMethodMI.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiResult.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <tarviksmash/SmashDevice.h>

#include "FanProvider.h"

namespace {

// What the IPMI layer would report; two fans.
std::vector<FanProvider::Fan> fans() {
    return {{29, 1}, {29, 2}};
}

}  // namespace

class TarvikFanProvider : public CmpiInstanceMI, public CmpiMethodMI {
  public:
    TarvikFanProvider(const CmpiBroker& broker, const CmpiContext& ctx)
        : CmpiBaseMI(broker, ctx), CmpiInstanceMI(broker, ctx), CmpiMethodMI(broker, ctx) {}

    CmpiStatus enumInstanceNames(const CmpiContext& ctx, CmpiResult& result,
                                 const CmpiObjectPath& /*cop*/) override {
        for (const CmpiObjectPath& path : FanProvider::physicalPaths(*broker, ctx, fans())) {
            result.returnData(path);
        }
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus invokeMethod(const CmpiContext& ctx, CmpiResult& result, const CmpiObjectPath& ref,
                            const char* method, const CmpiArgs& /*in*/,
                            CmpiArgs& /*out*/) override {
        if (method == nullptr || std::string(method) != "Reset") {
            return CmpiStatus(CMPI_RC_ERR_METHOD_NOT_FOUND);
        }
        // A key that is not a string throws the binding's CmpiStatus, which it returns.
        const CmpiString key = ref.getKey("DeviceID");
        int entity = 0;
        int instance = 0;
        if (key.charPtr() == nullptr ||
            !TarvikSmash::parseDeviceKey(key.charPtr(), entity, instance)) {
            return CmpiStatus(CMPI_RC_ERR_INVALID_PARAMETER);
        }
        result.returnData(CmpiData(static_cast<CMPIUint32>(
            FanProvider::resetFan(*broker, ctx, FanProvider::Fan{entity, instance}))));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }
};

CMProviderBase(TarvikFan);
CMInstanceMIFactory(TarvikFanProvider, TarvikFan);
CMMethodMIFactory(TarvikFanProvider, TarvikFan);
