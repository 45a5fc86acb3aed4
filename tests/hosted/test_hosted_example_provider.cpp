// The example provider (examples/provider), built on the published CMPI C++ binding and
// libtarviksmash built on it, hosted in process by the test kit's provider host: its inventory,
// ignore rules and paths, the privilege of "Reset" granted and refused, and each of its broker
// calls failing in turn. The configuration it reads lives for the process, so each scenario
// runs in a process of its own.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <syslog.h>

#include <tarvik/TarvikStandIn.h>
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
using TarvikTestKit::Value;
namespace CimType = TarvikTestKit::CimType;

// Set below as both Namespace and StageNamespace, so this is where the fans are expected unless
// the configuration read fails.
const char* const kNs = "root/smash";
const char* const kFan = "Tarvik_Fan";
const char* const kProvider = "TarvikExampleFanProvider";

// Has to run before the first request: the library keeps what it reads for the rest of the
// process, so content added later would go unseen.
void configure(Cimom& cimom) {
    cimom.add("root/config", "Tarvik_Config")
        .set("InstanceID", CmpiData("Tarvik:Config"))
        .set("Namespace", CmpiData(kNs))
        .set("InteropNamespace", CmpiData("root/interop"))
        .set("StageNamespace", CmpiData(kNs));
    // Without an aggregate namespace the library reads no ignore rules.
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("ipmi"))
        .set("NameSpace", CmpiData("root/ipmi"))
        .set("Priority", CmpiData(CMPIUint16(1)));
}

// Adds one rule: instances of cls whose prop equals value are not served. It relies on the
// Tarvik_NameSpaceConfig entry made by configure, and like it has to be in place before the
// provider reads its configuration.
void ignore(Cimom& cimom, const char* cls, const char* prop, const char* value) {
    cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
        .set("ClassName", CmpiData(cls))
        .set("MatchProp", CmpiData(prop))
        .set("MatchValue", CmpiData(value));
}

// Keeps the order in which the provider returned the instances. A missing ElementName becomes
// "(none)", so it shows as a difference in the comparison instead of a null pointer being read.
std::vector<std::string> elementNames(const Result& r) {
    std::vector<std::string> names;
    for (const auto& i : r.instances) {
        const Value* v = i.property("ElementName");
        names.push_back(v ? v->text : "(none)");
    }
    return names;
}

// The administrator check of the authorization service: level 5 for "admin", 2 for others.
void authorizationService(Cimom& cimom, std::vector<std::string>* asked = nullptr) {
    // The pointer is captured, not the vector, so a caller that passes one has to keep it alive
    // while requests can reach the handler. The default null records nothing.
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [asked](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       const char* user = CmpiString(in.getArg("User")).charPtr();
                       if (asked) {
                           // A null text is recorded under a name of its own, because a
                           // std::string must not be built from a null pointer.
                           asked->push_back(user ? user : "(null)");
                       }
                       // The null test comes first for the same reason, and a caller without a
                       // name gets level 2 like any user other than "admin".
                       return CmpiData(CMPIUint16(user && std::string(user) == "admin" ? 5 : 2));
                   });
}

