// The example provider on IPMI data (examples/provider/TarvikExampleIpmiProvider.cpp), built on
// the published CMPI C++ binding and libtarviksmash built on it, hosted in process by the test
// kit's provider host, reading two simulated BMCs (ipmi_sim, examples/bmc): its instances, keys
// and paths per node, readings changed at run time, a failed power supply, a BMC stopped and
// started again, a wrong password, ignore rules, the privilege of "Reset", and the BMC's answers
// cut off after each exchange a request makes. The library's configuration and the provider's
// BMCs live for the process, so each scenario runs in a process of its own, with simulators of
// its own.
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/FreshProcess.h>
#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash-testkit/SystemCapture.h>

#include "SimulatedBmc.h"

namespace {

using TarvikExample::SimulatedBmc;
using TarvikTestKit::Cimom;
using TarvikTestKit::expectInFreshProcess;
using TarvikTestKit::LoadedProvider;
using TarvikTestKit::Named;
using TarvikTestKit::Path;
using TarvikTestKit::ProviderHost;
using TarvikTestKit::Result;
using TarvikTestKit::Value;

const char* const kNs = "root/smash";
const char* const kProvider = "TarvikExampleIpmiProvider";

void configure(Cimom& cimom) {
    cimom.add("root/config", "Tarvik_Config")
        .set("InstanceID", CmpiData("Tarvik:Config"))
        .set("Namespace", CmpiData(kNs))
        .set("InteropNamespace", CmpiData("root/interop"))
        .set("StageNamespace", CmpiData(kNs));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("hal"))
        .set("NameSpace", CmpiData("root/hal"))
        .set("Priority", CmpiData(CMPIUint16(1)));
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       const char* user = CmpiString(in.getArg("User")).charPtr();
                       return CmpiData(CMPIUint16(user && std::string(user) == "admin" ? 5 : 2));
                   });
}

struct Bmcs {
    std::string host;
    std::string password;
};

// The provider's configuration file for these BMCs (0600), named by the environment.
void writeConfig(const std::vector<std::pair<std::string, Bmcs>>& bmcs, mode_t mode = 0600,
                 unsigned timeoutMs = 1000) {
    static char dir[] = "/tmp/tarvik-ipmi-provider-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bmcs.conf";
    std::ofstream out(path);
    out << "sdr_cache_dir = " << dir << "/cache\n";
    for (const auto& b : bmcs) {
        out << "[" << b.first << "]\nhost = " << b.second.host << "\nuser = admin\n"
            << "password = " << b.second.password << "\nprivilege = admin\n"
            << "workaround = opensesspriv\nsession_timeout_ms = " << timeoutMs << "\n"
            << "retransmission_timeout_ms = " << timeoutMs / 5 << "\n";
    }
    out.close();
    chmod(path.c_str(), mode);
    setenv("TARVIK_EXAMPLE_BMC_CONFIG", path.c_str(), 1);
}

Bmcs of(const SimulatedBmc& sim) {
    return Bmcs{sim.host(), sim.options().password};
}

std::string text(const TarvikTestKit::InstanceValue& i, const char* name) {
    const Value* v = i.property(name);
    return v ? v->text : "(none)";
}

std::vector<std::string> deviceIds(const Result& r) {
    std::vector<std::string> ids;
    for (const auto& i : r.instances) {
        ids.push_back(text(i, "DeviceID"));
    }
    return ids;
}

const TarvikTestKit::InstanceValue* byId(const Result& r, const std::string& id) {
    for (const auto& i : r.instances) {
        if (text(i, "DeviceID") == id || (i.path.key("Tag") && i.path.key("Tag")->text == id)) {
            return &i;
        }
    }
    return nullptr;
}

