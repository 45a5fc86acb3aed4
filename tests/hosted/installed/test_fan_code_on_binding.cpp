// A provider's own C++ code on the published binding, called directly from its test: the
// in-memory CIMOM behind the test kit's C broker, in the binding's types.
#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/Smash.h>

#include <syslog.h>

namespace Kit = TarvikTestKit;

// The configuration lives for the process: each scenario gets one of its own.
TARVIK_TEST_IN_FRESH_PROCESS(FanCode, PathsAreInTheConfiguredNamespace) {
    Kit::Cimom cimom;
    cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/fan"));
    EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), "root/fan");
    EXPECT_EQ(cimom.count(Kit::Op::EnumInstances, "Tarvik_Config"), 1u);
    EXPECT_TRUE(Kit::sleeps().empty());
}

// The installed library's waits and log lines reach the test's captures.
TARVIK_TEST_IN_FRESH_PROCESS(FanCode, WithoutAConfigurationTheDefaultComesAfterTwoWaits) {
    Kit::Cimom cimom;
    EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), "root/cimv2");
    EXPECT_EQ(cimom.count(Kit::Op::EnumInstances, "Tarvik_Config"), 3u);
    EXPECT_EQ(Kit::sleeps(), (std::vector<unsigned>{5, 5}));
}

TARVIK_TEST_IN_FRESH_PROCESS(FanCode, AFailedReadIsLoggedWithTheCimomsMessage) {
    Kit::Cimom cimom;
    cimom.fail(Kit::Match::on(Kit::Op::EnumInstances, "Tarvik_Config"), 1,
               CmpiStatus(CMPI_RC_ERR_FAILED, "repository offline"));
    EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), "root/cimv2");
    bool logged = false;
    for (const Kit::LogLine& line : Kit::logLines()) {
        logged = logged || (line.priority == LOG_WARNING &&
                            line.text.find("repository offline") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}
