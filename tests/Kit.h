// The test kit as the library's tests name it (Kit::Cimom, Kit::Op, ...): on the stand-in
// binding the in-memory CIMOM of Cimom.h; built with TARVIKSMASH_TEST_ON_BINDING, the same
// CIMOM behind the provider host's C broker, in the published binding's types (BindingCimom.h).
// The same test source compiles on both.
#ifndef TARVIKSMASH_TESTS_KIT_H
#define TARVIKSMASH_TESTS_KIT_H

#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/SystemCapture.h>

#ifdef TARVIKSMASH_TEST_ON_BINDING

#include <tarviksmash-testkit/BindingCimom.h>

namespace TarvikTestKit {
namespace Binding {
using TarvikTestKit::expectInFreshProcess;
using TarvikTestKit::runScenarioAndExit;
}  // namespace Binding
}  // namespace TarvikTestKit

namespace Kit = TarvikTestKit::Binding;

namespace TestSupport {
// The binding converts values itself, so no conversion reaches the CIMOM: Op::Convert is never
// logged and a fault on it never fires.
constexpr bool kConversionsReachCimom = false;
// No C++ exception crosses a C broker: any other than a CmpiStatus, thrown by a fault or a
// method handler, reaches the caller as CMPI_RC_ERR_FAILED with its what() text.
constexpr bool kExceptionsCrossBroker = false;
// A failed up-call whose status had no text reaches the caller with an empty text, as sfcb
// hands it on; the library logs it as it stands.
constexpr const char* kUpcallTextOfNone = "";
}  // namespace TestSupport

#else

#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiStandIn.h>
#include <tarviksmash-testkit/Cimom.h>

namespace TarvikTestKit {
// CIM NULL of a type, as the CIMOM holds it; carried is what its value field holds, which a
// reader that ignores the NULL state would see.
inline CmpiData nullOf(Type type, unsigned long long carried = 0) {
    CmpiStandIn::DataRep r;
    r.type = type;
    r.null = true;
    r.uint = carried;
    return CmpiStandIn::Access::make(r);
}
// The type of a value.
inline Type typeOf(const CmpiData& data) {
    return CmpiStandIn::Access::rep(data).type;
}
// Embedded-instance data, as a CIMOM hands one out.
inline CmpiData instanceData(const CmpiInstance& inst) {
    return CmpiStandIn::Access::data(inst);
}
inline const char* opName(Op op) {
    return CmpiStandIn::opName(op);
}
}  // namespace TarvikTestKit

namespace Kit = TarvikTestKit;

namespace TestSupport {
constexpr bool kConversionsReachCimom = true;
constexpr bool kExceptionsCrossBroker = true;
// The stand-in passes a status on as it was thrown: one without a text logs the placeholder.
constexpr const char* kUpcallTextOfNone = "(no message)";
}  // namespace TestSupport

#endif

namespace TestSupport {
// The calls into the CIMOM whose failures reach the caller as the CIMOM answers them (the
// others fail in the binding or the broker itself).
inline bool isUpcall(Kit::Op op) {
    return op == Kit::Op::EnumInstances || op == Kit::Op::EnumInstanceNames ||
           op == Kit::Op::GetInstance || op == Kit::Op::InvokeMethod;
}
}  // namespace TestSupport

#endif
