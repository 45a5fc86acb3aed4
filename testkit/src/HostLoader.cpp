// ProviderHost: the host's requests, and the loader that opens a provider library as sfcb does
// and drives its MI functions (LoadedProvider).
#include "Host.h"

#include <dlfcn.h>

#include <stdexcept>
#include <unordered_map>

#include <tarviksmash-testkit/Cimom.h>

namespace TarvikTestKit {

using namespace Hosted;

namespace {

// ---- Requests

// The number of the Cimom context a request's context names: 0 (the Cimom's context()) for
// none, or for one of another CIMOM.
unsigned contextOfRequest(Host* h, const CmpiContext* ctx) {
    const Core* core = nullptr;
    unsigned id = 0;
    if (!ctx || !cimomContextOf(ctx->getEnc(), core, id) || core != h->core) {
        return 0;
    }
    return id;
}

struct RequestState {
    explicit RequestState(Host* h, const Request& request) : previous(t_arena) {
        t_arena = &arena;
        context = make<ContextObj>(h, contextOfRequest(h, request.context));
    }
    ~RequestState() { t_arena = previous; }
    Arena* previous;
    Arena arena;
    ContextObj* context;
};

Status statusOf(const CMPIStatus& s) {
    Status out;
    out.rc = s.rc;
    out.hasMessage = s.msg != nullptr && s.msg->hdl != nullptr;
    out.message = out.hasMessage ? static_cast<const char*>(s.msg->hdl) : "";
    return out;
}

}  // namespace

struct ProviderHost::Impl {
    explicit Impl(Cimom& c) : host(c.core()) {
        host.broker.hdl = &host;
        host.broker.bft = &brokerFT;
        host.broker.eft = &brokerEncFT;
        host.broker.xft = &brokerExtFT;
        host.broker.mft = &brokerMemFT;
    }
    ~Impl() {
        std::lock_guard<std::mutex> lock(host.threadsMutex);
        for (ContextObj* c : host.threadContexts) {
            delete c;
            --host.live;
        }
    }
    CMPIContext* newContext(unsigned cimomContext) {
        ContextObj* c = new ContextObj(&host, cimomContext);
        host.global.add(c);
        return &c->enc;
    }
    Host host;
};

ProviderHost::ProviderHost(Cimom& cimom) : m_impl(new Impl(cimom)) {}
ProviderHost::~ProviderHost() {}

const CMPIBroker* ProviderHost::broker() const {
    return &m_impl->host.broker;
}

CMPIContext* ProviderHost::newContext(const CmpiContext* cimomContext) {
    return m_impl->newContext(contextOfRequest(&m_impl->host, cimomContext));
}

CMPIContext* ProviderHost::newContext(unsigned cimomContext) {
    return m_impl->newContext(cimomContext);
}

std::size_t ProviderHost::liveObjects() const {
    return m_impl->host.live.load();
}

struct ProviderHost::Scope::State : RequestState {
    State(Host* h, const Request& request) : RequestState(h, request) {}
};

ProviderHost::Scope::Scope(ProviderHost& host, const Request& request)
    : m_state(new State(&host.m_impl->host, request)) {}
ProviderHost::Scope::~Scope() {}
CMPIContext* ProviderHost::Scope::context() const {
    return &m_state->context->enc;
}

// ---- The loader

namespace {
// The published binding's factory macros put CmpiBaseMI::driveBaseCleanup(void*, ...) into the
// MI's function table through a cast; sfcb calls it as the table's type all the same. The
// mismatch is the binding's, so the function-type check of UBSan is off for this one call.
#if defined(__clang__)
#define TARVIKTESTKIT_NO_FUNCTION_CHECK __attribute__((no_sanitize("function")))
#else
#define TARVIKTESTKIT_NO_FUNCTION_CHECK
#endif
template <class MI>
TARVIKTESTKIT_NO_FUNCTION_CHECK CMPIStatus callCleanup(MI* mi, const CMPIContext* ctx) {
    return mi->ft->cleanup(mi, ctx, 1);
}
}  // namespace

namespace {
// Providers that did not unload (their cleanup failed or refused, as the published binding's
// does for a provider that is not unloadable): the code stays mapped with its MI objects, which
// hold the broker of the host that made them. sfcb has one broker for the life of the process,
// so such a provider may be loaded again only by that host.
struct Pinned {
    unsigned long host;
    int rc;
};
std::mutex g_pinnedMutex;
std::unordered_map<void*, Pinned> g_pinned;

void pin(void* library, unsigned long host, int rc) {
    std::lock_guard<std::mutex> lock(g_pinnedMutex);
    g_pinned.emplace(library, Pinned{host, rc});
}

// Refuses a provider that stayed loaded with the broker of another host, rather than letting
// it call a broker that is gone.
void refuseIfPinned(void* library, const std::string& path, unsigned long host) {
    std::lock_guard<std::mutex> lock(g_pinnedMutex);
    auto it = g_pinned.find(library);
    if (it != g_pinned.end() && it->second.host != host) {
        dlclose(library);
        throw std::logic_error(
            "ProviderHost: " + path + " did not unload in an earlier provider host of this " +
            "process (its cleanup answered rc " + std::to_string(it->second.rc) +
            ") and keeps that host's broker; load it in one host per process (FreshProcess.h " +
            "runs a scenario in a process of its own)");
    }
}
}  // namespace

struct LoadedProvider::Impl {
    Host* host = nullptr;
    void* library = nullptr;
    std::string name;
    CMPIInstanceMI* instanceMI = nullptr;
    CMPIMethodMI* methodMI = nullptr;

