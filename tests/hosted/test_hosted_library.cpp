// libtarviksmash built on the published CMPI C++ binding, inside a provider (the real-CIMOM
// suite's probe, realcimom/providers/probe) hosted in process: the configuration read with its
// retries and defaults, aggregate namespaces and ignore rules, the IPMI node count, and the
// privilege check through the C broker, with the test kit's faults, holds and captures. The
// configuration and the node count live for the process, so each scenario runs in its own.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <syslog.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace {

using TarvikTestKit::Cimom;
using TarvikTestKit::expectInFreshProcess;
using TarvikTestKit::LoadedProvider;
using TarvikTestKit::Match;
using TarvikTestKit::Named;
using TarvikTestKit::Op;
using TarvikTestKit::Path;
using TarvikTestKit::ProviderHost;
using TarvikTestKit::Result;
using TarvikTestKit::Type;
using TarvikTestKit::Value;

const char* const kProbeNs = "root/cimv2";
const char* const kProbe = "Tarvik_LibraryProbe";

// The probe's one instance, as the library answers it now.
TarvikTestKit::InstanceValue probe(LoadedProvider& p) {
    // EXPECT_EQ and ADD_FAILURE record a failure and let the function go on, which a helper
    // returning a value needs, as the ASSERT_ macros work only in functions returning void. The
    // size test keeps r.instances[0] from being read out of an empty vector.
    Result r = p.enumerateInstances(kProbeNs, kProbe);
    EXPECT_EQ(r.status.rc, 0) << r.status.message;
    if (r.instances.size() != 1) {
        ADD_FAILURE() << "the probe answered " << r.instances.size() << " instances";
        return TarvikTestKit::InstanceValue();
    }
    return r.instances[0];
}

// A property the instance lacks becomes "(missing)", so a comparison fails with a readable
// mismatch where a null pointer would otherwise be dereferenced.
std::string text(const TarvikTestKit::InstanceValue& inst, const char* name) {
    const Value* v = inst.property(name);
    return v ? v->text : "(missing)";
}

// Names the probe's instance for the method calls, by its namespace, class and single key.
// Enumeration goes by namespace and class alone and does not need it.
Path probePath() {
    Path p;
    p.ns = kProbeNs;
    p.cls = kProbe;
    p.keys.emplace_back("Name", Value::ofString("probe"));
    return p;
}

// The text a method of the probe answers; a failed call or another answer fails the test.
std::string probeAnswer(LoadedProvider& p, const char* method, const Named& in) {
    const Result r = p.invokeMethod(probePath(), method, in);
    EXPECT_EQ(r.status.rc, 0) << r.status.message;
    // The answer is read from data[0], so any size but 1 returns early with a text that matches
    // none of the expected answers.
    if (r.data.size() != 1) {
        ADD_FAILURE() << method << " answered " << r.data.size() << " values";
        return "(no answer)";
    }
    return r.data[0].text;
}

// Needs both the priority and the whole text to be equal, so the expected lines must repeat the
// library's wording to the letter. Other lines in the log do not matter. The log is that of the
// current process, so the call belongs inside the scenario's lambda.
bool logged(int priority, const std::string& line) {
    for (const auto& l : TarvikTestKit::logLines()) {
        if (l.priority == priority && l.text == line) {
            return true;
        }
    }
    return false;
}

// Fills the CIMOM with one Tarvik_Config, two namespace entries and two ignore rules. The second
// entry and the second rule each carry a CIM NULL, to show how the library keeps a property
// without a value. Scenarios that need a defect call this first and then remove or break
// something, so the rest of the configuration stays valid.
void fullConfiguration(Cimom& cimom) {
    cimom.add("root/config", "Tarvik_Config")
        .set("Namespace", CmpiData("root/smash"))
        .set("InteropNamespace", CmpiData("root/smash-interop"))
        .set("StageNamespace", CmpiData("root/smash-stage"));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("hal"))
        .set("NameSpace", CmpiData("root/hal"))
        .set("Priority", CmpiData(CMPIUint16(2)));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("ipmi"))
        .set("NameSpace", CmpiData("root/ipmi"))
        .setNull("Priority");
    cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
        .set("ClassName", CmpiData("Tarvik_Fan"))
        .set("MatchProp", CmpiData("ElementName"))
        .set("MatchValue", CmpiData("Fan 2"));
    cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
        .set("ClassName", CmpiData("Tarvik_Processor"))
        .set("MatchProp", CmpiData("DeviceID"))
        .setNull("MatchValue");
}

