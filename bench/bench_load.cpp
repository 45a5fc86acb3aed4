// Loading the library: the time of dlopen of libtarviksmash.so.1 into a process that already has
// what a provider brings (the published binding and the base library's stand-in, linked by this
// program and so in the global scope), including the load-time initialisation of its units. Each
// iteration loads the library afresh and unloads it again outside the timed part; a library that
// stays loaded after dlclose would make later iterations measure nothing, so that is an error.
//
//   bench_load [--library=PATH]   another build of the library, e.g. an older one to compare
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench_common.h"

namespace {

const char* const kLoadTarget = "<=1000000ns";  // under 1 ms

std::string g_library = TARVIKSMASH_LIBRARY_PATH;

// One fresh load with the given dlopen mode, timed by hand so that the unload is left out.
void loadOnce(benchmark::State& st, int mode) {
    if (void* already = dlopen(g_library.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(already);
        st.SkipWithError("the library is loaded before the first iteration");
        return;
    }
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        void* handle = dlopen(g_library.c_str(), mode);
        const auto end = std::chrono::steady_clock::now();
        if (!handle) {
            st.SkipWithError(dlerror());
            return;
        }
        st.SetIterationTime(std::chrono::duration<double>(end - start).count());
        dlclose(handle);
        if (void* still = dlopen(g_library.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(still);
            st.SkipWithError("the library stays loaded after dlclose");
            return;
        }
    }
    st.SetLabel(kLoadTarget);
}

}  // namespace

int main(int argc, char** argv) {
    const char prefix[] = "--library=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, sizeof prefix - 1) == 0) {
            g_library = argv[i] + sizeof prefix - 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::RegisterBenchmark("dlopen/lazy", [](benchmark::State& st) {
        loadOnce(st, RTLD_LAZY | RTLD_LOCAL);
    })->UseManualTime();
    benchmark::RegisterBenchmark("dlopen/now", [](benchmark::State& st) {
        loadOnce(st, RTLD_NOW | RTLD_LOCAL);
    })->UseManualTime();
    return bench::runAll(argc, argv);
}
