// The chain from a BMC to SMASH instances, in one process: a simulated BMC (OpenIPMI's ipmi_sim
// on 127.0.0.1, examples/bmc), the example IPMI provider (examples/provider) loaded as a CIMOM
// loads it, over the test kit's in-memory CIMOM filled with the family's configuration, the
// instances it answers, and the library's calls that make their classes, keys, namespaces and
// paths, its IPMI availability check and its privilege check.
//
// Needs ipmi_sim and sdrcomp (Debian: openipmi). Ends with status 1 and one line saying why when
// the simulator cannot start; stops the simulator on every way out, a signal included.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tarviksmash-testkit/Cimom.h>
#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/Smash.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "SimulatedBmc.h"

#ifndef TARVIKSMASH_DEMO_PROVIDER
// Used when the build does not say where the provider is; demo() hands it to the provider host to
// load.
#define TARVIKSMASH_DEMO_PROVIDER "libTarvikExampleIpmiProvider.so"
#endif

namespace {

using TarvikTestKit::InstanceValue;
using TarvikTestKit::Path;
using TarvikTestKit::Result;
using TarvikTestKit::Value;

// These two names serve twice: fill() writes them into the CIMOM's configuration, where the
// library looks them up, and demo() enumerates in them. Sharing the constants keeps both sides in
// agreement.
const char* const kSmashNs = "root/smash";
const char* const kIpmiNs = "root/ipmi";

// Removes a directory and everything in it.
void removeTree(const std::string& dir) {
    // FTW_DEPTH visits the contents before their directory, which remove() needs because it
    // deletes only empty directories. FTW_PHYS keeps the walk from following symbolic links out of
    // the tree. A failed remove() returns non-zero and ends the walk early; the result is not
    // reported.
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
}

// Held while the simulator and the provider's configuration file are made or removed, and by
// a signal's cleanup: the cleanup never races with a half-made or half-removed one. Guards
// g_configDir.
std::mutex g_lifecycle;
// Empty while there is no configuration directory, which the signal cleanup takes as nothing to
// remove.
std::string g_configDir;

// The simulator's private directory ("/tmp/tarvik-simbmc-XXXXXX"), from the command line of
// the ipmi_sim that SimulatedBmc started, or "".
std::string simulatorDir(pid_t pid) {
    // The arguments in /proc/PID/cmdline are separated by NUL bytes, hence the delimiter below.
    // The path of lan.conf is among them: from "/tmp/tarvik-simbmc-abc123/lan.conf" the 19
    // characters of the prefix and the 6 that mkdtemp filled in are kept, giving
    // "/tmp/tarvik-simbmc-abc123".
    static const std::string prefix = "/tmp/tarvik-simbmc-";
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg.compare(0, prefix.size(), prefix) == 0 && arg.size() >= prefix.size() + 6) {
            return arg.substr(0, prefix.size() + 6);
        }
    }
    return std::string();
}

// A signal ends the demo from this thread: the simulator (a child of this process) is killed,
// and the temporary directories removed, so that nothing is left behind. Every other thread has
// the signals blocked.
void stopOnSignals(const sigset_t& signals) {
    // The set is captured by value, because the detached thread must not depend on a variable of
    // main(). If the demo ends normally, the thread is still waiting here and goes away with the
    // process.
    std::thread([signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        // Waits until a Scene under construction or destruction is finished. The lock is never
        // given back, since _exit ends the process with it held, so no Scene can change during the
        // cleanup.
        std::lock_guard<std::mutex> lock(g_lifecycle);
        // The kernel lists children by the thread that created them. The main thread's id equals
        // the process id, and demo() starts the simulator on the main thread, so this is the list
        // that holds it.
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        for (pid_t pid; children >> pid;) {
            // Has to be read before the kill, because the command line is gone once the process
            // has ended.
            const std::string dir = simulatorDir(pid);
            // SIGKILL cannot be blocked, so it works although the simulator inherited the mask
            // that main() set. Waiting for the child afterwards makes sure that it no longer uses
            // the directory when that is removed.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            if (!dir.empty()) {
                removeTree(dir);
            }
        }
        if (!g_configDir.empty()) {
            removeTree(g_configDir);
        }
        std::fprintf(stderr, "tarviksmash_demo: stopped by signal %d\n", sig);
        // Leaves without running destructors, which would otherwise clean up a second time. The
        // status follows the shell's convention: SIGINT, signal 2, gives 130.
        _exit(128 + sig);
    }).detach();
}

