// TRANSITIONAL, until the alloc branch's test_fault_injection.cpp lands: the two constants of the
// removed second mode of Kit.h that today's source still names, with their values on the binding
// (the only mode left). Force-included into that program alone (tests/CMakeLists.txt); delete
// this file with that line at integration.
#ifndef TARVIKSMASH_TESTS_KIT_MODE_CONSTANTS_H
#define TARVIKSMASH_TESTS_KIT_MODE_CONSTANTS_H

namespace TestSupport {
// The binding converts values itself: no conversion reaches the CIMOM.
constexpr bool kConversionsReachCimom = false;
// A failed up-call whose status had no text reaches the caller with an empty text, as in sfcb.
constexpr const char* kUpcallTextOfNone = "";
}  // namespace TestSupport

#endif