TEST(LibraryOnThePublishedBinding, ReadsTheConfiguration) {
    expectInFreshProcess([] {
        // The CIMOM is declared before the host that refers to it, and the loaded provider comes
        // last. Destruction runs in reverse, so the provider goes first and the CIMOM outlives
        // both. The configuration has to be in place before the first probe, because what that
        // request reads stays for the process.
        Cimom cimom;
        fullConfiguration(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
        const auto inst = probe(p);
        EXPECT_EQ(text(inst, "SmashNs"), "root/smash");
        EXPECT_EQ(text(inst, "InteropNs"), "root/smash-interop");
        EXPECT_EQ(text(inst, "StageNs"), "root/smash-stage");
        EXPECT_EQ(text(inst, "HalNs"), "root/hal");
        EXPECT_EQ(text(inst, "IpmiNs"), "root/ipmi");
        // A CIM NULL priority is kept as 0; a CIM NULL string as "".
        EXPECT_EQ(text(inst, "AggregateNamespaces"), "hal=root/hal/2;ipmi=root/ipmi/0");
        EXPECT_EQ(text(inst, "AggregatedNamespaceList"), "root/hal;root/ipmi");
        EXPECT_EQ(text(inst, "IgnoreInstances"),
                  "Tarvik_Fan.ElementName=Fan 2;Tarvik_Processor.DeviceID=");
        // Of the two ignore rules only the one whose class is Tarvik_Fan is left here; the
        // Tarvik_Processor rule appears in the full list above.
        EXPECT_EQ(text(inst, "IgnoreFanInstances"), "Tarvik_Fan.ElementName=Fan 2");
        // The first enumeration already finds an instance, so no pause is taken.
        EXPECT_TRUE(TarvikTestKit::sleeps().empty());
        // Read once for the process; a second request reads nothing again.
        probe(p);
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_NameSpaceConfig"), 1u);
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_IgnoreInstanceConfig"), 1u);
    });
}

// "Tarvik_Config" enumerating empty: two pauses of 5 seconds, then the answer or the defaults.
TEST(LibraryOnThePublishedBinding, RetriesThenDefaults) {
    // emptyFor is how many enumerations of Tarvik_Config come back empty before the real instance
    // shows. The two names are what the probe must then report, and gaveUp tells whether the
    // library logs that it fell back to its defaults.
    struct Case {
        const char* what;
        unsigned emptyFor;
        const char* smashNs;
        const char* interopNs;
        bool gaveUp;
    };
    // With 2 empty answers the third try reads root/smash. With 3 the third try is empty too, and
    // the defaults root/cimv2 and root/interop apply although the instance was added.
    const Case cases[] = {
        {"answers at the third try", 2, "root/smash", "root/smash-interop", false},
        {"never answers", 3, "root/cimv2", "root/interop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            fullConfiguration(cimom);
            cimom.emptyFor("root/config", "Tarvik_Config", c.emptyFor);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
            const auto inst = probe(p);
            EXPECT_EQ(text(inst, "SmashNs"), c.smashNs);
            EXPECT_EQ(text(inst, "InteropNs"), c.interopNs);
            // The pauses lie between the tries, with none after the last: three tries make two
            // pauses, whether the third one succeeds or not. That is why both cases share these
            // expectations.
            EXPECT_EQ(TarvikTestKit::sleeps(), (std::vector<unsigned>{5, 5}));
            EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 3u);
            EXPECT_TRUE(logged(LOG_WARNING,
                               "interopServiceProvider did not enumerate "
                               "root/config:Tarvik_Config, waiting 5s"));
            // Comparing with gaveUp checks both directions: the error must be logged when the
            // defaults are taken, and must be absent when the third try answers.
            EXPECT_EQ(logged(LOG_ERR,
                             "interopServerProvider did not report after 3 tries, "
                             "using default"),
                      c.gaveUp);
        });
    }
}

