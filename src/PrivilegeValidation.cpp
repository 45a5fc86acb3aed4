// The administrative-privilege check: asks the authorization service for the calling user's
// permission level and refuses everything but the administrative level.
#include <tarviksmash/PrivilegeValidation.h>

#include <syslog.h>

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

// The published binding's CmpiBroker::invokeMethod is a stub that always throws
// CMPI_RC_ERR_NOT_SUPPORTED, so the call goes through the C broker's function table, on the C
// objects the binding's context and path wrap; the arguments are made by the same broker. A
// failed C call becomes the CmpiStatus the binding would have thrown.
void throwUnlessOk(const CMPIStatus& status) {
    if (status.rc != CMPI_RC_OK) {
        throw CmpiStatus(status);
    }
}

// A function of the broker that returned nothing without saying why.
template <typename T>
T* made(T* object, const CMPIStatus& status) {
    throwUnlessOk(status);
    if (object == nullptr) {
        throw CmpiStatus(CMPI_RC_ERR_FAILED);
    }
    return object;
}

CMPIUint16 askService(const CmpiContext& ctx, CmpiBroker& broker, const CmpiObjectPath& path,
                      const CmpiString& principal) {
    CMPIBroker* mb = broker.getEnc();
    if (mb == nullptr || mb->bft == nullptr || mb->eft == nullptr) {
        throw CmpiStatus(CMPI_RC_ERR_FAILED, noBroker);
    }
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIArgs* in = made(mb->eft->newArgs(mb, &rc), rc);
    CMPIArgs* out = made(mb->eft->newArgs(mb, &rc), rc);
    CMPIValue user;
    user.string = made(mb->eft->newString(mb, principal.charPtr(), &rc), rc);
    throwUnlessOk(in->ft->addArg(in, argUser, &user, CMPI_string));

    CMPIData answer =
        mb->bft->invokeMethod(mb, ctx.getEnc(), path.getEnc(), serviceMethod, in, out, &rc);
    throwUnlessOk(rc);
    // Only a uint16 carries a level: CMPI_char16 has the same C type, and a CIM NULL (or a value
    // the broker marks as bad) whatever its storage holds. Each fails like the binding's
    // conversion of a value of another type.
    if (answer.type != CMPI_uint16 || (answer.state & (CMPI_nullValue | CMPI_badValue)) != 0) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    return answer.value.uint16;
}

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
        level = askService(ctx, *broker, path, principal);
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
