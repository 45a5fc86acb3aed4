// How a request's cost grows with the BMC's SDR: the example IPMI provider
// (examples/provider), hosted in process by the test kit as a CIMOM loads it, against a
// simulated BMC (ipmi_sim, examples/bmc) whose SDR holds --records=N sensor records (10, 100 or
// 1,000: the ten records of examples/bmc/server.sdrs, repeated with other sensor numbers and
// entity instances), with the SDR downloaded and cached before the first measured request.
// One SDR size per process, since the provider's BMCs and the library's configuration live for
// the process.
//
//   enumerateInstances/Tarvik_NumericSensor   every threshold sensor with its reading: one Get
//                                             SDR Repository Info, then one Get Sensor Reading
//                                             per sensor over LAN
//   enumerateInstanceNames/...                the same paths, no readings (the SDR check only)
//   enumerateInstances/Tarvik_Fan             the device classes' path: an entity's fan
//                                             sensor looked up in the SDR
//   enumerateInstanceNames/.../rules:R        with R ignore rules for the class, none matching:
//                                             the provider tests each instance against each rule
//
// Times are wall-clock per request (the simulator's answers included); the counter "cpu" is this
// process's CPU time per request (provider, library, binding, test kit and libfreeipmi; not
// ipmi_sim's). bench/growth.awk prints both per record and how they grow.
#include <ftw.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Kit.h"
#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash/SmashConfig.h>

#include "SimulatedBmc.h"
#include "bench_common.h"

namespace {

using TarvikExample::SimulatedBmc;

const char* const kSmashNs = "root/smash";
const char* const kIpmiNs = "root/ipmi";
const unsigned kTemplateRecords = 10;  // the sensor records of server.sdrs, numbers 1 to 10
const unsigned kPerLun = 250;          // sensor numbers 1 to 250 of LUN 0

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "bench_growth_sdr: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Copy c of template record i (sensor number i + 1): record g = 10 c + i, with sensor number
// g % 250 + 1 on LUN 0 and its entity instance raised by 2 (c % 60), so that no two records
// share an entity, instance and sensor number (the sensor key) and instances stay below 128.
// Records 250 apart describe the same sensor of the simulator (with other entity instances):
// through libfreeipmi the provider gets no reading of a sensor on LUN 1 to 3 from ipmi_sim, and
// LUN 0 has 255 sensor numbers. Each record still costs the provider one reading.
struct Placement {
    unsigned number, instanceOffset;
    bool first;  // the first record of its sensor number: the simulator's sensor is added here
};
Placement place(unsigned copy, unsigned i) {
    const unsigned g = copy * kTemplateRecords + i;
    return Placement{g % kPerLun + 1, 2 * (copy % 60), g < kPerLun};
}

// Writes growth.sdrs and server.emu for n records into dir, from the tree's server.sdrs and
// server.emu.
void generate(const std::string& dir, unsigned n) {
    const std::string source = SimulatedBmc::sourceDir();
    const std::string sdrs = readFile(source + "/server.sdrs");
    const std::string emu = readFile(source + "/server.emu");
    std::vector<std::string> records;
    for (std::size_t at = sdrs.find("sdr type"); at != std::string::npos;
         at = sdrs.find("sdr type", at + 1)) {
        const std::size_t end = sdrs.find("endsdr", at);
        records.push_back(sdrs.substr(at, end + 6 - at));
    }
    // The emulation lines of each template sensor ("... 0x20 0 NUM ..."), and what comes
    // before the first (the management controller) and the last line (mc_enable).
    std::vector<std::string> sensorLines(kTemplateRecords);
    std::string head, tail;
    const std::regex sensorLine("^(sensor_[a-z_]+ 0x20) 0 ([0-9]+)( .*)$");
    std::istringstream lines(emu);
    bool inSensors = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, sensorLine)) {
            inSensors = true;
            const unsigned number = static_cast<unsigned>(std::stoul(m[2]));
            if (number >= 1 && number <= kTemplateRecords) {
                sensorLines[number - 1] += m[1].str() + " 0 @NUM" + m[3].str() + "\n";
            }
        } else if (line.compare(0, 9, "mc_enable") == 0) {
            tail += line + "\n";
        } else if (!inSensors && line.compare(0, 1, "#") != 0) {
            head += line + "\n";
        }
    }
    if (records.size() != kTemplateRecords || tail.empty()) {
        std::fprintf(stderr, "bench_growth_sdr: %s is not the ten-record server\n", source.c_str());
        std::exit(1);
    }
    std::string outSdrs, outEmu = head;
    const std::regex numRe("(sensor_number +)[0-9]+"), instRe("(entity_instance +)([0-9]+)");
    for (unsigned g = 0; g < n; ++g) {
        const unsigned copy = g / kTemplateRecords, i = g % kTemplateRecords;
        const Placement p = place(copy, i);
        std::string r = std::regex_replace(records[i], numRe, "$01" + std::to_string(p.number));
        std::smatch m;
        std::regex_search(r, m, instRe);
        r = std::regex_replace(r, instRe,
                               "$01" + std::to_string(std::stoul(m[2]) + p.instanceOffset));
        outSdrs += r + "\n\n";
        if (p.first) {
            outEmu +=
                std::regex_replace(sensorLines[i], std::regex("@NUM"), std::to_string(p.number));
        }
    }
    writeFile(dir + "/growth.sdrs", outSdrs);
    writeFile(dir + "/server.emu", outEmu + tail);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Kit::Cimom* g_cimom;
