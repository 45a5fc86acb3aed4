// How the configuration's cost grows with its size: n aggregate namespaces and n ignore rules
// (n = 10, 100, 1,000, 10,000) in the in-memory CIMOM. "read" is the first read, a store made
// from the CIMOM (SmashConfigImpl, what the first call of any free function constructs),
// beside a baseline that enumerates the same instances through the binding and copies the same
// properties into plain records; the queries are the store's members that the free functions
// forward to, each beside a baseline doing the same work on plain records under a bare mutex.
//
// Names end in "/n:N"; bench/growth.awk prints the time per record and how each step of ten
// grows, the table the ratios to the baselines.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kit.h"
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiEnumeration.h>
#include <cmpi/CmpiInstance.h>
#include <tarviksmash/SmashConfig.h>

#include "bench_common.h"

namespace {

using TarvikSmashConfig::SmashConfigImpl;

const char* const kClasses[] = {"Tarvik_Fan",      "Tarvik_PowerSupply", "Tarvik_NumericSensor",
                                "Tarvik_Chassis",  "Tarvik_Processor",   "Tarvik_Memory",
                                "Tarvik_Sensor",   "Tarvik_Battery",     "Tarvik_Card",
                                "Tarvik_DiskDrive"};
const unsigned kClassCount = sizeof kClasses / sizeof kClasses[0];

// The same records as plain values, for the baselines.
struct Plain {
    struct Aggregate {
        std::string name;
        std::string ns;
        unsigned short priority;
    };
    struct Ignore {
        std::string cls;
        std::string prop;
        std::string value;
    };
    std::mutex mutex;
    std::vector<Aggregate> aggregates;
    std::vector<Ignore> ignores;
};

std::string text(const CmpiInstance& inst, const char* name) {
    CmpiString s = inst.getProperty(name);
    return s.charPtr() ? s.charPtr() : "";
}

// What any reader of the same instances must do: enumerate both classes through the binding
// and copy their properties.
void readPlain(const CmpiBroker& broker, const CmpiContext& ctx, Plain& out) {
    CmpiBroker& b = const_cast<CmpiBroker&>(broker);
    out.aggregates.clear();
    out.ignores.clear();
    CmpiEnumeration aggregates =
        b.enumInstances(ctx, CmpiObjectPath("root/config", "Tarvik_NameSpaceConfig"), nullptr);
    while (aggregates.hasNext()) {
        CmpiInstance inst = aggregates.getNext();
        CMPIUint16 priority = inst.getProperty("Priority");
        out.aggregates.push_back(
            Plain::Aggregate{text(inst, "Name"), text(inst, "NameSpace"), priority});
    }
    CmpiEnumeration ignores =
        b.enumInstances(ctx, CmpiObjectPath("root/config", "Tarvik_IgnoreInstanceConfig"), nullptr);
    while (ignores.hasNext()) {
        CmpiInstance inst = ignores.getNext();
        out.ignores.push_back(Plain::Ignore{text(inst, "ClassName"), text(inst, "MatchProp"),
                                            text(inst, "MatchValue")});
    }
}

// One configuration of n aggregates (the last one "ipmi") and n ignore rules spread evenly over
// ten classes, its store and its plain copy.
struct Config {
    unsigned n;
    Kit::Cimom cimom;
    std::unique_ptr<SmashConfigImpl> store;
    Plain plain;