// What sfcb answers an up-call for a configuration class or namespace it lacks, as the library
// meets it on the published binding.
TEST(LibraryOnThePublishedBinding, ConfigurationMissingInTheCimom) {
    // arrange damages a CIMOM that fullConfiguration has already filled, and warning is the
    // complete line expected in the log. The line ends with the message of the status that the
    // read met.
    struct Case {
        const char* what;
        std::function<void(Cimom&)> arrange;
        const char* warning;
    };
    const Case cases[] = {
        {"no namespace root/config", [](Cimom& c) { c.removeNamespace("root/config"); },
         "Unable to retrieve static configuration data from CIMOM, Invalid namespace"},
        {"no class Tarvik_Config", [](Cimom& c) { c.removeClass("root/config", "Tarvik_Config"); },
         "Unable to retrieve static configuration data from CIMOM, Class not found"},
        {"the read fails",
         [](Cimom& c) {
             // The fault sits on GetNext and not on EnumInstances, so the enumeration is opened
             // normally and the error comes up while its instances are fetched.
             c.fail(Match::on(Op::GetNext, "Tarvik_Config"), 1,
                    CmpiStatus(CMPI_RC_ERR_FAILED, "repository locked"));
         },
         "Unable to retrieve static configuration data from CIMOM, repository locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            fullConfiguration(cimom);
            c.arrange(cimom);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
            const auto inst = probe(p);
            // The configured values are root/smash, root/smash-stage and root/smash-interop, so
            // these defaults show that nothing of the configuration was taken. The stage namespace
            // falls back to root/cimv2 like the SMASH one, while interop has a default of its own.
            EXPECT_EQ(text(inst, "SmashNs"), "root/cimv2");
            EXPECT_EQ(text(inst, "StageNs"), "root/cimv2");
            EXPECT_EQ(text(inst, "InteropNs"), "root/interop");
            EXPECT_TRUE(logged(LOG_WARNING, c.warning)) << c.warning;
        });
    }
}

TEST(LibraryOnThePublishedBinding, IpmiNodeCount) {
    // arrange adds or removes the chassis that holds the count. A null warning means that no log
    // line is looked for.
    struct Case {
        const char* what;
        std::function<void(Cimom&)> arrange;
        int nodes;
        const char* warning;  // or null
    };
    // A CIM NULL count is handled as a failed read and not as a plain zero: the result is 0 nodes,
    // as with the missing class, and a warning is logged. The status behind it carries no text,
    // hence "(no message)".
    const Case cases[] = {
        {"two nodes",
         [](Cimom& c) {
             c.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(2)));
         },
         2, nullptr},
        {"a CIM NULL count",
         [](Cimom& c) { c.add("root/cimv2", "Tarvik_Chassis").setNull("IpmiNodeCount"); }, 0,
         "Failed to get IPMI node count from Tarvik_Chassis: (no message)"},
        {"no chassis class", [](Cimom& c) { c.removeClass("root/cimv2", "Tarvik_Chassis"); }, 0,
         "Failed to get IPMI node count from Tarvik_Chassis: Class not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            fullConfiguration(cimom);
            c.arrange(cimom);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
            const auto inst = probe(p);
            // ASSERT_NE leaves the lambda when the property is missing, before the next line
            // dereferences it.
            ASSERT_NE(inst.property("IpmiNodes"), nullptr);
            EXPECT_EQ(inst.property("IpmiNodes")->sint, c.nodes);
            // False is expected in every case, the one with two nodes included, so this property
            // does not follow from the node count.
            EXPECT_FALSE(inst.property("IpmiAvailable")->boolean);
            if (c.warning) {
                EXPECT_TRUE(logged(LOG_WARNING, c.warning)) << c.warning;
            }
        });
    }
}