TarvikTestKit::LoadedProvider* g_provider;
unsigned g_records;

// Runs one request per iteration; fails the run when the provider fails or answers a count
// other than expected. "cpu": this process's CPU seconds per request.
template <class F>
void requests(benchmark::State& st, std::size_t expected, F request) {
    const double cpu0 = processCpuSeconds();
    unsigned n = 0;
    for (auto _ : st) {
        if (++n == 64) {
            n = 0;
            st.PauseTiming();
            g_cimom->clearCalls();
            Kit::clearLog();
            st.ResumeTiming();
        }
        const TarvikTestKit::Result r = request();
        const std::size_t got = r.instances.size() + r.paths.size();
        if (r.status.rc != 0 || got != expected) {
            st.SkipWithError(("rc " + std::to_string(r.status.rc) + " " + r.status.message + ", " +
                              std::to_string(got) + " answers")
                                 .c_str());
            break;
        }
    }
    st.counters["cpu"] =
        benchmark::Counter((processCpuSeconds() - cpu0) * 1e9, benchmark::Counter::kAvgIterations);
}

// One request per iteration: EnumerateInstances (instances) or EnumerateInstanceNames of a
// class, expected to answer this many.
void registerRequest(const std::string& name, const char* ns, const char* cls, bool instances,
                     std::size_t expected) {
    benchmark::RegisterBenchmark(name.c_str(), [ns, cls, instances,
                                                expected](benchmark::State& st) {
        requests(st, expected, [ns, cls, instances] {
            return instances ? g_provider->enumerateInstances(ns, cls)
                             : g_provider->enumerateInstanceNames(ns, cls);
        });
    })->UseRealTime();
}

// Ignore rules for Tarvik_NumericSensor naming no sensor, rules in all; the library reads them
// again.
void setRules(unsigned rules) {
    static unsigned have = 0;
    for (; have < rules; ++have) {
        g_cimom->add("root/config", "Tarvik_IgnoreInstanceConfig")
            .set("InstanceID", CmpiData(("Tarvik:Ignore:" + std::to_string(have)).c_str()))
            .set("ClassName", CmpiData("Tarvik_NumericSensor"))
            .set("MatchProp", CmpiData("DeviceID"))
            .set("MatchValue", CmpiData(("no-such-sensor." + std::to_string(have)).c_str()));
    }
    TarvikSmashConfig::readConfig(g_cimom->broker(), g_cimom->context());
}

}  // namespace