bool logged(int priority, const std::string& part) {
    for (const auto& line : TarvikTestKit::logLines()) {
        if (line.priority == priority && line.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t loggedCount(const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : TarvikTestKit::logLines()) {
        n += line.text.find(part) != std::string::npos;
    }
    return n;
}

SimulatedBmc::Options named(const char* name) {
    SimulatedBmc::Options o;
    o.name = name;
    return o;
}

TEST(IpmiProvider, InstancesKeysAndPathsOfTwoNodes) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0")), node1(named("node1"));
        writeConfig({{"node0", of(node0)}, {"node1", of(node1)}});
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);

        Result fans = p.enumerateInstances(kNs, "Tarvik_Fan");
        ASSERT_EQ(fans.status.rc, 0) << fans.status.message;
        // Entity 29 (fan) and 30 (cooling unit); node 1's entity device ids are 10029, 10030.
        EXPECT_EQ(deviceIds(fans), (std::vector<std::string>{"29.1", "29.2", "30.1", "10029.1",
                                                             "10029.2", "10030.1"}));
        struct Fan {
            const char* id;
            const char* name;
            unsigned long long rpm;
            unsigned node;
        };
        for (const Fan& f : std::vector<Fan>{{"29.1", "Fan 1", 5000, 0},
                                             {"30.1", "Cooling Unit", 4000, 0},
                                             {"10029.2", "Fan 2", 4800, 1}}) {
            SCOPED_TRACE(f.id);
            const auto* fan = byId(fans, f.id);
            ASSERT_NE(fan, nullptr);
            EXPECT_EQ(fan->path.ns, kNs);
            EXPECT_EQ(fan->path.cls, "Tarvik_Fan");
            ASSERT_EQ(fan->path.keys.size(), 4u);
            EXPECT_EQ(fan->path.keys[0].first, "SystemCreationClassName");
            EXPECT_EQ(fan->path.keys[1].second.text, "Fix_Me #10");
            EXPECT_EQ(fan->path.keys[3].second.text, f.id);
            EXPECT_EQ(text(*fan, "ElementName"), f.name);
            EXPECT_EQ(fan->property("Speed")->uint, f.rpm);
            EXPECT_EQ(fan->property("HealthState")->uint, 5u);
            EXPECT_EQ(fan->property("IpmiNode")->uint, f.node);
            EXPECT_EQ(text(*fan, "IpmiAccess"),
                      "LAN 2.0 " + (f.node ? node1.host() : node0.host()));
            // A BMC over LAN that just answered: usable, whatever the host's device files.
            EXPECT_TRUE(fan->property("IpmiAvailable")->boolean);
            EXPECT_EQ(fan->property("IpmiUnavailableReason"), nullptr);
        }

        Result supplies = p.enumerateInstances(kNs, "Tarvik_PowerSupply");
        ASSERT_EQ(supplies.status.rc, 0) << supplies.status.message;
        EXPECT_EQ(deviceIds(supplies),
                  (std::vector<std::string>{"10.1", "10.2", "10010.1", "10010.2"}));
        for (const auto& s : supplies.instances) {
            EXPECT_TRUE(s.property("Present")->boolean);
            EXPECT_FALSE(s.property("Failed")->boolean);
            EXPECT_EQ(s.property("HealthState")->uint, 5u);
        }

        // Sensors: "<device id + 256 * node>.<entity instance>.<sensor number>".
        Result sensors = p.enumerateInstances(kNs, "Tarvik_NumericSensor");
        ASSERT_EQ(sensors.status.rc, 0) << sensors.status.message;
        EXPECT_EQ(deviceIds(sensors), (std::vector<std::string>{
                                          "29.1.1", "29.2.2", "30.1.3", "3.1.4", "3.2.5", "7.1.8",
                                          "7.1.9", "23.1.10", "285.1.1", "285.2.2", "286.1.3",
                                          "259.1.4", "259.2.5", "263.1.8", "263.1.9", "279.1.10"}));
        const auto* volts = byId(sensors, "263.1.9");
        ASSERT_NE(volts, nullptr);
        EXPECT_EQ(text(*volts, "ElementName"), "Board 12V");
        EXPECT_EQ(text(*volts, "Units"), "Volts");
        EXPECT_NEAR(volts->property("CurrentReading")->real, 12.0, 1e-9);
        EXPECT_NEAR(volts->property("LowerThresholdCritical")->real, 10.8, 1e-9);
        EXPECT_NEAR(volts->property("UpperThresholdCritical")->real, 13.2, 1e-9);
        EXPECT_EQ(volts->property("UpperThresholdNonCritical"), nullptr);

        // The chassis, in root/cimv2, with the node count of the BMCs read.
        Result chassis = p.enumerateInstances("root/cimv2", "Tarvik_Chassis");
        ASSERT_EQ(chassis.status.rc, 0) << chassis.status.message;
        ASSERT_EQ(chassis.instances.size(), 2u);
        EXPECT_EQ(chassis.instances[0].path.key("Tag")->text, "23.1");
        EXPECT_EQ(chassis.instances[1].path.key("Tag")->text, "10023.1");
        for (const auto& c : chassis.instances) {
            EXPECT_EQ(c.property("IpmiNodeCount")->uint, 2u);
        }
        // Nothing in a namespace the classes do not live in.
        EXPECT_TRUE(p.enumerateInstances("root/cimv2", "Tarvik_Fan").instances.empty());

        // Names and instances agree; GetInstance by path gives the same instance.
        Result names = p.enumerateInstanceNames(kNs, "Tarvik_NumericSensor");
        ASSERT_EQ(names.paths.size(), sensors.instances.size());
        Result got = p.getInstance(names.paths[13]);
        ASSERT_EQ(got.status.rc, 0) << got.status.message;
        EXPECT_EQ(text(got.instances.at(0), "DeviceID"), "263.1.8");
        Path missing = names.paths[13];
        missing.keys[3].second = Value::ofString("263.1.99");
        EXPECT_EQ(p.getInstance(missing).status.rc, 6);
    });
}