TEST(ExampleProvider, InventoryInTheConfiguredNamespace) {
    expectInFreshProcess([] {
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
        // Both interfaces are required before the first request, so a library that loads without
        // one of them fails here and not in a later check.
        ASSERT_TRUE(p.hasInstanceMI());
        ASSERT_TRUE(p.hasMethodMI());

        Result r = p.enumerateInstances(kNs, kFan);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        // The provider has to signal the end of its results exactly once.
        EXPECT_EQ(r.doneCount, 1u);
        // The whole list is compared, order included, so an extra, missing or moved fan fails.
        EXPECT_EQ(elementNames(r), (std::vector<std::string>{"Fan 1", "Fan 2", "Cooling unit 1"}));
        for (const auto& inst : r.instances) {
            SCOPED_TRACE(inst.property("ElementName")->text);
            EXPECT_EQ(inst.path.ns, kNs);
            EXPECT_EQ(inst.path.cls, kFan);
            ASSERT_EQ(inst.path.keys.size(), 4u);
            EXPECT_EQ(inst.path.key("CreationClassName")->text, kFan);
            EXPECT_EQ(inst.path.key("SystemCreationClassName")->text, "Tarvik_ComputerSystem");
            // The device id is both a key of the path and a property of the instance, and the two
            // have to agree.
            EXPECT_EQ(inst.property("DeviceID")->text, inst.path.key("DeviceID")->text);
            // No IPMI node is known here: not usable, and the reason says why.
            ASSERT_NE(inst.property("IpmiAvailable"), nullptr);
            // The type is checked as well, because a value of another type could leave the boolean
            // field false and pass the next check by accident.
            EXPECT_EQ(inst.property("IpmiAvailable")->type, CimType::boolean);
            EXPECT_FALSE(inst.property("IpmiAvailable")->boolean);
            ASSERT_NE(inst.property("IpmiUnavailableReason"), nullptr);
            EXPECT_FALSE(inst.property("IpmiUnavailableReason")->text.empty());
        }

        Result names = p.enumerateInstanceNames(kNs, kFan);
        ASSERT_EQ(names.status.rc, 0) << names.status.message;
        ASSERT_EQ(names.paths.size(), 3u);
        // Both enumerations have to list the fans in the same order, since entry i of one is
        // compared with entry i of the other.
        for (std::size_t i = 0; i < names.paths.size(); ++i) {
            EXPECT_EQ(names.paths[i].key("DeviceID")->text,
                      r.instances[i].path.key("DeviceID")->text);
        }

        // A request in another namespace the provider might be registered in gets nothing.
        Result elsewhere = p.enumerateInstances("root/cimv2", kFan);
        // The answer is success with no instances, not an error.
        EXPECT_EQ(elsewhere.status.rc, 0);
        EXPECT_TRUE(elsewhere.instances.empty());
        // The configuration was read once for the process.
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
    });
}

TEST(ExampleProvider, UsableIpmiLeavesTheReasonNull) {
    expectInFreshProcess([] {
        Cimom cimom;
        configure(cimom);
        // Together with the device file below this makes IPMI usable; the inventory test sets up
        // neither and gets false with a reason.
        cimom.add("root/cimv2", "Tarvik_Chassis").set("IpmiNodeCount", CmpiData(CMPIUint16(1)));
        TarvikTestKit::setFile("/dev/ipmi0", TarvikTestKit::FileState::ReadWrite);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
        Result r = p.enumerateInstances(kNs, kFan);
        ASSERT_EQ(r.status.rc, 0) << r.status.message;
        ASSERT_EQ(r.instances.size(), 3u);
        EXPECT_TRUE(r.instances[0].property("IpmiAvailable")->boolean);
        // A reason that is NULL shows as a null property pointer here, not as a property with an
        // empty text.
        EXPECT_EQ(r.instances[0].property("IpmiUnavailableReason"), nullptr);
    });
}

