// The fan provider's scenarios (FanProviderScenarios.h) on the published binding: its MI provider
// (tests/cmpi-provider, with the binding's CmpiImpl.cpp and libtarviksmash built on that binding)
// loaded by the test kit's provider host, each scenario in a fresh process.
#include <tarviksmash-testkit/ProviderHost.h>

#include "FanProviderScenarios.h"

namespace {

using FanScenarios::Action;
using FanScenarios::Outcome;
using TarvikTestKit::Result;

Outcome run(TarvikTestKit::Cimom& cimom, Action action) {
    TarvikTestKit::ProviderHost host(cimom);
    TarvikTestKit::LoadedProvider provider = host.load(FAN_PROVIDER, "TarvikFan");
    Result r;
    if (action == Action::Paths) {
        r = provider.enumerateInstanceNames("root/cimv2", "Tarvik_PhysicalPackage");
    } else {
        TarvikTestKit::Path fan;
        fan.ns = "root/cimv2";
        fan.cls = "Tarvik_Fan";
        fan.keys.emplace_back("DeviceID", TarvikTestKit::Value::ofString("29.1"));
        r = provider.invokeMethod(fan, "Reset", {});
    }
    Outcome out;
    out.rc = r.status.rc;
    out.hasMessage = r.status.hasMessage;
    out.message = r.status.message;
    for (const TarvikTestKit::Path& path : r.paths) {
        out.namespaces.push_back(path.ns);
        const TarvikTestKit::Value* tag = path.key("Tag");
        out.tags.push_back(tag ? tag->text : "(no Tag)");
    }
    if (action == Action::Reset && r.status.rc == 0) {
        // A reset done answers 0, as a uint32.
        EXPECT_EQ(r.data.size(), 1u);
        if (!r.data.empty()) {
            EXPECT_EQ(r.data[0].type, TarvikTestKit::CimType::uint32);
            EXPECT_EQ(r.data[0].uint, 0u);
        }
    }
    out.log = TarvikTestKit::logLines();
    return out;
}

TEST(FanProviderOnPublishedBinding, EveryScenario) {
    FanScenarios::expectEveryScenario(run);
}

}  // namespace