TEST(IpmiProvider, ReadingsChangedAtRunTime) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0"));
        writeConfig({{"node0", of(node0)}});
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
        ASSERT_EQ(p.enumerateInstances(kNs, "Tarvik_Fan").instances.size(), 3u);

        node0.command("sensor_set_value 0x20 0 2 25 0");          // Fan 2: 1250 RPM, non-critical
        node0.command("sensor_set_value 0x20 0 3 10 0");          // cooling unit: 500, critical
        node0.command("sensor_set_value 0x20 0 4 101 0");         // CPU1: non-recoverable
        node0.command("sensor_set_bit_clr_rest 0x20 0 7 1 1 0");  // PSU2: failed, not present
        Result fans = p.enumerateInstances(kNs, "Tarvik_Fan");
        EXPECT_EQ(byId(fans, "29.2")->property("Speed")->uint, 1250u);
        EXPECT_EQ(byId(fans, "29.2")->property("HealthState")->uint, 10u);
        EXPECT_EQ(byId(fans, "30.1")->property("HealthState")->uint, 25u);
        EXPECT_EQ(byId(fans, "29.1")->property("HealthState")->uint, 5u);
        Result sensors = p.enumerateInstances(kNs, "Tarvik_NumericSensor");
        EXPECT_EQ(byId(sensors, "3.1.4")->property("HealthState")->uint, 30u);
        EXPECT_NEAR(byId(sensors, "3.1.4")->property("CurrentReading")->real, 101, 1e-9);
        Result supplies = p.enumerateInstances(kNs, "Tarvik_PowerSupply");
        const auto* psu2 = byId(supplies, "10.2");
        EXPECT_FALSE(psu2->property("Present")->boolean);
        EXPECT_TRUE(psu2->property("Failed")->boolean);
        EXPECT_EQ(psu2->property("HealthState")->uint, 25u);
    });
}