    template <class F>
    Result run(const Request& request, F call) {
        Result result;
        RequestState state(host, request);
        ResultObj* r = make<ResultObj>(host, &result);
        CMPIStatus st = call(&state.context->enc, &r->enc);
        result.status = statusOf(st);
        std::lock_guard<std::mutex> lock(r->mutex);
        if (!r->fault.empty()) {
            // What sfcb would not have survived fails the request, whatever the provider said.
            result.status.rc = CMPI_RC_ERR_FAILED;
            result.status.hasMessage = true;
            result.status.message = r->fault;
        }
        return result;
    }

    Path requestPath(const std::string& ns, const std::string& cls) {
        Path p;
        p.ns = ns;
        p.cls = cls;
        return p;
    }

    void close() {
        if (library) {
            const Status st = cleanup(Request());
            if (st.rc != CMPI_RC_OK) {
                pin(library, host->serial, st.rc);
            }
            dlclose(library);
            library = nullptr;
        }
    }

    Status cleanup(const Request& request) {
        Status first;
        auto one = [&](auto* mi) {
            if (!mi) {
                return;
            }
            Result r = run(request, [&](const CMPIContext* ctx, const CMPIResult*) {
                return callCleanup(mi, ctx);
            });
            if (r.status.rc != CMPI_RC_OK && first.rc == CMPI_RC_OK) {
                first = r.status;
            }
        };
        one(instanceMI);
        one(methodMI);
        instanceMI = nullptr;
        methodMI = nullptr;
        return first;
    }
};

LoadedProvider::LoadedProvider(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LoadedProvider::LoadedProvider(LoadedProvider&&) noexcept = default;
LoadedProvider& LoadedProvider::operator=(LoadedProvider&&) noexcept = default;
LoadedProvider::~LoadedProvider() {
    if (m_impl) {
        m_impl->close();
    }
}

bool LoadedProvider::hasInstanceMI() const {
    return m_impl->instanceMI != nullptr;
}
bool LoadedProvider::hasMethodMI() const {
    return m_impl->methodMI != nullptr;
}

namespace {
Result notServed(const char* what) {
    Result r;
    r.status.rc = CMPI_RC_ERR_NOT_SUPPORTED;
    r.status.hasMessage = true;
    r.status.message = std::string("the provider has no ") + what;
    return r;
}

// A const char** for a properties list, or NULL for none.
struct PropertyList {
    explicit PropertyList(const std::vector<std::string>& names) {
        for (const auto& n : names) {
            pointers.push_back(n.c_str());
        }
        pointers.push_back(nullptr);
        empty = names.empty();
    }
    const char** get() { return empty ? nullptr : pointers.data(); }
    std::vector<const char*> pointers;
    bool empty;
};
}  // namespace

Result LoadedProvider::enumerateInstanceNames(const std::string& ns, const std::string& cls,
                                              const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, impl.requestPath(ns, cls));
        return mi->ft->enumerateInstanceNames(mi, ctx, rslt, &op->enc);
    });
}

