// Whose code made an allocation: the caller of operator new is found by walking the stack from
// inside the replacement (AllocationCounter.h), past the replacement itself and the C and C++
// runtimes, to the first frame of other code. The allocation is the library's when that frame
// lies in libtarviksmash.so; the binding's implementation (CmpiImpl.cpp, compiled into the test
// program), the test kit, the base library and the test itself are other code.
//
// Template code of the C++ runtime (std::, __gnu_cxx::) that a program or library instantiates
// itself counts as the runtime too, wherever the copy that runs lies: the dynamic linker binds
// the library's calls of such a function to the program's exported copy when the program has
// one (basic_string::_M_construct in an unoptimised build, say), and the caller behind it is the
// one that counts. Such frames are named with dladdr, which allocates nothing.
//
// Safe inside operator new: the code ranges are collected once, before any measurement
// (prepare()), into fixed arrays, and the walk (_Unwind_Backtrace, warmed up by prepare())
// allocates nothing and takes no lock of ours. Read-only after prepare(), so any thread may walk.
// Include it in exactly one source file of a program, as AllocationCounter.h is.
#ifndef TARVIKSMASH_TESTS_LIBRARY_ALLOCATIONS_H
#define TARVIKSMASH_TESTS_LIBRARY_ALLOCATIONS_H

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The replacement of operator new and everything it calls until the walk is placed in a section
// of its own, so that the walk can step over those frames whatever the compiler inlined. The
// linker defines the bounds of a section whose name is an identifier. The functions in it are
// not inline (an inline function's section is a group of its own, which conflicts with the
// replacements'): hence one source file per program.
#define TARVIKSMASH_ALLOCATION_HOOK [[gnu::section("tarviksmash_alloc_hooks"), gnu::noinline]]

extern "C" {
extern const char __start_tarviksmash_alloc_hooks[] __attribute__((visibility("hidden")));
extern const char __stop_tarviksmash_alloc_hooks[] __attribute__((visibility("hidden")));
}

namespace AllocationCounter {

enum class Owner {
    Other,    // the test program (binding, test kit, the test), the base library, ...
    Library,  // libtarviksmash.so
    Runtime,  // libstdc++, libc, libgcc_s: stepped over to their caller
};

class CodeMap {
  public:
    // The loaded objects' code, collected once; the first call must come before any walk.
    static const CodeMap& get() {
        static const CodeMap map;
        return map;
    }

    bool libraryFound() const { return m_libraryRanges > 0; }

    Owner ownerOf(std::uintptr_t pc) const {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (pc >= m_ranges[i].begin && pc < m_ranges[i].end) {
                return m_ranges[i].owner;
            }
        }
        return Owner::Other;
    }

  private:
    struct Range {
        std::uintptr_t begin;
        std::uintptr_t end;
        Owner owner;
    };
    static constexpr std::size_t kMaxRanges = 32;

    CodeMap() { dl_iterate_phdr(&CodeMap::collect, this); }

    static bool named(const char* base, const char* prefix) {
        return std::strncmp(base, prefix, std::strlen(prefix)) == 0;
    }

    static int collect(dl_phdr_info* info, std::size_t, void* self) {
        CodeMap& map = *static_cast<CodeMap*>(self);
        const char* path = info->dlpi_name ? info->dlpi_name : "";
        const char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        Owner owner;
        if (named(base, "libtarviksmash.so")) {
            owner = Owner::Library;
        } else if (named(base, "libstdc++.so") || named(base, "libc.so") ||
                   named(base, "libgcc_s.so")) {
            owner = Owner::Runtime;
        } else {
            return 0;
        }
        for (int i = 0; i < info->dlpi_phnum && map.m_count < kMaxRanges; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
                const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                map.m_ranges[map.m_count++] = Range{begin, begin + ph.p_memsz, owner};
                map.m_libraryRanges += owner == Owner::Library;
            }
        }
        return 0;
    }

    Range m_ranges[kMaxRanges] = {};
    std::size_t m_count = 0;
    std::size_t m_libraryRanges = 0;
};

inline std::atomic<const CodeMap*> g_codeMap{nullptr};  // set by prepare(), read by the walk

struct Walk {
    Owner owner = Owner::Other;
};

// Whether pc lies in an exported function of namespace std or __gnu_cxx (mangled _ZSt..,
// _ZNSt.., _ZNKSt.., _ZN9__gnu_cxx.., _ZNK9__gnu_cxx.., and the abbreviations Sa, Ss, Sb, Si, So,
// Sd of std::allocator, std::string and the streams).
TARVIKSMASH_ALLOCATION_HOOK bool runtimeTemplate(std::uintptr_t pc) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_sname == nullptr) {
        return false;
    }
    const char* n = info.dli_sname;
    if (std::strncmp(n, "_Z", 2) != 0) {
        return false;
    }
    n += 2;
    if (*n == 'N') {
        ++n;
        if (*n == 'K') {
            ++n;
        }
    }
    if (n[0] == 'S' && std::strchr("tasbiod", n[1]) != nullptr && n[1] != '\0') {
        return true;
    }
    return std::strncmp(n, "9__gnu_cxx", 10) == 0;
}

TARVIKSMASH_ALLOCATION_HOOK _Unwind_Reason_Code walkStep(_Unwind_Context* ctx, void* arg) {
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &beforeInstruction);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    // A return address points after the call; the call itself is one byte before.
    const std::uintptr_t pc = beforeInstruction ? ip : ip - 1;
    const auto hooks = reinterpret_cast<std::uintptr_t>(__start_tarviksmash_alloc_hooks);
    const auto hooksEnd = reinterpret_cast<std::uintptr_t>(__stop_tarviksmash_alloc_hooks);
    if (pc >= hooks && pc < hooksEnd) {
        return _URC_NO_REASON;
    }
    const Owner owner = g_codeMap.load(std::memory_order_acquire)->ownerOf(pc);
    if (owner == Owner::Runtime || runtimeTemplate(pc)) {
        return _URC_NO_REASON;
    }
    static_cast<Walk*>(arg)->owner = owner;
    return _URC_NORMAL_STOP;
}

// The owner of the first frame above operator new outside the runtimes (Other when the walk
// ends first, or before prepare()).
TARVIKSMASH_ALLOCATION_HOOK Owner callerOfAllocation() {
    Walk walk;
    if (g_codeMap.load(std::memory_order_acquire)) {
        _Unwind_Backtrace(&walkStep, &walk);
    }
    return walk.owner;
}

// Collects the code ranges and walks once, so that the walks inside operator new find the
// unwinder resolved and its tables set up. Called before a measurement is armed.
inline const CodeMap& prepare() {
    static const CodeMap* map = [] {
        const CodeMap* m = &CodeMap::get();
        g_codeMap.store(m, std::memory_order_release);
        callerOfAllocation();
        return m;
    }();
    return *map;
}

}  // namespace AllocationCounter

#endif
