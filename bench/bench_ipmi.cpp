// IPMI availability: ipmiAvailable with the node count learned (run once with --nodes=1 and once
// with --nodes=8, since the count is learned once per process), in simulation mode, and the
// learned ipmiNodesNum. The device files and the simulation marker are the test kit's fake
// files, answered by its interposed access and stat; the baselines make the same system calls
// directly, so the ratio shows what the library adds to them.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarvik/Tarvik.h>
#include "Kit.h"
#include <tarviksmash/SmashDevice.h>

#include "bench_common.h"

namespace {

const CmpiBroker* g_broker;
const CmpiContext* g_ctx;
int g_nodes = 1;

void setFiles() {
    Kit::resetFiles();
    for (int i = 0; i < g_nodes; ++i) {
        Kit::setFile("/dev/ipmi" + std::to_string(i), Kit::FileState::ReadWrite);
    }
    Kit::setFile("/var/log/ipmi", Kit::FileState::Directory);
}

// Forgets the recorded file checks now and then.
template <class F>
void timedWithResets(benchmark::State& st, F fn) {
    bench::timedWithResets(st, setFiles, fn);
}

// What ipmiAvailable does for n nodes, written out with the system calls.
__attribute__((noinline)) bool accessLoop(std::string& reason, int nodes) {
    reason.clear();
    bool ok = true;
    for (int i = 0; i < nodes; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/ipmi%d", i);
        if (access(path, F_OK) != 0) {
            reason = std::string("File ") + path + " not found";
            ok = false;
        } else if (access(path, R_OK | W_OK) != 0) {
            reason = std::string("Current user doesn't have access to file ") + path;
            ok = false;
        }
    }
    return ok;
}

__attribute__((noinline)) bool statMarker(std::string& reason) {
    reason.clear();
    struct stat st;
    return stat("/var/log/ipmi", &st) == 0;
}

std::atomic<int> g_plainCount{-1};

void registerAll() {
    const std::string nodes = "nodes:" + std::to_string(g_nodes);
    benchmark::RegisterBenchmark(("ipmiAvailable/" + nodes).c_str(), [](benchmark::State& st) {
        std::string reason;
        timedWithResets(st, [&] {
            benchmark::DoNotOptimize(TarvikSmash::ipmiAvailable(reason, *g_broker, *g_ctx));
        });
        if (!reason.empty()) {
            st.SkipWithError(reason.c_str());
        }
    });
    benchmark::RegisterBenchmark(("base/ipmiAvailable/" + nodes).c_str(), [](benchmark::State& st) {
        std::string reason;
        timedWithResets(st, [&] { benchmark::DoNotOptimize(accessLoop(reason, g_nodes)); });
        st.SetLabel("access loop");
    });
    if (g_nodes != 1) {
        return;
    }
    benchmark::RegisterBenchmark("ipmiAvailable/simulation", [](benchmark::State& st) {
        std::string reason;
        TarvikSimulation = true;
        timedWithResets(st, [&] {
            benchmark::DoNotOptimize(TarvikSmash::ipmiAvailable(reason, *g_broker, *g_ctx));
        });
        TarvikSimulation = false;
    });
    benchmark::RegisterBenchmark("base/ipmiAvailable/simulation", [](benchmark::State& st) {
        std::string reason;
        timedWithResets(st, [&] { benchmark::DoNotOptimize(statMarker(reason)); });
        st.SetLabel("stat");
    });
    benchmark::RegisterBenchmark("ipmiNodesNum/learned", [](benchmark::State& st) {
        for (auto _ : st) {
            benchmark::DoNotOptimize(TarvikSmash::ipmiNodesNum(*g_broker, *g_ctx));
        }
    });
    benchmark::RegisterBenchmark("base/ipmiNodesNum/learned", [](benchmark::State& st) {
        for (auto _ : st) {
            benchmark::DoNotOptimize(g_plainCount.load(std::memory_order_acquire));
        }
        st.SetLabel("atomic load");
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Our own option, --nodes=N, taken out before the benchmark library reads the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--nodes=", 8) == 0) {
            g_nodes = std::atoi(argv[i] + 8);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (g_nodes < 1 || g_nodes > 64) {
        std::fprintf(stderr, "bench_ipmi: --nodes must be from 1 to 64\n");
        return 1;
    }

    auto* cimom = new Kit::Cimom;  // lives until the process ends
    cimom->add("root/cimv2", "Tarvik_Chassis")
        .set("IpmiNodeCount", CmpiData(CMPIUint16(static_cast<unsigned short>(g_nodes))));
    g_broker = &cimom->broker();
    g_ctx = &cimom->context();
    setFiles();
    // Learn the count now; every measured call then finds it.
    if (TarvikSmash::ipmiNodesNum(*g_broker, *g_ctx) != g_nodes) {
        std::fprintf(stderr, "bench_ipmi: the node count was not learned\n");
        return 1;
    }
    g_plainCount = g_nodes;
    std::string reason;
    if (!TarvikSmash::ipmiAvailable(reason, *g_broker, *g_ctx)) {
        std::fprintf(stderr, "bench_ipmi: IPMI not available: %s\n", reason.c_str());
        return 1;
    }
    registerAll();
    return bench::runAll(argc, argv);
}
