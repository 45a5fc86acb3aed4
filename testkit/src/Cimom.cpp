// The in-memory CIMOM of the test kit.
#include <tarviksmash-testkit/Cimom.h>

#include <utility>

namespace TarvikTestKit {

namespace {

std::string text(const CmpiString& s) {
    return s.charPtr() ? s.charPtr() : "";
}

bool matchText(const std::string& want, const std::string& have) {
    return want.empty() || want == have;
}

std::string methodKey(const std::string& ns, const std::string& cls, const std::string& m) {
    return ns + '\n' + cls + '\n' + m;
}

}  // namespace

bool Match::matches(const Call& c) const {
    return (anyOp || op == c.op) && matchText(ns, c.ns) && matchText(cls, c.cls) &&
           matchText(name, c.name);
}

// ---- Hold

void Hold::waitArrived() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_arrived; });
}

bool Hold::arrived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrived;
}

void Hold::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cond.notify_all();
}

// ---- A context with entries of its own

class Cimom::ContextBackend : public CmpiStandIn::Backend {
  public:
    explicit ContextBackend(Cimom& owner) : m_owner(owner) {}

    CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char** properties) override {
        return m_owner.enumInstances(ctx, op, properties);
    }
    CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op, const char* method,
                          const CmpiArgs& in, CmpiArgs& out) override {
        return m_owner.invokeMethod(ctx, op, method, in, out);
    }
    CmpiData getContextEntry(const char* name) override {
        return m_owner.entry(this, name ? name : "");
    }
    void onOperation(Op op, const std::string& ns, const std::string& cls,
                     const std::string& name) override {
        m_owner.onOperation(op, ns, cls, name);
    }

    std::map<std::string, CmpiData> entries;  // guarded by the owner's mutex

  private:
    Cimom& m_owner;
};

// ---- Cimom

Cimom::Cimom() : m_broker(*this) {
    newContext();
}

Cimom::~Cimom() {}

CmpiBroker& Cimom::broker() {
    return m_broker;
}

CmpiContext& Cimom::context() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contextHandles.front();
}

CmpiContext& Cimom::newContext() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.emplace_back(*this);
    m_contextHandles.emplace_back(m_contexts.back());
    return m_contextHandles.back();
}

Cimom::Instance::Instance(Cimom& owner, std::string ns, std::string cls)
    : m_owner(&owner), m_ns(std::move(ns)), m_cls(std::move(cls)) {}

Cimom::Instance& Cimom::Instance::set(const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
    for (auto& p : m_props) {
        if (p.first == name) {
            p.second = value;
            return *this;
        }
    }
    m_props.emplace_back(name, value);
    return *this;
}

Cimom::Instance& Cimom::Instance::setNull(const std::string& name, CmpiStandIn::Type type) {
    return set(name, CmpiStandIn::Access::null(type));
}

Cimom::Instance& Cimom::Instance::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
    for (auto it = m_props.begin(); it != m_props.end(); ++it) {
        if (it->first == name) {
            m_props.erase(it);
            break;
        }
    }
    return *this;
}

Cimom::Instance& Cimom::add(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_classes[Key(ns, cls)];
    list.push_back(Instance(*this, ns, cls));
    return list.back();
}

void Cimom::clear(const std::string& ns, const std::string& cls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classes.erase(Key(ns, cls));
}

void Cimom::emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_empty[Key(ns, cls)] = n;
}

void Cimom::onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                     Method handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_methods[methodKey(ns, cls, method)] = std::move(handler);
}

void Cimom::setEntry(const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.front().entries[name] = value;
}

void Cimom::setEntry(CmpiContext& ctx, const std::string& name, const CmpiData& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_contexts) {
        if (CmpiStandIn::Access::backend(ctx) == &c) {
            c.entries[name] = value;
        }
    }
}

void Cimom::removeEntry(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.front().entries.erase(name);
}

void Cimom::fail(const Match& match, unsigned nth, const CmpiStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(Fault{match, nth, 0, status, nullptr});
}

void Cimom::fail(const Match& match, unsigned nth, std::function<void()> thrower) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(Fault{match, nth, 0, CmpiStatus(CMPI_RC_ERR_FAILED), std::move(thrower)});
}

