// The project's own tests run scenarios in fresh processes with the test kit's helper
// (<tarviksmash-testkit/FreshProcess.h>), the stand-in base library restored to its defaults
// first.
#ifndef TARVIKSMASH_TESTS_FRESH_PROCESS_H
#define TARVIKSMASH_TESTS_FRESH_PROCESS_H

#include <functional>

#include <tarvik/TarvikStandIn.h>
#include <tarviksmash-testkit/FreshProcess.h>

namespace TestSupport {

[[noreturn]] inline void runInChild(const std::function<void()>& scenario) {
    TarvikTestKit::runScenarioAndExit([&scenario] {
        TarvikStandIn::reset();
        scenario();
    });
}

// Runs scenario in a child process of its own, in which no store exists and the node count has
// not been learned yet. A template, so that it is chosen over the test kit's function where a
// test uses both namespaces.
template <typename Scenario>
inline void expectInFreshProcess(const Scenario& scenario) {
    TarvikTestKit::expectInFreshProcess([&scenario] {
        TarvikStandIn::reset();
        scenario();
    });
}

}  // namespace TestSupport

#endif
