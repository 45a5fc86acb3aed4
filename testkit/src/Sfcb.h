// What sfcb 1.3.11 answers, in one table, for the CIMOM core and the provider host: the status
// of a failed up-call (brokerUpc.c, internalProvider.c, providerDrv.c) and the context entries
// its provider driver puts into every context of a provider.
#ifndef TARVIKSMASH_TESTKIT_SFCB_H
#define TARVIKSMASH_TESTKIT_SFCB_H

#include <string>
#include <vector>

#include <tarviksmash-testkit/Values.h>

namespace TarvikTestKit {
namespace Sfcb {

enum class Answer {
    InvalidNamespace,   // an up-call for a namespace the CIMOM does not have
    ClassNotFound,      // for a class its namespace does not have
    NotFound,           // getInstance, modify or delete of an instance that is not there
    AlreadyExists,      // createInstance of one that is
    NoMethod,           // invokeMethod of a method no provider serves
    NoSuchEntry,        // a context entry that is not there
    ReturnedReference,  // CMReturnData with a reference: sfcb aborts the provider process
};

// The status sfcb answers (rc, and its text where it gives one).
Status status(Answer answer);
// The same, thrown.
[[noreturn]] void fail(Answer answer);

// The entries of every provider context, in sfcb's order: CMPIInvocationFlags (0 for the
// host's requests), CMPIPrincipal (without authentication a string whose text is NULL) and
// CMPISessionId (here the number of the CIMOM's context).
const std::vector<std::string>& contextEntries();
bool isContextEntry(const std::string& name);
// The value sfcb gives one of them, in the context numbered session.
Value contextEntry(const std::string& name, unsigned session);

// Keys, properties and arguments match whatever the case of their names, as sfcb compares
// them (strcasecmp); context entries do not (strcmp).
bool sameName(const std::string& a, const std::string& b);

}  // namespace Sfcb
}  // namespace TarvikTestKit

#endif