// The privilege check in the build for providers asks the authorization service through the
// C broker's invokeMethod; only the answer 5 (a uint16) grants.
TEST(LibraryOnThePublishedBinding, PrivilegeCheck) {
    struct Case {
        const char* what;
        CmpiData principal;
        std::function<CmpiData()> answer;  // null: the up-call fails
        int rc;
        const char* logLine;
        int priority;
    };
    const std::vector<Case> cases = {
        {"an administrator", CmpiData("root"), [] { return CmpiData(CMPIUint16(5)); }, 0, nullptr,
         0},
        {"an operator", CmpiData("oper"), [] { return CmpiData(CMPIUint16(4)); }, 2,
         "ValidatePrivilege: failed, user 'oper' does not have administrative privilege. "
         "userPermission=4",
         LOG_INFO},
        {"5 as a uint32", CmpiData("root"), [] { return CmpiData(CMPIUint32(5)); }, 2,
         "ValidatePrivilege: failed, permission will be denied due to caught exception rc=13 "
         "msg='(no message)'",
         LOG_ERR},
        {"a CIM NULL answer", CmpiData("root"), [] { return TarvikTestKit::nullOf(Type::Uint16); },
         2,
         "ValidatePrivilege: failed, permission will be denied due to caught exception rc=13 "
         "msg='(no message)'",
         LOG_ERR},
        {"the service fails", CmpiData("root"), nullptr, 2,
         "ValidatePrivilege: failed, permission will be denied due to caught exception rc=1 "
         "msg='service down'",
         LOG_ERR},
        {"no principal text", CmpiData(CmpiString()), [] { return CmpiData(CMPIUint16(5)); }, 2,
         "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext", LOG_ERR},
        {"a format in the user name", CmpiData("%s%n%x"), [] { return CmpiData(CMPIUint16(1)); }, 2,
         "ValidatePrivilege: failed, user '%s%n%x' does not have administrative privilege. "
         "userPermission=1",
         LOG_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            fullConfiguration(cimom);
            std::vector<std::string> users;
            cimom.onMethod(
                "root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                [&c, &users](const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs&) -> CmpiData {
                    EXPECT_STREQ(CmpiString(op.getKey("Name")).charPtr(),
                                 "Holvek:UserAuthorizationService");
                    const char* user = CmpiString(in.getArg("User")).charPtr();
                    users.push_back(user ? user : "(null)");
                    if (!c.answer) {
                        throw CmpiStatus(CMPI_RC_ERR_FAILED, "service down");
                    }
                    return c.answer();
                });
            cimom.setEntry("CMPIPrincipal", c.principal);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
            Result r = p.invokeMethod(probePath(), "CheckPrivilege", Named());
            EXPECT_EQ(r.status.rc, c.rc) << r.status.message;
            if (c.rc == 0) {
                ASSERT_EQ(r.data.size(), 1u);
                EXPECT_EQ(r.data[0].text, "granted");
            }
            if (c.logLine) {
                EXPECT_TRUE(logged(c.priority, c.logLine)) << c.logLine;
            }
            // Without a principal the service is not asked.
            const bool asked = std::string(c.what) != "no principal text";
            EXPECT_EQ(cimom.count(Op::InvokeMethod, "Holvek_UserAuthorizationService"),
                      asked ? 1u : 0u);
            EXPECT_EQ(users.size(), asked ? 1u : 0u);
        });
    }
}

// Threads that ask for the configuration while the first read is held inside the CIMOM wait
// for it; the CIMOM is read once.
TEST(LibraryOnThePublishedBinding, ThreadsWaitForTheFirstRead) {
    expectInFreshProcess([] {
        Cimom cimom;
        fullConfiguration(cimom);
        // The hold has to be in place before any thread starts, otherwise the first read could
        // finish before the others ask.
        auto held = cimom.hold(Match::on(Op::EnumInstances, "Tarvik_Config"));
        ProviderHost host(cimom);
        LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
        // The vector gets its full size before the threads start and each thread writes only its
        // own element, so no lock is needed and no element moves. The index t is captured by value
        // because the loop goes on changing it.
        std::vector<std::string> seen(6);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&p, &seen, t] {
                Result r = p.enumerateInstances(kProbeNs, kProbe);
                // An empty result is turned into a text here, so a thread never reads a missing
                // first instance and the comparison after the joins shows which thread got
                // nothing.
                seen[t] = r.instances.empty() ? "(none)" : text(r.instances[0], "SmashNs");
            });
        }
        // waitArrived returns once a thread has reached the held enumeration, so the release
        // cannot come too early. The release must come before the joins, as the held read, and the
        // threads waiting for it, would otherwise never end.
        held->waitArrived();
        held->release();
        for (auto& t : threads) {
            t.join();
        }
        // All six threads must see the configured namespace, not a default or a half-read value.
        // The count of 1 below shows that the waiting threads used the first thread's result.
        EXPECT_EQ(seen, std::vector<std::string>(6, "root/smash"));
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
    });
}

// The raw answers of the host's broker, as the published binding hands them to a provider.
TEST(LibraryOnThePublishedBinding, UpcallAnswersAsSfcb) {
    expectInFreshProcess([] {
        struct Case {
            const char* ns;
            const char* cls;
            const char* answer;
        };
        // count=2 stands for the two namespace entries that fullConfiguration adds. A missing
        // namespace and a missing class give different codes, 3 and 5, and the second row asks for
        // a class that does exist elsewhere, so its error comes from the namespace alone.
        const Case cases[] = {
            {"root/config", "Tarvik_NameSpaceConfig", "rc=0 count=2"},
            {"root/nowhere", "Tarvik_Config", "rc=3 msg=Invalid namespace"},
            {"root/config", "Tarvik_Nothing", "rc=5 msg=Class not found"},
        };
        Cimom cimom;
        fullConfiguration(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
        // The cases only read from the CIMOM and each names its own target, so they can share one
        // process and one loaded probe.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            EXPECT_EQ(probeAnswer(p, "Upcall",
                                  {{"Namespace", Value::ofString(c.ns)},
                                   {"ClassName", Value::ofString(c.cls)}}),
                      c.answer);
        }
    });
}