// A BMC that stops answering: its node's instances are left out with one warning naming it and
// why; GetInstance of one of them fails naming it; when it answers again, the next request sees
// it. With no BMC answering, the enumeration fails.
TEST(IpmiProvider, ABmcStoppedAndStartedAgain) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0")), node1(named("node1"));
        writeConfig({{"node0", of(node0)}, {"rack2-bmc", of(node1)}});
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
        Result before = p.enumerateInstanceNames(kNs, "Tarvik_Fan");
        ASSERT_EQ(before.paths.size(), 6u);

        node1.stop();
        for (int i = 0; i < 2; ++i) {
            Result r = p.enumerateInstances(kNs, "Tarvik_Fan");
            EXPECT_EQ(r.status.rc, 0) << r.status.message;
            EXPECT_EQ(deviceIds(r), (std::vector<std::string>{"29.1", "29.2", "30.1"}));
        }
        EXPECT_TRUE(logged(LOG_WARNING, "TarvikExampleIpmiProvider: BMC rack2-bmc (LAN 2.0 " +
                                            node1.host() +
                                            ") does not answer, its instances are left out: "));
        EXPECT_EQ(loggedCount("does not answer"), 1u);  // once, not per request
        Result gone = p.getInstance(before.paths[4]);
        EXPECT_EQ(gone.status.rc, 1);
        EXPECT_NE(gone.status.message.find("BMC rack2-bmc: "), std::string::npos)
            << gone.status.message;

        node0.stop();
        Result none = p.enumerateInstances(kNs, "Tarvik_Fan");
        EXPECT_EQ(none.status.rc, 1);
        EXPECT_NE(none.status.message.find("BMC node0: "), std::string::npos);
        EXPECT_NE(none.status.message.find("BMC rack2-bmc: "), std::string::npos);

        node0.start();
        node1.start();
        Result after = p.enumerateInstances(kNs, "Tarvik_Fan");
        EXPECT_EQ(after.status.rc, 0);
        EXPECT_EQ(after.instances.size(), 6u);
        EXPECT_TRUE(logged(LOG_INFO, "BMC rack2-bmc (LAN 2.0 " + node1.host() + ") answers again"));
    });
}

TEST(IpmiProvider, AWrongPasswordIsLoggedWithoutIt) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0")), node1(named("node1"));
        writeConfig({{"node0", of(node0)}, {"node1", Bmcs{node1.host(), "Wr0ng-S3cret"}}});
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
        Result r = p.enumerateInstances(kNs, "Tarvik_PowerSupply");
        EXPECT_EQ(r.status.rc, 0);
        EXPECT_EQ(deviceIds(r), (std::vector<std::string>{"10.1", "10.2"}));
        EXPECT_TRUE(logged(LOG_WARNING, "BMC node1 (LAN 2.0 " + node1.host() +
                                            ") does not answer, its instances are left out: "
                                            "cannot open a session: password invalid"));
        EXPECT_EQ(loggedCount("Wr0ng-S3cret"), 0u);
    });
}

TEST(IpmiProvider, AConfigurationFileOthersMayReadIsRefused) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0"));
        writeConfig({{"node0", of(node0)}}, 0644);
        Cimom cimom;
        configure(cimom);
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
        Result r = p.enumerateInstances(kNs, "Tarvik_Fan");
        EXPECT_EQ(r.status.rc, 0);
        EXPECT_TRUE(r.instances.empty());
        EXPECT_TRUE(logged(LOG_ERR, "group or others have access to it"));
        EXPECT_EQ(loggedCount(node0.options().password), 0u);
    });
}

TEST(IpmiProvider, IgnoreRulesAndThePrivilegeOfReset) {
    expectInFreshProcess([] {
        SimulatedBmc node0(named("node0"));
        writeConfig({{"node0", of(node0)}});
        Cimom cimom;
        configure(cimom);
        cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
            .set("ClassName", CmpiData("Tarvik_Fan"))
            .set("MatchProp", CmpiData("ElementName"))
            .set("MatchValue", CmpiData("Fan 2"));
        cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
            .set("ClassName", CmpiData("Tarvik_NumericSensor"))
            .set("MatchProp", CmpiData("DeviceID"))
            .set("MatchValue", CmpiData("7.1.9"));
        ProviderHost host(cimom);
        LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
        Result fans = p.enumerateInstances(kNs, "Tarvik_Fan");
        EXPECT_EQ(deviceIds(fans), (std::vector<std::string>{"29.1", "30.1"}));
        Result sensors = p.enumerateInstanceNames(kNs, "Tarvik_NumericSensor");
        EXPECT_EQ(sensors.paths.size(), 7u);

        struct Case {
            const char* user;
            int rc;
        };
        for (const Case& c : std::vector<Case>{{"admin", 0}, {"bob", 2}}) {
            SCOPED_TRACE(c.user);
            cimom.setEntry("CMPIPrincipal", CmpiData(c.user));
            Result reset = p.invokeMethod(fans.instances[1].path, "Reset", Named());
            EXPECT_EQ(reset.status.rc, c.rc) << reset.status.message;
        }
    });
}

