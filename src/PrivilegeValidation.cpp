// The administrative-privilege check: asks the authorization service for the calling user's
// permission level and refuses everything but the administrative level.
#include <tarviksmash/PrivilegeValidation.h>

#include <syslog.h>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <cmpi/cmpidt.h>

#include "CmpiValues.h"

namespace Nuvik {

namespace {

// ---- The authorization service
const char* const entryPrincipal = "CMPIPrincipal";
const char* const serviceNS = "root/cimv2";
const char* const serviceClass = "Holvek_UserAuthorizationService";
const char* const serviceKey = "Name";
const char* const serviceKeyValue = "Holvek:UserAuthorizationService";
const char* const serviceMethod = "CheckPermissions";
const char* const argUser = "User";

// ---- Permission levels
const CMPIUint16 adminLevel = 5;
const CMPIUint16 levelAfterFailure = 3;  // what the log reports when asking the service failed

// ---- Messages (the function name fills the first placeholder of each)
const char* const funcName = "ValidatePrivilege";
const char* const fmtNoPrincipal = "%s: failed. CMPIPrincipal not set in CmpiContext";
const char* const fmtCaught =
    "%s: failed, permission will be denied due to caught exception rc=%d msg='%s'";
const char* const fmtNotAdmin =
    "%s: failed, user '%s' does not have administrative privilege. userPermission=%d";
const char* const noBroker = "no broker";

// ---- Refusals
const char* const refuseNoPrincipal = "No privilege -- CMPIPrincipal not set in CmpiContext";
const char* const refuseNotAdmin = "No administrative privilege";

}  // namespace

// The last two arguments are part of the published signature and are not consulted.
void ValidatePrivilege(const CmpiContext& ctx, CmpiBroker* broker, const char* /*unused1*/,
                       const char* /*unused2*/) {
    // Outside every handler: a failed read or conversion of the entry reaches the caller as is.
    CmpiString principal = ctx.getEntry(entryPrincipal);
    const char* user = principal.charPtr();
    if (user == nullptr || *user == '\0') {
        syslog(LOG_ERR, fmtNoPrincipal, funcName);
        throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, refuseNoPrincipal);
    }

    CMPIUint16 level = levelAfterFailure;
    try {
        // A null broker cannot ask anyone: it is refused like any other failed call.
        if (broker == nullptr) {
            throw CmpiStatus(CMPI_RC_ERR_FAILED, noBroker);
        }
        CmpiObjectPath path(serviceNS, serviceClass);
        path.setKey(serviceKey, CmpiData(serviceKeyValue));
        CmpiArgs in;
        CmpiArgs out;
        in.setArg(argUser, CmpiData(principal));
        // A CIM NULL result carries no level; whatever its storage holds must not grant.
        level = TarvikSmashInternal::uint16Value(
            broker->invokeMethod(ctx, path, serviceMethod, in, out));
    } catch (CmpiStatus& st) {
        syslog(LOG_ERR, fmtCaught, funcName, static_cast<int>(st.rc()),
               TarvikSmashInternal::statusText(st));
        level = levelAfterFailure;
    }

    if (level == adminLevel) {
        return;
    }
    syslog(LOG_INFO, fmtNotAdmin, funcName, user, static_cast<int>(level));
    throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, refuseNotAdmin);
}

}  // namespace Nuvik