void Cimom::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::shared_ptr<Hold> Cimom::hold(const Match& match) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto h = std::make_shared<Hold>();
    m_holds.push_back(HoldRule{match, h, false});
    return h;
}

std::vector<Call> Cimom::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::size_t Cimom::count(Op op, const std::string& cls) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& c : m_calls) {
        if (c.op == op && matchText(cls, c.cls)) {
            ++n;
        }
    }
    return n;
}

void Cimom::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void Cimom::enter(const Call& call) {
    std::shared_ptr<Hold> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        for (auto& h : m_holds) {
            if (!h.used && h.match.matches(call)) {
                h.used = true;
                held = h.hold;
                break;
            }
        }
    }
    if (held) {
        std::unique_lock<std::mutex> lock(held->m_mutex);
        held->m_arrived = true;
        held->m_cond.notify_all();
        held->m_cond.wait(lock, [&] { return held->m_released; });
    }
    // Every fault that matches counts the call, also when another one throws on it; of those
    // due, the one added first throws.
    std::function<void()> thrower;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Fault* due = nullptr;
        for (auto& f : m_faults) {
            if (f.match.matches(call)) {
                ++f.seen;
                if (!due && (f.nth == 0 || f.seen == f.nth)) {
                    due = &f;
                }
            }
        }
        if (due) {
            if (!due->thrower) {
                throw due->status;
            }
            thrower = due->thrower;
        }
    }
    if (thrower) {
        thrower();
    }
}

CmpiEnumeration Cimom::enumInstances(const CmpiContext&, const CmpiObjectPath& op, const char**) {
    const std::string ns = text(op.getNameSpace());
    const std::string cls = text(op.getClassName());
    enter(Call{Op::EnumInstances, ns, cls, std::string()});

    auto origin = std::make_shared<const CmpiStandIn::Origin>(
        CmpiStandIn::Origin{this, ns, cls, std::string()});
    std::vector<CmpiData> elements;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto empty = m_empty.find(Key(ns, cls));
    if (empty != m_empty.end() && empty->second > 0) {
        --empty->second;
    } else {
        auto found = m_classes.find(Key(ns, cls));
        if (found != m_classes.end()) {
            for (const auto& inst : found->second) {
                CmpiInstance ci(CmpiObjectPath(ns.c_str(), cls.c_str()));
                for (const auto& p : inst.m_props) {
                    ci.setProperty(p.first.c_str(), p.second);
                }
                elements.push_back(CmpiStandIn::Access::withOrigin(CmpiData(ci), origin));
            }
        }
    }
    return CmpiStandIn::Access::enumeration(origin, std::move(elements));
}

CmpiData Cimom::invokeMethod(const CmpiContext&, const CmpiObjectPath& op, const char* method,
                             const CmpiArgs& in, CmpiArgs& out) {
    const std::string ns = text(op.getNameSpace());
    const std::string cls = text(op.getClassName());
    const std::string name = method ? method : "";
    enter(Call{Op::InvokeMethod, ns, cls, name});
    Method handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_methods.find(methodKey(ns, cls, name));
        if (found == m_methods.end()) {
            throw CmpiStatus(CMPI_RC_ERR_NOT_SUPPORTED);
        }
        handler = found->second;
    }
    auto origin =
        std::make_shared<const CmpiStandIn::Origin>(CmpiStandIn::Origin{this, ns, cls, name});
    return CmpiStandIn::Access::withOrigin(handler(op, in, out), origin);
}

CmpiData Cimom::getContextEntry(const char* name) {
    ContextBackend* first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = &m_contexts.front();
    }
    return entry(first, name ? name : "");
}

CmpiData Cimom::entry(ContextBackend* ctx, const std::string& name) {
    enter(Call{Op::GetContextEntry, std::string(), std::string(), name});
    auto origin = std::make_shared<const CmpiStandIn::Origin>(
        CmpiStandIn::Origin{this, std::string(), std::string(), name});
    CmpiData value;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = ctx->entries.find(name);
        if (found != ctx->entries.end()) {
            value = found->second;
        }
    }
    return CmpiStandIn::Access::withOrigin(value, origin);
}

void Cimom::onOperation(Op op, const std::string& ns, const std::string& cls,
                        const std::string& name) {
    enter(Call{op, ns, cls, name});
}

}  // namespace TarvikTestKit
