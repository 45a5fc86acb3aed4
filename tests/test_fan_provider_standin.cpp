// The fan provider's scenarios (FanProviderScenarios.h) on the stand-in binding: its functions
// called with the test kit's broker and context, each scenario in a fresh process.

#include "FanProvider.h"
#include "FanProviderScenarios.h"

namespace {

using FanScenarios::Action;
using FanScenarios::Outcome;

std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "";
}

Outcome run(TarvikTestKit::Cimom& cimom, Action action) {
    Outcome out;
    try {
        if (action == Action::Paths) {
            for (const CmpiObjectPath& path :
                 FanProvider::physicalPaths(cimom.broker(), cimom.context(), {{29, 1}, {29, 2}})) {
                out.namespaces.push_back(text(path.getNameSpace()));
                out.tags.push_back(text(path.getKey("Tag")));
            }
        } else {
            FanProvider::resetFan(cimom.broker(), cimom.context(), FanProvider::Fan{29, 1});
        }
    } catch (CmpiStatus& st) {
        out.rc = st.rc();
        out.hasMessage = st.msg() != nullptr;
        out.message = st.msg() ? st.msg() : "";
    }
    out.log = TarvikTestKit::logLines();
    return out;
}

TEST(FanProviderOnStandIn, EveryScenario) {
    FanScenarios::expectEveryScenario(run);
}

}  // namespace