    explicit Config(unsigned size) : n(size) {
        cimom.add("root/config", "Tarvik_Config")
            .set("InstanceID", CmpiData("Tarvik:Config"))
            .set("Namespace", CmpiData("root/smash"))
            .set("InteropNamespace", CmpiData("root/interop"))
            .set("StageNamespace", CmpiData("root/stage"));
        for (unsigned i = 0; i < n; ++i) {
            const std::string name = i + 1 == n ? "ipmi" : "aggregate" + std::to_string(i);
            cimom.add("root/config", "Tarvik_NameSpaceConfig")
                .set("InstanceID", CmpiData(("Tarvik:NameSpace:" + std::to_string(i)).c_str()))
                .set("Name", CmpiData(name.c_str()))
                .set("NameSpace", CmpiData(("root/" + name).c_str()))
                .set("Priority", CmpiData(CMPIUint16(i % 65536)));
            cimom.add("root/config", "Tarvik_IgnoreInstanceConfig")
                .set("InstanceID", CmpiData(("Tarvik:Ignore:" + std::to_string(i)).c_str()))
                .set("ClassName", CmpiData(kClasses[i % kClassCount]))
                .set("MatchProp", CmpiData("DeviceID"))
                .set("MatchValue", CmpiData((std::to_string(i) + ".1").c_str()));
        }
        store.reset(new SmashConfigImpl(cimom.broker(), cimom.context()));
        readPlain(cimom.broker(), cimom.context(), plain);
        if (store->getAggregateNamespaces().size() != n ||
            store->getIgnoreInstances("").size() != n ||
            store->getAggregateNamespace("ipmi").empty()) {
            std::fprintf(stderr, "bench_growth_config: the store of %u does not hold them\n", n);
            std::exit(1);
        }
    }
};

// Runs fn once per iteration with the CIMOM's call log and the recorded log lines forgotten
// before each, outside the timed part: a read of n records logs about 6 n calls.
template <class F>
void timedFresh(benchmark::State& st, Kit::Cimom& cimom, F fn) {
    for (auto _ : st) {
        st.PauseTiming();
        cimom.clearCalls();
        Kit::clearLog();
        st.ResumeTiming();
        fn();
    }
}

void registerSize(Config& c) {
    const std::string n = "/n:" + std::to_string(c.n);
    Config* cfg = &c;

    benchmark::RegisterBenchmark(("config: first read" + n).c_str(), [cfg](benchmark::State& st) {
        timedFresh(st, cfg->cimom, [cfg] {
            SmashConfigImpl store(cfg->cimom.broker(), cfg->cimom.context());
            benchmark::DoNotOptimize(&store);
        });
    });
    benchmark::RegisterBenchmark(
        ("base/config: first read" + n).c_str(), [cfg](benchmark::State& st) {
            Plain plain;
            timedFresh(st, cfg->cimom, [cfg, &plain] {
                readPlain(cfg->cimom.broker(), cfg->cimom.context(), plain);
            });
            st.SetLabel("enumerate+copy");
        });

    // Queries: each has the same work in its baseline, a scan or a copy of the same records.
    bench::op("config: getIpmiNs (last of n)" + n, nullptr,
              [cfg] { benchmark::DoNotOptimize(cfg->store->getAggregateNamespace("ipmi")); });
    bench::baseline("config: getIpmiNs (last of n)" + n, "mutex+scan", [cfg] {
        std::lock_guard<std::mutex> lock(cfg->plain.mutex);
        for (const Plain::Aggregate& a : cfg->plain.aggregates) {
            if (a.name == "ipmi") {
                std::string ns = a.ns;
                benchmark::DoNotOptimize(ns);
                break;
            }
        }
    });
    bench::op("config: getAggregateNamespaces" + n, nullptr,
              [cfg] { benchmark::DoNotOptimize(cfg->store->getAggregateNamespaces()); });
    bench::baseline("config: getAggregateNamespaces" + n, "mutex+copy", [cfg] {
        std::lock_guard<std::mutex> lock(cfg->plain.mutex);
        std::vector<Plain::Aggregate> copy = cfg->plain.aggregates;
        benchmark::DoNotOptimize(copy);
    });
    bench::op("config: getAggregatedNamespaceList" + n, nullptr, [cfg] {
        thread_local std::vector<std::string> out;
        cfg->store->getAggregatedNamespaceList("hal", out);
        benchmark::DoNotOptimize(out.data());
    });
    bench::baseline("config: getAggregatedNamespaceList" + n, "mutex+copy", [cfg] {
        thread_local std::vector<std::string> out;
        std::lock_guard<std::mutex> lock(cfg->plain.mutex);
        out.clear();
        for (const Plain::Aggregate& a : cfg->plain.aggregates) {
            out.push_back(a.ns);
        }
        benchmark::DoNotOptimize(out.data());
    });
    static const std::string fan = "Tarvik_Fan";
    bench::op("config: getIgnoreInstances(n/10 match)" + n, nullptr,
              [cfg] { benchmark::DoNotOptimize(cfg->store->getIgnoreInstances(fan)); });
    bench::baseline("config: getIgnoreInstances(n/10 match)" + n, "mutex+scan+copy", [cfg] {
        std::lock_guard<std::mutex> lock(cfg->plain.mutex);
        std::vector<Plain::Ignore> out;
        for (const Plain::Ignore& i : cfg->plain.ignores) {
            if (i.cls == fan) {
                out.push_back(i);
            }
        }
        benchmark::DoNotOptimize(out.data());
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks refer to them until runAll returns.
    std::vector<std::unique_ptr<Config>> configs;
    for (unsigned n : {10u, 100u, 1000u, 10000u}) {
        configs.emplace_back(new Config(n));
        registerSize(*configs.back());
    }
    return bench::runAll(argc, argv);
}