// A UDP relay between the provider and a simulated BMC that forwards the first `allowed`
// datagrams from the provider (and every answer to them) and drops the rest: the BMC stops
// answering after any exchange a request makes.
class CutOffRelay {
  public:
    CutOffRelay(unsigned short bmcPort, unsigned allowed) : m_allowed(allowed) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_bmc = a;
        m_bmc.sin_port = htons(bmcPort);
        m_thread = std::thread([this] { run(); });
    }
    ~CutOffRelay() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    unsigned forwarded() const { return m_forwarded; }

  private:
    void run() {
        sockaddr_in client{};
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) {
                continue;
            }
            if (from.sin_port == m_bmc.sin_port) {
                sendto(m_fd, buf, n, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            } else if (m_forwarded < m_allowed) {
                client = from;
                ++m_forwarded;
                sendto(m_fd, buf, n, 0, reinterpret_cast<sockaddr*>(&m_bmc), sizeof m_bmc);
            }
        }
    }
    int m_fd = -1;
    unsigned short m_port = 0;
    sockaddr_in m_bmc{};
    unsigned m_allowed;
    std::atomic<unsigned> m_forwarded{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The datagrams one EnumerateInstances of the fans sends to a BMC that answers all: a first
// process start (session, SDR download, three readings).
unsigned datagramsOfOneRequest(SimulatedBmc& bmc) {
    CutOffRelay relay(bmc.port(), 100000);
    writeConfig({{"probe", Bmcs{relay.host(), bmc.options().password}}});
    Cimom cimom;
    configure(cimom);
    ProviderHost host(cimom);
    LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
    EXPECT_EQ(p.enumerateInstances(kNs, "Tarvik_Fan").instances.size(), 3u);
    return relay.forwarded();
}

std::string countFile(pid_t parent) {
    return "/tmp/tarvik-ipmi-provider-datagrams." + std::to_string(parent);
}

// The BMC stops answering after the k-th datagram of a request, for every k up to the last one
// an EnumerateInstances of the fans sends: every request ends with CMPI_RC_ERR_FAILED naming the
// BMC, or, with all datagrams, with the fans; never a hang, a crash or anything else.
TEST(IpmiProvider, TheBmcCutOffAfterEachExchange) {
    unsigned all = 0;
    expectInFreshProcess([&all] {
        SimulatedBmc probe(named("node0"));
        all = datagramsOfOneRequest(probe);
        ASSERT_GT(all, 5u);
        // For the parent (this scenario runs in a child of it), which runs the cases below.
        std::ofstream(countFile(getppid())) << all;
    });
    // Read here, and again in each child that runs one of the cases below (it runs this test
    // from its start, skipping the scenarios before its own).
    std::ifstream(countFile(getpid())) >> all;
    if (all == 0) {
        std::ifstream(countFile(getppid())) >> all;
    }
    ASSERT_GT(all, 5u);
    for (unsigned k = 0; k <= all; ++k) {
        SCOPED_TRACE("datagrams forwarded: " + std::to_string(k) + " of " + std::to_string(all));
        expectInFreshProcess([k, all] {
            SimulatedBmc node0(named("node0"));
            CutOffRelay relay(node0.port(), k);
            writeConfig({{"node0", Bmcs{relay.host(), node0.options().password}}}, 0600, 400);
            Cimom cimom;
            configure(cimom);
            ProviderHost host(cimom);
            LoadedProvider p = host.load(IPMI_PROVIDER, kProvider);
            Result r = p.enumerateInstances(kNs, "Tarvik_Fan");
            if (k < all) {
                EXPECT_EQ(r.status.rc, 1) << r.status.message;
                EXPECT_EQ(r.status.message.rfind("BMC node0: ", 0), 0u) << r.status.message;
            } else {
                EXPECT_EQ(r.status.rc, 0) << r.status.message;
                EXPECT_EQ(deviceIds(r), (std::vector<std::string>{"29.1", "29.2", "30.1"}));
            }
        });
    }
    std::remove(countFile(getpid()).c_str());
}

}  // namespace