// The provider's BMC configuration (examples/provider/README.md) for the simulator, in a
// directory of its own: 0700, the file 0600, since it holds the BMC's password. Made and
// removed under g_lifecycle.
class BmcConfigFile {
  public:
    explicit BmcConfigFile(const TarvikExample::SimulatedBmc& bmc) {
        char dir[] = "/tmp/tarviksmash-demo-XXXXXX";
        if (!mkdtemp(dir)) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        m_dir = dir;
        // Registered before the file is written, so that the global names the directory from the
        // moment there is something in it to remove.
        g_configDir = m_dir;
        m_path = m_dir + "/bmcs.conf";
        // ofstream has no parameter for the mode and creates files with 0666; under the mask 077
        // that becomes 0600. The mask belongs to the whole process, so the old one is put back as
        // soon as the file has been opened.
        const mode_t old = umask(077);
        std::ofstream out(m_path);
        umask(old);
        out << "sdr_cache_dir = " << m_dir << "/sdr-cache\n"
            << "[" << bmc.options().name << "]\n"
            << "host = " << bmc.host() << "\n"
            << "user = " << bmc.options().user << "\n"
            << "password = " << bmc.options().password << "\n"
            << "privilege = admin\n"
            << "workaround = opensesspriv\n"
            << "session_timeout_ms = 2000\n"
            << "retransmission_timeout_ms = 400\n";
        // The stream stays in a failed state after an unsuccessful open or write, so this one test
        // covers both. The destructor does not run for an object whose constructor throws, so the
        // directory is removed here.
        if (!out.flush()) {
            removeTree(m_dir);
            g_configDir.clear();
            throw std::runtime_error("cannot write " + m_path);
        }
    }
    // Clears the global as well, so that a signal arriving later does not try to remove the path
    // again.
    ~BmcConfigFile() {
        removeTree(m_dir);
        g_configDir.clear();
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_dir;
    std::string m_path;
};

// The simulated BMC and the provider's configuration for it, made and removed under
// g_lifecycle.
struct Scene {
    Scene() {
        std::lock_guard<std::mutex> lock(g_lifecycle);
        TarvikExample::SimulatedBmc::Options options;
        options.name = "node0";
        bmc.reset(new TarvikExample::SimulatedBmc(options));
        // Comes after the simulator, because the file needs the address, and with it the port,
        // that the simulator was given.
        config.reset(new BmcConfigFile(*bmc));
    }
    ~Scene() {
        std::lock_guard<std::mutex> lock(g_lifecycle);
        // The members are reset by hand because their own destructors would run only after this
        // body, when the lock has been released. The configuration goes first, the reverse of the
        // order in which the two were made.
        config.reset();
        bmc.reset();
    }
    std::unique_ptr<TarvikExample::SimulatedBmc> bmc;
    std::unique_ptr<BmcConfigFile> config;
};

// What the CIMOM of the host holds: the family's configuration in root/config, and an
// authorization service that knows one administrator, "admin".
void fill(TarvikTestKit::Cimom& cimom) {
    cimom.add("root/config", "Tarvik_Config")
        .set("InstanceID", CmpiData("Tarvik:Config"))
        .set("Namespace", CmpiData(kSmashNs))
        .set("InteropNamespace", CmpiData("root/interop"))
        .set("StageNamespace", CmpiData("root/stage"));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("hal"))
        .set("NameSpace", CmpiData("root/hal"))
        .set("Priority", CmpiData(CMPIUint16(1)));
    cimom.add("root/config", "Tarvik_NameSpaceConfig")
        .set("Name", CmpiData("ipmi"))
        .set("NameSpace", CmpiData(kIpmiNs))
        .set("Priority", CmpiData(CMPIUint16(2)));
    // Answers 5 for "admin" and 2 for any other user, a missing name included. The two Reset calls
    // at the end of demo() show the difference.
    cimom.onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                   [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                       const char* user = CmpiString(in.getArg("User")).charPtr();
                       return CmpiData(CMPIUint16(user && std::string(user) == "admin" ? 5 : 2));
                   });
}

