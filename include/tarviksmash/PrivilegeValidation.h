// The administrative-privilege check of the Tarvik provider family.
//
// Thread safety: no shared state and no lock; call it from any number of threads.
//
// The check asks through the C broker's function table (invokeMethod of broker->getEnc()->bft,
// on the C context and object path that the binding's objects wrap, with arguments made by the
// same broker): the published binding's own CmpiBroker::invokeMethod is a stub that always
// throws CMPI_RC_ERR_NOT_SUPPORTED, so the check works with the binding as published, unpatched.
// A non-OK status of that call counts as a failed call, logged with its rc and message.
//
// Logging (syslog, the host's facility): an error when the context names no user, an error
// when asking the authorization service fails, and an info line for every refusal after
// asking the service. User names and status texts are logged as arguments, never as formats.
#ifndef TARVIKSMASH_PRIVILEGEVALIDATION_H
#define TARVIKSMASH_PRIVILEGEVALIDATION_H

#ifndef TARVIKSMASH_API
#define TARVIKSMASH_API __attribute__((visibility("default")))
#endif

class CmpiBroker;
class CmpiContext;

namespace Nuvik {

// Returns normally only when "CheckPermissions" of "Holvek_UserAuthorizationService" in
// "root/cimv2" answers 5 for the user named by the context entry "CMPIPrincipal". Otherwise
// throws CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED): "No privilege -- CMPIPrincipal not set in
// CmpiContext" when the entry is null or empty, "No administrative privilege" for any other
// level or a failed call (a null broker, and a result that is CIM NULL or not of type
// CMPI_uint16, count as a failed call: CMPI_char16 carries no level either, although its C type
// is the same). A failure to read the entry itself passes through unchanged. The last two
// arguments are not used and may be null.
TARVIKSMASH_API void ValidatePrivilege(const CmpiContext& ctx, CmpiBroker* broker,
                                       const char* unused1, const char* unused2);

}  // namespace Nuvik

#endif
