// The authorization service the privilege check asks, and the lines and refusals it gives, as
// tests expect them.
#ifndef TARVIKSMASH_TESTS_PRIVILEGE_MESSAGES_H
#define TARVIKSMASH_TESTS_PRIVILEGE_MESSAGES_H

#include <string>

namespace TestSupport {

// Tests compare these texts for exact equality with what the privilege check logs or throws, so
// any change in its wording must be made here too.
inline constexpr const char* kAuthNs = "root/cimv2";
inline constexpr const char* kAuthClass = "Holvek_UserAuthorizationService";
inline constexpr const char* kAuthMethod = "CheckPermissions";

inline constexpr const char* kNoPrincipalLog =
    "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext";
inline constexpr const char* kNoPrincipal = "No privilege -- CMPIPrincipal not set in CmpiContext";
inline constexpr const char* kNotAdmin = "No administrative privilege";

// level is the service's answer, such as 0 or 65535, but 3 when the call failed or gave no usable
// level.
inline std::string notAdminLog(const std::string& user, int level) {
    return "ValidatePrivilege: failed, user '" + user +
           "' does not have administrative privilege. userPermission=" + std::to_string(level);
}

// Expected before the notAdminLog line. msg appears literally, even "%s%n"; callers pass "(no
// message)" when the status had no text.
inline std::string caughtLog(int rc, const std::string& msg) {
    return "ValidatePrivilege: failed, permission will be denied due to caught exception rc=" +
           std::to_string(rc) + " msg='" + msg + "'";
}

}  // namespace TestSupport

#endif