// A getInstance up-call and the request's context, as sfcb answers the same calls of the probe
// (realcimom/checks.sh, check_upcall_answers).
TEST(LibraryOnThePublishedBinding, GetInstanceUpcallAndContextAnswerAsSfcb) {
    expectInFreshProcess([] {
        Cimom cimom;
        // Added here and not through fullConfiguration, whose entries have no InstanceID, the key
        // by which the cases below look the instance up.
        cimom.add("root/config", "Tarvik_NameSpaceConfig")
            .set("InstanceID", CmpiData("hal"))
            .set("Name", CmpiData("hal"))
            .set("NameSpace", CmpiData("root/hal"))
            .set("Priority", CmpiData(CMPIUint16(1)));
        ProviderHost host(cimom);
        LoadedProvider p = host.load(PROBE_PROVIDER, "TarvikLibraryProbe");
        // Key and property names are matched without regard to case: "instanceid" finds the
        // instance, and "priority" selects Priority. A property list limits the answer but
        // InstanceID comes back even when it is not listed. An unknown key value gives rc 6, not
        // found, with an empty message.
        const struct {
            const char* what;
            const char* keyName;
            const char* keyValue;
            const char* properties;  // null: no list
            const char* answer;
        } cases[] = {
            {"every property", "InstanceID", "hal", nullptr,
             "rc=0 InstanceID;Name;NameSpace;Priority"},
            {"a key name in other case", "instanceid", "hal", nullptr,
             "rc=0 InstanceID;Name;NameSpace;Priority"},
            {"a property list keeps the key", "InstanceID", "hal", "priority",
             "rc=0 InstanceID;Priority"},
            {"no such instance", "InstanceID", "nosuch", nullptr, "rc=6 msg="},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Named in = {{"Namespace", Value::ofString("root/config")},
                        {"ClassName", Value::ofString("Tarvik_NameSpaceConfig")},
                        {"KeyName", Value::ofString(c.keyName)},
                        {"KeyValue", Value::ofString(c.keyValue)}};
            // Without a list the argument is left out altogether and not sent as an empty string,
            // so "every property" tests a call that has no list.
            if (c.properties) {
                in.emplace_back("Properties", Value::ofString(c.properties));
            }
            EXPECT_EQ(probeAnswer(p, "GetInstance", in), c.answer);
        }
        // No entry is set in this scenario, so these three names and types are what the context
        // holds by default.
        EXPECT_EQ(probeAnswer(p, "ContextEntries", Named()),
                  "CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPISessionId:uint32");
    });
}

// The probe is not unloadable: its MI objects stay with the broker of the host that loaded it,
// so only that host may load it again (sfcb has one broker in a process).
TEST(LibraryOnThePublishedBinding, AProviderThatStayedLoadedIsRefusedToAnotherHost) {
    expectInFreshProcess([] {
        Cimom cimom;
        fullConfiguration(cimom);
        // Held by pointer so that the first host can be destroyed in the middle of the scenario,
        // before the second one is made.
        std::unique_ptr<ProviderHost> first(new ProviderHost(cimom));
        { LoadedProvider p = first->load(PROBE_PROVIDER, "TarvikLibraryProbe"); }
        // The LoadedProvider of the block above is already gone, yet the same host may load the
        // probe again, and the probe still answers.
        LoadedProvider again = first->load(PROBE_PROVIDER, "TarvikLibraryProbe");
        EXPECT_EQ(text(probe(again), "SmashNs"), "root/smash");
        // The provider is given up before its host is destroyed, so no LoadedProvider is left that
        // refers to a host that has ended.
        again.unload();
        first.reset();
        ProviderHost second(cimom);
        try {
            // The load has to throw. If it returns, the next line records the failure.
            second.load(PROBE_PROVIDER, "TarvikLibraryProbe");
            ADD_FAILURE() << "a second host loaded the probe";
        } catch (const std::logic_error& e) {
            // The message is checked as well as the type, so a std::logic_error raised for another
            // reason does not pass as the refusal.
            EXPECT_NE(std::string(e.what()).find("did not unload in an earlier provider host"),
                      std::string::npos)
                << e.what();
        }
    });
}

}  // namespace
