// The test kit as the library's tests name it (Kit::Cimom, Kit::Op, ...): the in-memory CIMOM
// behind the provider host's C broker, in the published binding's types, with the system-call
// capture and the fresh-process helper.
#ifndef TARVIKSMASH_TESTS_KIT_H
#define TARVIKSMASH_TESTS_KIT_H

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace Kit = TarvikTestKit;

namespace TestSupport {
// The calls into the CIMOM whose failures reach the caller as the CIMOM answers them (the
// others fail in the binding or the broker itself).
inline bool isUpcall(Kit::Op op) {
    return op == Kit::Op::EnumInstances || op == Kit::Op::EnumInstanceNames ||
           op == Kit::Op::GetInstance || op == Kit::Op::InvokeMethod;
}
}  // namespace TestSupport

#endif