int main(int argc, char** argv) {
    g_records = 10;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, 10, "--records=") == 0) {
            g_records = static_cast<unsigned>(std::stoul(a.substr(10)));
        } else {
            args.push_back(argv[i]);
        }
    }
    if (g_records == 0 || g_records % kTemplateRecords != 0 || g_records > 4 * kPerLun) {
        std::fprintf(stderr, "bench_growth_sdr: --records: a multiple of 10 up to %u\n",
                     4 * kPerLun);
        return 1;
    }
    char dir[] = "/tmp/tarviksmash-bench-growth-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = dir;
    generate(work, g_records);
    // The templates were read from the tree; the simulator takes the generated ones.
    setenv("TARVIK_EXAMPLE_BMC_DIR", work.c_str(), 1);
    int rc = 0;
    {
        SimulatedBmc::Options options;
        options.name = "growth";
        options.sdrSources = {"growth.sdrs"};
        SimulatedBmc bmc(options);
        const std::string config = work + "/bmcs.conf";
        writeFile(config, "sdr_cache_dir = " + work + "/cache\n[growth]\nhost = " + bmc.host() +
                              "\nuser = admin\npassword = " + options.password +
                              "\nprivilege = admin\nworkaround = opensesspriv\n"
                              "session_timeout_ms = 5000\nretransmission_timeout_ms = 1000\n");
        chmod(config.c_str(), 0600);
        setenv("TARVIK_EXAMPLE_BMC_CONFIG", config.c_str(), 1);

        Kit::Cimom cimom;
        g_cimom = &cimom;
        cimom.add("root/config", "Tarvik_Config")
            .set("InstanceID", CmpiData("Tarvik:Config"))
            .set("Namespace", CmpiData(kSmashNs))
            .set("InteropNamespace", CmpiData("root/interop"))
            .set("StageNamespace", CmpiData(kSmashNs));
        cimom.add("root/config", "Tarvik_NameSpaceConfig")
            .set("InstanceID", CmpiData("Tarvik:NameSpace:ipmi"))
            .set("Name", CmpiData("ipmi"))
            .set("NameSpace", CmpiData(kIpmiNs))
            .set("Priority", CmpiData(CMPIUint16(1)));
        TarvikTestKit::ProviderHost host(cimom);
        TarvikTestKit::LoadedProvider provider =
            host.load(TARVIKSMASH_IPMI_PROVIDER, "TarvikExampleIpmiProvider");
        g_provider = &provider;

        // The first request downloads the SDR; every threshold sensor answers a reading.
        const TarvikTestKit::Result first =
            provider.enumerateInstances(kIpmiNs, "Tarvik_NumericSensor");
        std::size_t sensors = 0, readings = 0;
        for (const auto& inst : first.instances) {
            ++sensors;
            const TarvikTestKit::Value* v = inst.property("CurrentReading");
            readings += v && !v->notFound && !v->null;
        }
        const std::size_t fans =
            provider.enumerateInstances(kSmashNs, "Tarvik_Fan").instances.size();
        // Of ten template records, eight are threshold sensors and three are fan entities; the
        // entity instances of copies 60 apart coincide.
        const std::size_t copies = g_records / kTemplateRecords;
        const std::size_t wantSensors = copies * 8, wantFans = 3 * (copies < 60 ? copies : 60);
        if (first.status.rc != 0 || sensors != wantSensors || readings != sensors ||
            fans != wantFans) {
            std::fprintf(stderr,
                         "bench_growth_sdr: %u records gave %zu sensors (%zu with readings) and "
                         "%zu fans, expected %zu and %zu: %s\n",
                         g_records, sensors, readings, fans, wantSensors, wantFans,
                         first.status.message.c_str());
            rc = 1;
        } else {
            const std::string n = "/records:" + std::to_string(g_records);
            registerRequest("sdr: enumerateInstances/Tarvik_NumericSensor" + n, kIpmiNs,
                            "Tarvik_NumericSensor", true, wantSensors);
            registerRequest("sdr: enumerateInstanceNames/Tarvik_NumericSensor" + n, kIpmiNs,
                            "Tarvik_NumericSensor", false, wantSensors);
            registerRequest("sdr: enumerateInstances/Tarvik_Fan" + n, kSmashNs, "Tarvik_Fan", true,
                            wantFans);
            // Ignore rules, with the smallest SDR only: the instances stay the same, the rules
            // grow.
            if (g_records == 10) {
                for (unsigned rules : {10u, 100u, 1000u, 10000u}) {
                    benchmark::RegisterBenchmark(
                        ("rules: enumerateInstanceNames/Tarvik_NumericSensor/rules:" +
                         std::to_string(rules))
                            .c_str(),
                        [rules, wantSensors](benchmark::State& st) {
                            setRules(rules);
                            requests(st, wantSensors, [] {
                                return g_provider->enumerateInstanceNames(kIpmiNs,
                                                                          "Tarvik_NumericSensor");
                            });
                        })
                        ->UseRealTime();
                }
            }
            int count = static_cast<int>(args.size());
            rc = bench::runAll(count, args.data());
        }
    }
    nftw(
        work.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
    return rc;
}