Result LoadedProvider::enumerateInstances(const std::string& ns, const std::string& cls,
                                          const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    PropertyList props(request.properties);
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, impl.requestPath(ns, cls));
        return mi->ft->enumerateInstances(mi, ctx, rslt, &op->enc, props.get());
    });
}

Result LoadedProvider::getInstance(const Path& path, const Request& request) {
    CMPIInstanceMI* mi = m_impl->instanceMI;
    if (!mi) {
        return notServed("instance MI");
    }
    Impl& impl = *m_impl;
    PropertyList props(request.properties);
    return impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, path);
        return mi->ft->getInstance(mi, ctx, rslt, &op->enc, props.get());
    });
}

Result LoadedProvider::invokeMethod(const Path& path, const std::string& method, const Named& in,
                                    const Request& request) {
    CMPIMethodMI* mi = m_impl->methodMI;
    if (!mi) {
        return notServed("method MI");
    }
    Impl& impl = *m_impl;
    Result result = impl.run(request, [&](const CMPIContext* ctx, const CMPIResult* rslt) {
        PathObj* op = make<PathObj>(impl.host, path);
        ArgsObj* inArgs = make<ArgsObj>(impl.host);
        inArgs->value = in;
        ArgsObj* outArgs = make<ArgsObj>(impl.host);
        CMPIStatus st = mi->ft->invokeMethod(mi, ctx, rslt, &op->enc, method.c_str(), &inArgs->enc,
                                             &outArgs->enc);
        std::lock_guard<std::mutex> lock(outArgs->mutex);
        ResultObj* r = objOf<ResultObj>(rslt);
        r->out->out = outArgs->value;
        return st;
    });
    return result;
}

Status LoadedProvider::cleanup(const Request& request) {
    return m_impl->cleanup(request);
}

void LoadedProvider::unload() {
    m_impl->close();
}

LoadedProvider ProviderHost::load(const std::string& library, const std::string& name,
                                  const Request& request) {
    // RTLD_NODELETE: the code stays mapped after dlclose, so that a leak report at exit can
    // still name the provider's functions.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!lib) {
        const char* err = dlerror();
        throw std::runtime_error("ProviderHost: cannot open " + library + ": " +
                                 (err ? err : "(no reason)"));
    }
    refuseIfPinned(lib, library, m_impl->host.serial);
    std::unique_ptr<LoadedProvider::Impl> impl(new LoadedProvider::Impl());
    impl->host = &m_impl->host;
    impl->library = lib;
    impl->name = name;
    typedef CMPIInstanceMI* (*InstanceFactory)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
    typedef CMPIMethodMI* (*MethodFactory)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
    auto instanceFactory =
        reinterpret_cast<InstanceFactory>(dlsym(lib, (name + "_Create_InstanceMI").c_str()));
    auto methodFactory =
        reinterpret_cast<MethodFactory>(dlsym(lib, (name + "_Create_MethodMI").c_str()));
    if (!instanceFactory && !methodFactory) {
        dlclose(lib);
        throw std::runtime_error("ProviderHost: " + library + " has neither " + name +
                                 "_Create_InstanceMI nor " + name + "_Create_MethodMI");
    }
    std::string failure;
    {
        RequestState state(&m_impl->host, request);
        // Calls a factory; a null MI is the failure, with the status the factory gave.
        auto create = [&](auto factory, const char* symbol) {
            CMPIStatus st = ok();
            auto* mi = factory(&m_impl->host.broker, &state.context->enc, &st);
            if (!mi) {
                Status s = statusOf(st);
                failure =
                    name + symbol + " returned no MI: rc " + std::to_string(s.rc) + " " + s.message;
            }
            return mi;
        };
        if (instanceFactory) {
            impl->instanceMI = create(instanceFactory, "_Create_InstanceMI");
        }
        if (methodFactory && failure.empty()) {
            impl->methodMI = create(methodFactory, "_Create_MethodMI");
        }
    }
    LoadedProvider loaded(std::move(impl));
    if (!failure.empty()) {
        throw std::runtime_error("ProviderHost: " + failure);  // loaded cleans up and closes
    }
    return loaded;
}

}  // namespace TarvikTestKit