TEST(ExampleProvider, IgnoreRules) {
    struct Case {
        const char* what;
        const char* cls;
        const char* prop;
        const char* value;
        std::vector<std::string> served;
    };
    // The first case is a rule that matches; each of the others changes one part of it, the class,
    // the property or the value, and then all three fans stay. "fan 2" against "Fan 2" shows that
    // values are compared with regard to case.
    const std::vector<Case> cases = {
        {"by element name", "Tarvik_Fan", "ElementName", "Fan 2", {"Fan 1", "Cooling unit 1"}},
        {"a rule for another class",
         "Tarvik_Processor",
         "ElementName",
         "Fan 2",
         {"Fan 1", "Fan 2", "Cooling unit 1"}},
        {"a property the class lacks",
         "Tarvik_Fan",
         "Colour",
         "Fan 2",
         {"Fan 1", "Fan 2", "Cooling unit 1"}},
        {"a value matching none",
         "Tarvik_Fan",
         "ElementName",
         "fan 2",
         {"Fan 1", "Fan 2", "Cooling unit 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One process for each case, because the rules read for one case would still be in force
        // for the next.
        expectInFreshProcess([&c] {
            Cimom cimom;
            configure(cimom);
            ignore(cimom, c.cls, c.prop, c.value);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
            Result r = p.enumerateInstances(kNs, kFan);
            ASSERT_EQ(r.status.rc, 0) << r.status.message;
            EXPECT_EQ(elementNames(r), c.served);
            // The rules have to hold for the names as well, or a client would be shown a path
            // whose instance is not served.
            EXPECT_EQ(p.enumerateInstanceNames(kNs, kFan).paths.size(), c.served.size());
        });
    }
}

TEST(ExampleProvider, GetInstanceByPath) {
    expectInFreshProcess([] {
        Cimom cimom;
        configure(cimom);
        ignore(cimom, "Tarvik_Fan", "ElementName", "Cooling unit 1");
        ProviderHost host(cimom);
        LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
        Result names = p.enumerateInstanceNames(kNs, kFan);
        // Three fans less the ignored cooling unit. The check also guards the use of index 1
        // below.
        ASSERT_EQ(names.paths.size(), 2u);

        // A path is handed back just as the provider gave it, as a client would do it; the second
        // one belongs to "Fan 2".
        Result got = p.getInstance(names.paths[1]);
        ASSERT_EQ(got.status.rc, 0) << got.status.message;
        ASSERT_EQ(got.instances.size(), 1u);
        EXPECT_EQ(got.instances[0].property("ElementName")->text, "Fan 2");

        // The ignored unit, and a path with a changed key, are not served.
        Path other = names.paths[0];
        // Keys are a list of pairs, so the one to change is looked up by name. Appending "9" gives
        // an id no fan has, while the other keys stay valid, so only DeviceID can be the cause of
        // the refusal.
        for (auto& k : other.keys) {
            if (k.first == "DeviceID") {
                k.second = Value::ofString(k.second.text + "9");
            }
        }
        for (const Path& missing : {other}) {
            Result r = p.getInstance(missing);
            // 6 is CMPI_RC_ERR_NOT_FOUND.
            EXPECT_EQ(r.status.rc, 6);
            EXPECT_EQ(r.status.message, "No such Tarvik_Fan");
        }
    });
}

// "Reset" is for administrators: the authorization service decides, through the C broker's
// invokeMethod (the published binding's CmpiBroker::invokeMethod is a stub).
TEST(ExampleProvider, ResetGrantedAndRefused) {
    // What the test does with the context's principal: replace it, leave the host's default, or
    // take the entry away. The last two are different situations for the provider, which answers
    // rc 2 to the one and rc 12 to the other.
    enum class Entry { set, untouched, removed };
    struct Case {
        const char* what;
        Entry entry;
        // Used only with Entry::set; the other rows fill it with an empty CmpiData.
        CmpiData principal;
        int rc;
        const char* logged;  // a line the refusal logs, or null
        int priority;
    };
    const char* const noPrincipal =
        "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext";
    // The refusals differ in priority: a known user with too low a level is logged as LOG_INFO, a
    // principal without a text as LOG_ERR. The "userPermission=2" for bob is the level that
    // authorizationService answers to anyone but "admin".
    const std::vector<Case> cases = {
        {"the administrator", Entry::set, CmpiData("admin"), 0, nullptr, 0},
        {"another user", Entry::set, CmpiData("bob"), 2,
         "ValidatePrivilege: failed, user 'bob' does not have administrative privilege. "
         "userPermission=2",
         LOG_INFO},
        {"no principal text (sfcb without authentication)", Entry::set, CmpiData(CmpiString()), 2,
         noPrincipal, LOG_ERR},
        // Never set: the host gives sfcb's entry, whose text is NULL.
        {"principal never set", Entry::untouched, CmpiData(), 2, noPrincipal, LOG_ERR},
        // A context without the entry (removed by the test; sfcb always has it): the failed read
        // reaches the client as the broker answered it (CMPI_RC_ERR_NO_SUCH_PROPERTY), nothing
        // is granted.
        {"no principal entry", Entry::removed, CmpiData(), 12, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            configure(cimom);
            // Lives inside the fresh process, where the handler fills it and the check below reads
            // it.
            std::vector<std::string> asked;
            authorizationService(cimom, &asked);
            if (c.entry == Entry::set) {
                cimom.setEntry("CMPIPrincipal", c.principal);
            } else if (c.entry == Entry::removed) {
                cimom.removeEntry("CMPIPrincipal");
            }
            ProviderHost host(cimom);
            LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
            // Reset is sent to a path the provider itself returned, so that the outcome depends on
            // the principal and not on an unknown fan.
            Result names = p.enumerateInstanceNames(kNs, kFan);
            ASSERT_EQ(names.paths.size(), 3u);
            Result r = p.invokeMethod(names.paths[0], "Reset", Named());
            EXPECT_EQ(r.status.rc, c.rc) << r.status.message;
            if (c.rc == 0) {
                // A granted Reset returns one value, the uint32 0.
                ASSERT_EQ(r.data.size(), 1u);
                EXPECT_EQ(r.data[0].type, CimType::uint32);
                EXPECT_EQ(r.data[0].uint, 0u);
                // The service was asked exactly once, and with the principal taken from the
                // context.
                EXPECT_EQ(asked, std::vector<std::string>{"admin"});
            } else {
                // A refusal comes without a return value, so a client cannot take it for a Reset
                // that ran.
                EXPECT_TRUE(r.data.empty());
            }
            if (c.logged) {
                bool found = false;
                // Other lines may be logged too, so the log is searched; text and priority have to
                // match on the same line.
                for (const auto& line : TarvikTestKit::logLines()) {
                    found = found || (line.text == c.logged && line.priority == c.priority);
                }
                EXPECT_TRUE(found) << c.logged;
            }
        });
    }
}

TEST(ExampleProvider, UnknownMethod) {
    expectInFreshProcess([] {
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
        // A path without keys is enough, as the method name is refused whatever the fan. No
        // principal is set either, which would give Reset rc 2, so rc 17 also shows that the name
        // is judged ahead of the privilege.
        Path fan;
        fan.ns = kNs;
        fan.cls = kFan;
        Result r = p.invokeMethod(fan, "Spin", Named());
        EXPECT_EQ(r.status.rc, 17);  // CMPI_RC_ERR_METHOD_NOT_FOUND
        EXPECT_EQ(r.status.message, "Tarvik_Fan has no such method");
    });
}

// Each kind of call the provider makes to the CIMOM, failing: what the request answers, and
// what the library logs.
TEST(ExampleProvider, EachBrokerCallFailing) {
    struct Case {
        const char* what;
        Match match;
        int enumRc;          // of enumerateInstances in the configured namespace
        std::size_t served;  // instances it returns
        int resetRc;         // of an administrator's Reset
        const char* logged;  // a line the library logs, or null
    };
    // In the first case the configured namespace is lost: enumerating root/smash succeeds with no
    // fans, and Reset still works on a fan found in root/cimv2. A failed node count costs only the
    // IPMI properties. A failed authorization call turns into a refusal, rc 2, while a failed read
    // of the principal passes on the injected rc 1.
    const std::vector<Case> cases = {
        {"the configuration: the defaults, so the namespace is root/cimv2",
         Match::on(Op::EnumInstances, "Tarvik_Config"), 0, 0, 0,
         "Unable to retrieve static configuration data from CIMOM, injected"},
        {"the node count: IPMI unusable", Match::on(Op::EnumInstances, "Tarvik_Chassis"), 0, 3, 0,
         "Failed to get IPMI node count from Tarvik_Chassis: injected"},
        {"the authorization service: refused", Match::on(Op::InvokeMethod), 0, 3, 2,
         "ValidatePrivilege: failed, permission will be denied due to caught exception rc=1 "
         "msg='injected'"},
        {"the principal: the failed read reaches the client",
         Match::on(Op::GetContextEntry, "", "CMPIPrincipal"), 0, 3, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectInFreshProcess([&c] {
            Cimom cimom;
            configure(cimom);
            authorizationService(cimom);
            cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
            // Armed before the provider is loaded, so that the configuration, which is read once,
            // can meet it too.
            cimom.fail(c.match, 0, CmpiStatus(CMPI_RC_ERR_FAILED, "injected"));
            ProviderHost host(cimom);
            LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
            Result r = p.enumerateInstances(kNs, kFan);
            EXPECT_EQ(r.status.rc, c.enumRc) << r.status.message;
            EXPECT_EQ(r.instances.size(), c.served);
            // Reset needs the path of a fan that is served. An empty answer is expected when the
            // configuration read failed, and the path is then looked up below.
            Path fan = r.instances.empty() ? Path() : r.instances[0].path;
            if (r.instances.empty()) {
                // The defaults put the fans in root/cimv2.
                Result there = p.enumerateInstanceNames("root/cimv2", kFan);
                // Has to hold before the first path is taken.
                ASSERT_EQ(there.paths.size(), 3u);
                fan = there.paths[0];
            }
            Result reset = p.invokeMethod(fan, "Reset", Named());
            EXPECT_EQ(reset.status.rc, c.resetRc) << reset.status.message;
            if (c.logged) {
                bool found = false;
                for (const auto& line : TarvikTestKit::logLines()) {
                    found = found || line.text == c.logged;
                }
                EXPECT_TRUE(found) << c.logged;
            }
        });
    }
}

// The k-th call to the CIMOM fails, for each k up to past the last one a request makes: the
// provider answers every request, with the injected failure, a refusal or success, and never
// crashes or answers anything else.
TEST(ExampleProvider, EveryCallFailingInTurn) {
    // Each k gets a fresh process, so a configuration read in one round cannot hide a failing call
    // in the next. 30 is meant to lie beyond the number of calls the three requests make.
    for (unsigned k = 1; k <= 30; ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        expectInFreshProcess([k] {
            Cimom cimom;
            configure(cimom);
            authorizationService(cimom);
            cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
            // Calls of all kinds are counted together, so as k grows the failure moves from the
            // first enumeration through the second to Reset.
            cimom.fail(Match::any(), k, CmpiStatus(CMPI_RC_ERR_FAILED, "injected"));
            ProviderHost host(cimom);
            LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
            Result names = p.enumerateInstanceNames(kNs, kFan);
            Result all = p.enumerateInstances(kNs, kFan);
            // Success is accepted as well, since the library gets over some failures, such as a
            // configuration read that falls back to the defaults. If an enumeration does fail, it
            // has to carry the injected status unchanged.
            for (const Result* r : {&names, &all}) {
                if (r->status.rc != 0) {
                    EXPECT_EQ(r->status.rc, 1);
                    EXPECT_EQ(r->status.message, "injected");
                }
            }
            Path fan;
            fan.ns = kNs;
            fan.cls = kFan;
            // If the enumeration failed or listed nothing, Reset is still sent, with a path that
            // has a namespace and class but no keys.
            if (!names.paths.empty()) {
                fan = names.paths[0];
            }
            Result reset = p.invokeMethod(fan, "Reset", Named());
            const int rc = reset.status.rc;
            // 0 is a granted Reset, 1 the injected failure passed on, 2 a refusal because the
            // privilege could not be confirmed, and 6 a fan that is not found, as with the path
            // without keys.
            EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2 || rc == 6)
                << rc << " " << reset.status.message;
            // calls() holds the calls made so far. With k above their number the fault was never
            // reached, so all three requests have to succeed in full; this stops the test from
            // passing on tolerated errors alone.
            if (k > cimom.calls().size()) {
                // Past the last call: nothing failed.
                EXPECT_EQ(names.paths.size(), 3u);
                EXPECT_EQ(rc, 0) << reset.status.message;
            }
        });
    }
}

TEST(ExampleProvider, ThreadsShareOneProvider) {
    expectInFreshProcess([] {
        Cimom cimom;
        configure(cimom);
        authorizationService(cimom);
        cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
        ProviderHost host(cimom);
        // Loaded once, before the threads start, and without a warm-up request, so the first
        // requests of the six threads can overlap.
        LoadedProvider p = host.load(EXAMPLE_PROVIDER, kProvider);
        std::vector<std::thread> threads;
        // One counter for each thread. The threads write to different elements and the vector is
        // not resized, so no lock is needed.
        std::vector<int> good(6, 0);
        for (int t = 0; t < 6; ++t) {
            // t is captured by value because the loop changes it while the threads run; p and good
            // are shared by reference.
            threads.emplace_back([&p, &good, t] {
                for (int i = 0; i < 20; ++i) {
                    Result r = p.enumerateInstances(kNs, kFan);
                    Result names = p.enumerateInstanceNames(kNs, kFan);
                    // Without a path there is nothing to reset. The default Result has no data, so
                    // the condition below does not count such a round as good.
                    Result reset = names.paths.empty()
                                       ? Result()
                                       : p.invokeMethod(names.paths[0], "Reset", Named());
                    if (r.status.rc == 0 && r.instances.size() == 3 && names.paths.size() == 3 &&
                        reset.status.rc == 0 && reset.data.size() == 1) {
                        ++good[t];
                    }
                }
            });
        }
        // The threads use p and good by reference, so they have to end before good is read and
        // before either goes out of scope. Destroying a thread that was not joined would also end
        // the process.
        for (auto& t : threads) {
            t.join();
        }
        // Each of the 6 threads has to complete all of its 20 rounds, 120 in total with three
        // requests each. One wrong answer leaves its thread's counter below 20.
        EXPECT_EQ(good, std::vector<int>(6, 20));
        // All those requests share a single read of the configuration, even when several threads
        // need it at the same time.
        EXPECT_EQ(cimom.count(Op::EnumInstances, "Tarvik_Config"), 1u);
    });
}

}  // namespace
