// The example fan provider, as its author tests it on the published binding: loaded by the
// test kit's provider host, its requests answered from the in-memory CIMOM.
#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/ProviderHost.h>

using namespace TarvikTestKit;

namespace {

void configure(Cimom& cimom) {
    cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/smash"));
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       const char* user = CmpiString(in.getArg("User")).charPtr();
                       return CmpiData(CMPIUint16(user && std::string(user) == "admin" ? 5 : 2));
                   });
}

// The configuration lives for the process: each scenario gets one of its own.
TARVIK_TEST_IN_FRESH_PROCESS(FanProvider, ServesItsFansInTheConfiguredNamespace) {
    Cimom cimom;
    configure(cimom);
    ProviderHost host(cimom);
    LoadedProvider fans = host.load(PROVIDER_LIBRARY, "TarvikExampleFanProvider");

    Result r = fans.enumerateInstances("root/smash", "Tarvik_Fan");
    ASSERT_EQ(r.status.rc, 0) << r.status.message;
    ASSERT_EQ(r.instances.size(), 3u);
    EXPECT_EQ(r.instances[0].property("ElementName")->text, "Fan 1");
    EXPECT_EQ(r.instances[0].path.key("CreationClassName")->text, "Tarvik_Fan");
    EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
}

TARVIK_TEST_IN_FRESH_PROCESS(FanProvider, ResetIsForAdministrators) {
    Cimom cimom;
    configure(cimom);
    ProviderHost host(cimom);
    LoadedProvider fans = host.load(PROVIDER_LIBRARY, "TarvikExampleFanProvider");
    Path fan = fans.enumerateInstanceNames("root/smash", "Tarvik_Fan").paths.at(0);

    cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
    EXPECT_EQ(fans.invokeMethod(fan, "Reset", Named()).status.rc, 0);
    cimom.setEntry("CMPIPrincipal", CmpiData("guest"));
    EXPECT_EQ(fans.invokeMethod(fan, "Reset", Named()).status.rc, 2);  // access denied
    cimom.setEntry("CMPIPrincipal", CmpiData(CmpiString()));  // sfcb without authentication
    EXPECT_EQ(fans.invokeMethod(fan, "Reset", Named()).status.rc, 2);
}

}  // namespace
