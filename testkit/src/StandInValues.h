// Plain values and the stand-in's, for the host's parts built on the stand-in (HostModel.cpp,
// HostedCimom.cpp). Only for sources that include Cimom.h.
#ifndef TARVIKSMASH_TESTKIT_STANDINVALUES_H
#define TARVIKSMASH_TESTKIT_STANDINVALUES_H

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/ProviderHost.h>

namespace TarvikTestKit {
namespace HostModel {

// A value as the CIMOM hands it out: a text is a string, the stand-in's untyped NULL not found.
Value valueOfData(const CmpiData& data);
// The value in the stand-in's terms; throws a Status for a type the CIMOM does not store.
CmpiData dataOfValue(const Value& value);
unsigned codeOfType(Type type);
Path pathOfObjectPath(const CmpiObjectPath& op);

}  // namespace HostModel
}  // namespace TarvikTestKit

#endif
