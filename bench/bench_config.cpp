// The configuration free functions, once the process-wide store exists, from 1, 2, 4, 8 and 16
// threads, each beside a baseline with the same thread count: a bare std::mutex guarding a copy
// of the same data (a string, or the same records for the list queries).
//
// Times are wall-clock time per call of all threads together (UseRealTime), so the ratio to the
// baseline is the inverse ratio of total throughput.
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kit.h"
#include <tarviksmash/SmashConfig.h>

#include "bench_common.h"

namespace {

using namespace TarvikSmashConfig;

// Total throughput from 16 threads at least that of the bare mutex.
const char* const kTarget16 = "<=1.0";

// What the CIMOM serves, and what the baselines copy.
const char* const kSmashNs = "root/cimv2";
const char* const kInteropNs = "root/interop";
const char* const kStageNs = "root/stage";
struct AggregateRow {
    const char* name;
    const char* ns;
    unsigned short priority;
};
const AggregateRow kAggregates[] = {{"hal", "root/hal", 1},
                                    {"storage", "root/storage", 2},
                                    {"network", "root/network", 3},
                                    {"ipmi", "root/ipmi", 4}};
struct IgnoreRow {
    const char* cls;
    const char* prop;
    const char* value;
};
const IgnoreRow kIgnores[] = {{"Tarvik_Fan", "DeviceID", "29.1"},
                              {"Tarvik_Chassis", "Tag", "23.0"},
                              {"Tarvik_Fan", "DeviceID", "30.2"}};

const CmpiBroker* g_broker;
const CmpiContext* g_ctx;

// The baselines' own copies of the same data, each behind one bare mutex.
struct Plain {
    std::mutex mutex;
    std::string smashNs = kSmashNs;
    std::string interopNs = kInteropNs;
    std::string stageNs = kStageNs;
    struct Aggregate {
        std::string name;
        std::string ns;
        unsigned short priority;
    };
    std::vector<Aggregate> aggregates;
    struct Ignore {
        std::string cls;
        std::string prop;
        std::string value;
    };
    std::vector<Ignore> ignores;

    Plain() {
        for (const AggregateRow& a : kAggregates) {
            aggregates.push_back(Aggregate{a.name, a.ns, a.priority});
        }
        for (const IgnoreRow& i : kIgnores) {
            ignores.push_back(Ignore{i.cls, i.prop, i.value});
        }
    }
    std::string copy(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        return s;
    }
    std::string aggregate(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Aggregate& a : aggregates) {
            if (a.name == name) {
                return a.ns;
            }
        }
        return std::string();
    }
    std::vector<Aggregate> allAggregates() {
        std::lock_guard<std::mutex> lock(mutex);
        return aggregates;
    }
    std::vector<Ignore> ignoresOf(const std::string& cls) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Ignore> out;
        for (const Ignore& i : ignores) {
            if (cls.empty() || i.cls == cls) {
                out.push_back(i);
            }
        }
        return out;
    }
    void namespaceList(std::vector<std::string>& out) {
        std::lock_guard<std::mutex> lock(mutex);
        out.clear();
        for (const Aggregate& a : aggregates) {
            out.push_back(a.ns);
        }
    }
};

Plain* g_plain;

// Registers fn and its baseline at every thread count, timed by the wall clock.
template <class F, class B>
void both(const std::string& name, F fn, B base) {
    auto lib = benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& st) {
        for (auto _ : st) {
            fn();
        }
        if (st.threads() == 16) {
            st.SetLabel(kTarget16);
        }
    });
    auto plain =
        benchmark::RegisterBenchmark(("base/" + name).c_str(), [base](benchmark::State& st) {
            for (auto _ : st) {
                base();
            }
            st.SetLabel("mutex+copy");
        });
    for (auto* b : {lib, plain}) {
        b->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(16);
    }
}

void registerQueries() {
    both(
        "getSmashNs", [] { benchmark::DoNotOptimize(getSmashNs(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->copy(g_plain->smashNs).data()); });
    both(
        "getInteropNamespace",
        [] { benchmark::DoNotOptimize(getInteropNamespace(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->copy(g_plain->interopNs).data()); });
    both(
        "getSmashStageNs",
        [] { benchmark::DoNotOptimize(getSmashStageNs(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->copy(g_plain->stageNs).data()); });
    // "hal" is the first aggregate record, "ipmi" the last.
    both(
        "getHalNs", [] { benchmark::DoNotOptimize(getHalNs(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->aggregate("hal").data()); });
    both(
        "getIpmiNs", [] { benchmark::DoNotOptimize(getIpmiNs(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->aggregate("ipmi").data()); });
    static const std::string absent = "absent-aggregate";
    both(
        "getAggregateNamespace/absent",
        [] { benchmark::DoNotOptimize(getAggregateNamespace(*g_broker, *g_ctx, absent).data()); },
        [] { benchmark::DoNotOptimize(g_plain->aggregate(absent).data()); });
    both(
        "getAggregateNamespaces",
        [] { benchmark::DoNotOptimize(getAggregateNamespaces(*g_broker, *g_ctx).data()); },
        [] { benchmark::DoNotOptimize(g_plain->allAggregates().data()); });
    static const std::string fan = "Tarvik_Fan";
    both(
        "getIgnoreInstances/Tarvik_Fan",
        [] { benchmark::DoNotOptimize(getIgnoreInstances(*g_broker, *g_ctx, fan).data()); },
        [] { benchmark::DoNotOptimize(g_plain->ignoresOf(fan).data()); });
    static const std::string hal = "hal";
    both(
        "getAggregatedNamespaceList",
        [] {
            thread_local std::vector<std::string> out;
            getAggregatedNamespaceList(*g_broker, *g_ctx, hal, out);
            benchmark::DoNotOptimize(out.data());
        },
        [] {
            thread_local std::vector<std::string> out;
            g_plain->namespaceList(out);
            benchmark::DoNotOptimize(out.data());
        });
}

}  // namespace

int main(int argc, char** argv) {
    // Lives until the process ends, like the store that is read from it.
    auto* cimom = new Kit::Cimom;
    cimom->add("root/config", "Tarvik_Config")
        .set("Namespace", CmpiData(kSmashNs))
        .set("InteropNamespace", CmpiData(kInteropNs))
        .set("StageNamespace", CmpiData(kStageNs));
    for (const AggregateRow& a : kAggregates) {
        cimom->add("root/config", "Tarvik_NameSpaceConfig")
            .set("Name", CmpiData(a.name))
            .set("NameSpace", CmpiData(a.ns))
            .set("Priority", CmpiData(CMPIUint16(a.priority)));
    }
    for (const IgnoreRow& i : kIgnores) {
        cimom->add("root/config", "Tarvik_IgnoreInstanceConfig")
            .set("ClassName", CmpiData(i.cls))
            .set("MatchProp", CmpiData(i.prop))
            .set("MatchValue", CmpiData(i.value));
    }
    g_broker = &cimom->broker();
    g_ctx = &cimom->context();
    g_plain = new Plain;

    // Create the store now, so that every measured call finds it made.
    singletonInit(*g_broker, *g_ctx);
    if (getIpmiNs(*g_broker, *g_ctx) != "root/ipmi" || getSmashNs(*g_broker, *g_ctx) != kSmashNs) {
        std::fprintf(stderr, "bench_config: the store does not hold what the CIMOM serves\n");
        return 1;
    }
    registerQueries();
    return bench::runAll(argc, argv);
}