// A property that is missing or null becomes an empty string, so the result can go straight into
// printf. Where missing and empty must be told apart, has() is used.
std::string text(const InstanceValue& i, const char* name) {
    const Value* v = i.property(name);
    return v && !v->notFound && !v->null ? v->text : "";
}

bool has(const InstanceValue& i, const char* name) {
    const Value* v = i.property(name);
    return v && !v->notFound && !v->null;
}

// Builds the usual object path notation, with "." before the first key and "," before the others:
// root/smash:C.A="1",B="2". A path without keys ends after the class name.
std::string describe(const Path& p) {
    std::string out = p.ns + ":" + p.cls;
    for (std::size_t k = 0; k < p.keys.size(); ++k) {
        out += (k == 0 ? "." : ",") + p.keys[k].first + "=\"" + p.keys[k].second.text + "\"";
    }
    return out;
}

// Words for the CIM HealthState values that the tables tell apart; any other value, 0 included,
// prints as "unknown".
const char* health(unsigned long long state) {
    switch (state) {
        case 5:
            return "OK";
        case 10:
            return "degraded";
        case 25:
            return "critical";
        case 30:
            return "non-recoverable";
        default:
            return "unknown";
    }
}

std::string number(double v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so 12.0 prints as "12" and 3.30 as
    // "3.3"; its longest results fit the buffer easily.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

Result enumerate(TarvikTestKit::LoadedProvider& p, const char* ns, const char* cls) {
    Result r = p.enumerateInstances(ns, cls);
    // The count is printed before the status is tested, so a failed request still shows its
    // heading; the exception then carries the class, the code and the message up to main().
    std::printf("\n%s in %s: %zu instance%s\n", cls, ns, r.instances.size(),
                r.instances.size() == 1 ? "" : "s");
    if (r.status.rc != 0) {
        throw std::runtime_error(std::string("EnumerateInstances ") + cls + " failed: rc " +
                                 std::to_string(r.status.rc) + " " + r.status.message);
    }
    return r;
}

// Speed and HealthState are read without a test for their absence, so every fan instance must
// carry both. The text columns go through text() and may be missing.
void printFans(const Result& r) {
    for (const InstanceValue& i : r.instances) {
        std::printf("  %-8s %-13s %5llu RPM  health %s\n", text(i, "DeviceID").c_str(),
                    text(i, "ElementName").c_str(), i.property("Speed")->uint,
                    health(i.property("HealthState")->uint));
    }
}

// Like the fan table, this relies on Present, Failed and HealthState being in every instance.
// demo() calls it twice, before and after the console command, so that the changed supply can be
// compared.
void printSupplies(const Result& r) {
    for (const InstanceValue& i : r.instances) {
        std::printf(
            "  %-8s %-13s present %-3s failed %-3s health %s\n", text(i, "DeviceID").c_str(),
            text(i, "ElementName").c_str(), i.property("Present")->boolean ? "yes" : "no",
            i.property("Failed")->boolean ? "yes" : "no", health(i.property("HealthState")->uint));
    }
}

void printSensors(const Result& r) {
    // The order of the names fixes the order in the printed column and must match the table's
    // heading, nc/c/f. Both arrays need exactly three entries, since the lambda below takes a
    // reference to an array of three.
    static const char* const lower[] = {"LowerThresholdNonCritical", "LowerThresholdCritical",
                                        "LowerThresholdFatal"};
    static const char* const upper[] = {"UpperThresholdNonCritical", "UpperThresholdCritical",
                                        "UpperThresholdFatal"};
    // Thresholds as "lower non-critical/critical/fatal" and "upper ...", "-" where there is none.
    auto thresholds = [](const InstanceValue& i, const char* const(&names)[3]) {
        std::string out;
        for (const char* n : names) {
            // Each name adds at least a "-", so the text is empty only before the first one and
            // the slashes fall between the parts. With thresholds of 500, none and 300 the column
            // reads "500/-/300".
            out += (out.empty() ? "" : "/") + (has(i, n) ? number(i.property(n)->real) : "-");
        }
        return out;
    };
    std::printf("  %-9s %-13s %9s %-10s %-14s %-14s %s\n", "DeviceID", "ElementName", "reading",
                "units", "lower nc/c/f", "upper nc/c/f", "health");
    for (const InstanceValue& i : r.instances) {
        // A sensor without a reading shows "none", which keeps it apart from one that really reads
        // 0.
        const std::string reading =
            has(i, "CurrentReading") ? number(i.property("CurrentReading")->real) : "none";
        std::printf("  %-9s %-13s %9s %-10s %-14s %-14s %s\n", text(i, "DeviceID").c_str(),
                    text(i, "ElementName").c_str(), reading.c_str(), text(i, "Units").c_str(),
                    thresholds(i, lower).c_str(), thresholds(i, upper).c_str(),
                    health(i.property("HealthState")->uint));
    }
}

// The library's steps for one entity of the SDR on node 0, as the provider takes them.
void entitySteps(int entityId, int instance, const std::string& ns, bool served) {
    // Each call feeds the next: the entity id gives a device id, that gives the two class names
    // and the id for a node, and the node's id and the instance give the key. Either class name
    // can be empty, which is printed as "(none)".
    const int deviceId = TarvikSmash::ipmiEntityId2DeviceId(entityId);
    const std::string logical = TarvikSmash::deviceId2LogicalClass(deviceId);
    const std::string physical = TarvikSmash::deviceId2PhysicalClass(deviceId);
    int node0 = 0, node1 = 0;
    TarvikSmash::updateEntityDeviceId(deviceId, 0, node0);
    TarvikSmash::updateEntityDeviceId(deviceId, 1, node1);
    // The key is made for node 0 only; node1 is computed just to show beside it how the device id
    // differs on a second node.
    const std::string key = TarvikSmash::createDeviceKey(node0, instance);
    std::printf(
        "  entity %d.%d: ipmiEntityId2DeviceId %d, deviceId2LogicalClass %s, "
        "deviceId2PhysicalClass %s\n",
        entityId, instance, deviceId, logical.empty() ? "(none)" : logical.c_str(),
        physical.empty() ? "(none)" : physical.c_str());
    std::printf(
        "    updateEntityDeviceId(%d, node 0) = %d (node 1: %d), createDeviceKey = \"%s\"\n",
        deviceId, node0, node1, key.c_str());
    // Without a logical class there is nothing to build a path for, so that step is left out.
    if (!logical.empty()) {
        CmpiObjectPath path = TarvikSmash::createLogicalDeviceObjectPath(logical, key, ns);
        std::string out =
            std::string(path.getNameSpace().charPtr()) + ":" + path.getClassName().charPtr();
        for (unsigned k = 0; k < path.getKeyCount(); ++k) {
            CmpiString name;
            // getKey returns the value and hands back the key's name through its second argument,
            // so both come from one call.
            CmpiString value = path.getKey(static_cast<int>(k), &name);
            out +=
                std::string(k == 0 ? "." : ",") + name.charPtr() + "=\"" + value.charPtr() + "\"";
        }
        std::printf("    createLogicalDeviceObjectPath: %s%s\n", out.c_str(),
                    served ? "" : " (a class this provider does not serve)");
    }
}

// Calls the fan's Reset as the given user and prints the outcome. Any status other than 0 is shown
// as refused, with its code and message, so a failure for another reason appears in the same way.
void reset(TarvikTestKit::Cimom& cimom, TarvikTestKit::LoadedProvider& p, const Path& fan,
           const char* user) {
    // A context of its own for each call keeps the principal out of the context that the rest of
    // demo() uses.
    CmpiContext& ctx = cimom.newContext();
    cimom.setEntry(ctx, "CMPIPrincipal", CmpiData(user));
    TarvikTestKit::Request request;
    request.context = &ctx;
    Result r = p.invokeMethod(fan, "Reset", {}, request);
    if (r.status.rc == 0) {
        std::printf("    Reset of %s as %s: granted, returned %llu\n",
                    fan.key("DeviceID")->text.c_str(), user,
                    r.data.empty() ? 0ULL : r.data[0].uint);
    } else {
        std::printf("    Reset of %s as %s: refused, rc %d \"%s\"\n",
                    fan.key("DeviceID")->text.c_str(), user, r.status.rc, r.status.message.c_str());
    }
}

int demo() {
    std::printf("1. A simulated BMC\n");
    // Declared before the CIMOM, the host and the provider, and therefore destroyed after them:
    // the provider is gone before its BMC stops and its configuration file disappears.
    std::unique_ptr<Scene> scene;
    // Only a failed start is caught here, because it needs the hint about what to install. Later
    // exceptions go to main().
    try {
        scene.reset(new Scene);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "tarviksmash_demo: cannot start the simulated BMC: %s\n"
                     "It needs OpenIPMI's ipmi_sim and sdrcomp on the PATH (Debian: apt-get "
                     "install openipmi, which .ci/install-deps installs).\n",
                     e.what());
        return 1;
    }
    TarvikExample::SimulatedBmc* bmc = scene->bmc.get();
    std::printf("  ipmi_sim, BMC \"node0\" on %s (IPMI LAN 2.0), SDR of %s/server.sdrs\n",
                bmc->host().c_str(), TarvikExample::SimulatedBmc::sourceDir().c_str());
    // Must be set before the provider is loaded and asked for anything, since this variable is how
    // it finds its BMCs.
    setenv("TARVIK_EXAMPLE_BMC_CONFIG", scene->config->path().c_str(), 1);
    TarvikTestKit::Cimom cimom;
    fill(cimom);
    TarvikTestKit::ProviderHost host(cimom);
    TarvikTestKit::LoadedProvider p =
        host.load(TARVIKSMASH_DEMO_PROVIDER, "TarvikExampleIpmiProvider");
    std::printf("\n2. The example IPMI provider, hosted in process with libtarviksmash\n");
    std::printf(
        "  loaded libTarvikExampleIpmiProvider.so; its BMCs from the file that "
        "TARVIK_EXAMPLE_BMC_CONFIG names (0600): node0, LAN 2.0 %s\n",
        bmc->host().c_str());
    std::printf(
        "  CIMOM configuration: Tarvik_Config Namespace %s, InteropNamespace root/interop, "
        "StageNamespace root/stage;\n  Tarvik_NameSpaceConfig hal -> root/hal, ipmi -> %s\n",
        kSmashNs, kIpmiNs);

    std::printf("\n3. The SMASH instances it answers\n");
    // Kept in a variable, unlike the power supplies and sensors, because the first fan is needed
    // again for its path and for the Reset calls.
    Result fans = enumerate(p, kSmashNs, "Tarvik_Fan");
    printFans(fans);
    printSupplies(enumerate(p, kSmashNs, "Tarvik_PowerSupply"));
    printSensors(enumerate(p, kIpmiNs, "Tarvik_NumericSensor"));
    Result chassis = enumerate(p, "root/cimv2", "Tarvik_Chassis");
    for (const InstanceValue& i : chassis.instances) {
        std::printf("  Tag %-6s IpmiNodeCount %llu\n", i.path.key("Tag")->text.c_str(),
                    i.property("IpmiNodeCount")->uint);
    }
    // The code below takes the first fan and the first chassis without looking again, so an empty
    // answer has to end the demo here.
    if (fans.instances.empty() || chassis.instances.empty()) {
        throw std::runtime_error("the provider answered no fan or no chassis");
    }
    // A reference into fans, which must therefore stay alive and unchanged until the last use of
    // the fan's path.
    const InstanceValue& fan = fans.instances[0];
    std::printf("\n  object path of the first fan:\n    %s\n", describe(fan.path).c_str());
    std::printf("  its IPMI properties: IpmiNode %llu, IpmiAccess \"%s\", IpmiAvailable %s%s%s\n",
                fan.property("IpmiNode")->uint, text(fan, "IpmiAccess").c_str(),
                fan.property("IpmiAvailable")->boolean ? "true" : "false",
                has(fan, "IpmiUnavailableReason") ? ", " : "",
                text(fan, "IpmiUnavailableReason").c_str());

    // command() returns only once the simulator has carried out the line, so the enumeration that
    // follows already meets the new sensor state. Neither the simulator nor the provider is
    // restarted in between.
    bmc->command("sensor_set_bit_clr_rest 0x20 0 7 1 1 0");
    std::printf(
        "\n  on the simulator's console: PSU2 Status reads \"failure detected\"; the next "
        "request:");
    printSupplies(enumerate(p, kSmashNs, "Tarvik_PowerSupply"));

    // The library's steps, called here as the provider calls them.
    const CmpiBroker& broker = cimom.broker();
    const CmpiContext& ctx = cimom.context();
    std::printf("\n4. The library's steps behind them\n");
    std::printf(
        "  namespaces: getSmashNamespaceName %s, getInteropNamespace %s, "
        "getCompositeNamespaceName %s,\n    getHalNamespaceName %s, getIpmiNamespaceName "
        "%s\n",
        TarvikSmash::getSmashNamespaceName(broker, ctx).c_str(),
        TarvikSmashConfig::getInteropNamespace(broker, ctx).c_str(),
        TarvikSmash::getCompositeNamespaceName(broker, ctx).c_str(),
        TarvikSmash::getHalNamespaceName(broker, ctx).c_str(),
        TarvikSmash::getIpmiNamespaceName(broker, ctx).c_str());
    entitySteps(29, 1, kSmashNs, true);
    entitySteps(30, 1, kSmashNs, true);
    entitySteps(10, 2, kSmashNs, true);
    // The last argument only adds a remark to the printed path; the library's steps are the same
    // as for the entities above.
    entitySteps(3, 1, kSmashNs, false);
    int sensorDeviceId = 0, first = 0, second = 0, third = 0;
    TarvikSmash::updateSensorDeviceId(TarvikSmash::ipmiEntityId2DeviceId(7), 1, sensorDeviceId);
    // Put together by hand from the device id, 1 and 9, so that what parseSensorKey returns can be
    // compared with the numbers that went in.
    const std::string sensorKey = std::to_string(sensorDeviceId) + ".1.9";
    TarvikSmash::parseSensorKey(sensorKey, first, second, third);
    std::printf(
        "  sensor Board 12V of a second BMC: updateSensorDeviceId(%d, node 1) = %d, key "
        "\"%s\", parseSensorKey -> %d %d %d\n",
        TarvikSmash::ipmiEntityId2DeviceId(7), sensorDeviceId, sensorKey.c_str(), first, second,
        third);

    // The library learns the node count from Tarvik_Chassis in root/cimv2, which a CIMOM
    // routes to this provider: here its answer goes into the in-memory CIMOM.
    cimom.add("root/cimv2", "Tarvik_Chassis")
        .set("IpmiNodeCount", CmpiData(static_cast<CMPIUint16>(
                                  chassis.instances[0].property("IpmiNodeCount")->uint)));
    std::string reason;
    // Gives the verdict as its result and the explanation through reason, which is printed only
    // when it is not empty.
    const bool usable = TarvikSmash::ipmiAvailable(reason, broker, ctx);
    std::printf(
        "  ipmiAvailable, the host's in-band device files for %d node (the test kit "
        "answers them here: none): %s%s%s\n",
        TarvikSmash::ipmiNodesNum(broker, ctx), usable ? "yes" : "no", reason.empty() ? "" : ", ",
        reason.c_str());
    std::printf(
        "    the BMC is reached over LAN, so its instances say IpmiAvailable true: it "
        "has just answered\n");
    std::printf("  privilege check (Nuvik::ValidatePrivilege, in the provider's Reset):\n");
    // The binding's method driver writes the refused status to stderr as well ("caught status
    // :2 ..."); stdout first, so that a terminal shows the lines in order.
    std::fflush(stdout);
    // The same fan and the same method with two principals: fill() answers 5 for "admin" and 2 for
    // "guest", so the privilege check is the only thing that differs.
    reset(cimom, p, fan.path, "admin");
    reset(cimom, p, fan.path, "guest");

    std::printf("\n5. The system log of the provider and the library\n");
    // Comes last, so that the list also holds what the Reset calls have logged.
    for (const TarvikTestKit::LogLine& line : TarvikTestKit::logLines()) {
        std::printf("  <%d> %s\n", line.priority, line.text.c_str());
    }
    // Unloading the provider, the binding writes "cleaning up provider" to stderr.
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, sig);
    }
    // Comes before any thread is created, because new threads inherit the mask. A thread with
    // these signals unblocked could receive one and end the process by its default action, leaving
    // the directories behind; sigwait also needs them blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    stopOnSignals(signals);
    // Catching here guarantees that the stack is unwound: the Scene has stopped the simulator and
    // removed its directories before the message is printed. An exception that nobody catches may
    // end the process without running destructors.
    try {
        return demo();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarviksmash_demo: %s\n", e.what());
        return 1;
    }
}
