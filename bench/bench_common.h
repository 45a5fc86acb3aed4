// Registration helpers shared by the benchmark programs, and the naming that bench/run reads:
//
//   "<operation>/<case>"       the library's call; its label is the target ratio, if any
//   "base/<operation>/<case>"  the baseline of that case; its label says what it does
//   "floor/<operation>/<case>" the least work of that case, where one is measured; its label
//                              says what it does
//
// bench/run pairs each operation with the baseline and floor of the same name (thread counts
// included) and prints their times, the ratio to the baseline and the difference to the floor.
// Targets, space-separated in the operation's label: "<=R" a ratio to the baseline, "<=Nns" a
// time, "<=floor+Nns" the floor's time plus N ns.
#ifndef TARVIKSMASH_BENCH_COMMON_H
#define TARVIKSMASH_BENCH_COMMON_H

#include <string>
#include <utility>

#include <benchmark/benchmark.h>

namespace bench {

// Registers fn, called once per iteration, as the library's side of a case.
template <class F>
benchmark::internal::Benchmark* op(const std::string& name, const char* target, F fn) {
    return benchmark::RegisterBenchmark(name.c_str(), [fn, target](benchmark::State& st) {
        for (auto _ : st) {
            fn();
        }
        if (target) {
            st.SetLabel(target);
        }
    });
}

// Registers fn as the baseline of the case name; kind describes it in the table.
template <class F>
benchmark::internal::Benchmark* baseline(const std::string& name, const char* kind, F fn) {
    return benchmark::RegisterBenchmark(("base/" + name).c_str(), [fn, kind](benchmark::State& st) {
        for (auto _ : st) {
            fn();
        }
        st.SetLabel(kind);
    });
}

// Registers fn as the floor of the case name; kind describes it in the table.
template <class F>
benchmark::internal::Benchmark* floor(const std::string& name, const char* kind, F fn) {
    return benchmark::RegisterBenchmark(("floor/" + name).c_str(),
                                        [fn, kind](benchmark::State& st) {
                                            for (auto _ : st) {
                                                fn();
                                            }
                                            st.SetLabel(kind);
                                        });
}

// Hides a value from the optimiser, so that each iteration works on an unknown input.
template <class T>
T opaque(T v) {
    benchmark::DoNotOptimize(v);
    return v;
}

// Runs the registered benchmarks with the usual command line.
inline int runAll(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs fn once per iteration and, every kResetEvery iterations, reset outside the timed part:
// the test kit records every CIMOM call, log line and file check, and those records must not
// grow through the run.
const unsigned kResetEvery = 1024;

template <class R, class F>
void timedWithResets(benchmark::State& st, R reset, F fn) {
    unsigned n = 0;
    for (auto _ : st) {
        if (++n == kResetEvery) {
            n = 0;
            st.PauseTiming();
            reset();
            st.ResumeTiming();
        }
        fn();
    }
}

}  // namespace bench

#endif
