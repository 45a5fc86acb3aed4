// The real-CIMOM suite's authorization service: CheckPermissions(User) answers the level that
// the suite's users file gives the user (5 for its administrator), 0 for a user it does not
// know. Serves the method only; the class has no instances.
#include <strings.h>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiMethodMI.h>
#include <cmpi/CmpiResult.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>

#include "TestUsers.h"

class HolvekAuthorizationProvider : public CmpiMethodMI {
  public:
    HolvekAuthorizationProvider(const CmpiBroker& broker, const CmpiContext& ctx)
        : CmpiBaseMI(broker, ctx), CmpiMethodMI(broker, ctx) {}

    CmpiStatus invokeMethod(const CmpiContext&, CmpiResult& result, const CmpiObjectPath&,
                            const char* method, const CmpiArgs& in, CmpiArgs&) override {
        if (strcasecmp(method, "CheckPermissions") != 0) {
            return CmpiStatus(CMPI_RC_ERR_METHOD_NOT_FOUND);
        }
        CmpiData user = in.getArg("User");
        if (user.isNullValue()) {
            return CmpiStatus(CMPI_RC_ERR_INVALID_PARAMETER, "User is not set");
        }
        CmpiString name = user;
        char password[256];
        int level = 0;
        if (!name.charPtr() || !tarvikTestUserLookup(TARVIK_TEST_USERS, name.charPtr(), password,
                                                     sizeof password, &level)) {
            level = 0;
        }
        result.returnData(CmpiData(static_cast<CMPIUint16>(level)));
        result.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }
};

CMProviderBase(TarvikTestAuthorization);
CMMethodMIFactory(HolvekAuthorizationProvider, TarvikTestAuthorization);
