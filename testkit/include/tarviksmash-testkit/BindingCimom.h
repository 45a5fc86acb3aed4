// The in-memory CIMOM for code written on the published CMPI C++ binding and called directly by
// the test program, in the binding's own types: what Cimom.h is on the stand-in binding, over the
// provider host's C broker (HostedCimom.h). Include it where the published binding's cmpi/*.h
// are found (never together with the stand-in's), and link the binding's CmpiImpl.cpp, the code
// under test and TarvikSmash::provider_host.
//
//   TarvikTestKit::Binding::Cimom cimom;
//   cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/smash"));
//   EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), "root/smash");
//
// Each member does what the member of the same name in Cimom.h does. The broker and contexts
// are the host's C function tables, so the code under test reaches the CIMOM as a provider in a
// CIMOM does: through the binding's C++ classes and the C broker beneath them. A Cimom also
// points the binding's own broker (the one its constructors of CmpiObjectPath, CmpiArgs,
// CmpiString... use) at its host, as loading a provider does; when it ends, the Cimom made
// before it that is still alive takes that over again.
#ifndef TARVIKSMASH_TESTKIT_BINDINGCIMOM_H
#define TARVIKSMASH_TESTKIT_BINDINGCIMOM_H

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBaseMI.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiProviderBase.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>
#include <cmpi/cmpimacs.h>

#include <tarviksmash-testkit/HostedCimom.h>
#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash-testkit/SystemCapture.h>

namespace TarvikTestKit {
namespace Binding {

using Op = HostedCimom::Op;
using Type = HostedCimom::Type;
using Match = HostedCimom::Match;
using Call = HostedCimom::Call;
using Property = HostedCimom::Property;
using Hold = HostedCimom::Hold;
inline const char* opName(Op op) {
    return HostedCimom::opName(op);
}

// The plain values of the host, and the system-call capture, under this namespace too.
using TarvikTestKit::InstanceValue;
using TarvikTestKit::Named;
using TarvikTestKit::Path;
using TarvikTestKit::Status;
using TarvikTestKit::Value;

using TarvikTestKit::clearLog;
using TarvikTestKit::clearSleeps;
using TarvikTestKit::FileCheck;
using TarvikTestKit::fileChecks;
using TarvikTestKit::FileState;
using TarvikTestKit::LogLine;
using TarvikTestKit::logLines;
using TarvikTestKit::resetFiles;
using TarvikTestKit::resetSystem;
using TarvikTestKit::setFile;
using TarvikTestKit::setManagedPrefixes;
using TarvikTestKit::sleeps;

// Conversions between the binding's classes and the host's plain values, through the binding's
// public API and the C function tables. The binding keeps the CMPI structures of its classes
// protected; the helpers below reach them as the binding lets a derived class do.
namespace Convert {

struct DataAccess : CmpiData {
    explicit DataAccess(CMPIData& d) : CmpiData(d) {}
    static const CMPIData& raw(const CmpiData& d) { return d.*(&DataAccess::_data); }
};

struct ArgsAccess : CmpiArgs {
    explicit ArgsAccess(CMPIArgs* a) : CmpiArgs(a) {}
    static CMPIArgs* raw(const CmpiArgs& a) { return (a.*(&ArgsAccess::getEnc))(); }
};

struct InstanceAccess : CmpiInstance {
    static CMPIInstance* raw(const CmpiInstance& i) { return (i.*(&InstanceAccess::getEnc))(); }
};

inline CmpiData dataOf(CMPIData d) {
    return DataAccess(d);
}

inline Value valueOf(const CmpiData& d) {
    return ProviderHost::valueOf(&DataAccess::raw(d));
}

inline Value valueOf(const CmpiObjectPath& op) {
    CMPIData d;
    d.type = CMPI_ref;
    d.state = op.getEnc() ? CMPI_goodValue : CMPI_nullValue;
    d.value.ref = op.getEnc();
    return ProviderHost::valueOf(&d);
}

inline Path pathOf(const CmpiObjectPath& op) {
    Value v = valueOf(op);
    return v.ref ? *v.ref : Path();
}

inline Named namedOf(const CmpiArgs& args) {
    Named named;
    CMPIArgs* raw = ArgsAccess::raw(args);
    if (!raw) {
        return named;
    }
    const unsigned n = CMGetArgCount(raw, nullptr);
    for (unsigned i = 0; i < n; ++i) {
        CMPIString* name = nullptr;
        CMPIData d = CMGetArgAt(raw, i, &name, nullptr);
        named.emplace_back(name && name->hdl ? static_cast<const char*>(name->hdl) : "",
                           ProviderHost::valueOf(&d));
    }
    return named;
}

inline Status statusOf(CmpiStatus st) {
    Status s;
    s.rc = static_cast<int>(st.rc());
    const char* msg = st.msg();
    s.hasMessage = msg != nullptr;
    s.message = msg ? msg : "";
    return s;
}

inline CmpiStatus cmpiStatusOf(const Status& s) {
    return s.hasMessage ? CmpiStatus(static_cast<CMPIrc>(s.rc), s.message.c_str())
                        : CmpiStatus(static_cast<CMPIrc>(s.rc));
}

// The CMPIData of a plain value; what it refers to is made with broker b and lives as the
// host's objects made outside a request do.
inline CMPIData rawOf(const CMPIBroker* b, const Value& v) {
    CMPIData d;
    ProviderHost::dataOf(b, v, &d);
    return d;
}

inline CmpiArgs argsOf(const CMPIBroker* b, const Named& named) {
    CMPIArgs* raw = CMNewArgs(b, nullptr);
    for (const auto& a : named) {
        CMPIData d = rawOf(b, a.second);
        CMAddArg(raw, a.first.c_str(), d.state == CMPI_goodValue ? &d.value : nullptr, d.type);
    }
    return ArgsAccess(raw);
}

}  // namespace Convert

// CIM NULL of a type, as the CIMOM holds it; carried is what its value field holds, which a
// reader that ignores the NULL state would see.
inline CmpiData nullOf(Type type, unsigned long long carried = 0) {
    CMPIData d;
    d.type = static_cast<CMPIType>(HostedCimom::codeOf(type));
    d.state = CMPI_nullValue;
    d.value.uint64 = carried;
    return Convert::dataOf(d);
}

// The type of a value (Type::NotFound for data not found, or of a type that has no Type).
inline Type typeOf(const CmpiData& data) {
    const Value v = Convert::valueOf(data);
    if (v.notFound) {
        return Type::NotFound;
    }
    for (int t = static_cast<int>(Type::String); t <= static_cast<int>(Type::Real32); ++t) {
        if (HostedCimom::codeOf(static_cast<Type>(t)) == v.type) {
            return static_cast<Type>(t);
        }
    }
    return Type::NotFound;
}

// Embedded-instance data, as a CIMOM hands one out (the binding has no constructor for it).
inline CmpiData instanceData(const CmpiInstance& inst) {
    CMPIData d;
    d.type = CMPI_instance;
    d.state = CMPI_goodValue;
    d.value.inst = Convert::InstanceAccess::raw(inst);
    return Convert::dataOf(d);
}

class Cimom {
  public:
    class Instance {
      public:
        Instance& set(const std::string& name, const CmpiData& value) {
            m_instance.set(name, Convert::valueOf(value));
            return *this;
        }
        Instance& setNull(const std::string& name) {
            m_instance.setNull(name);
            return *this;
        }
        Instance& setNull(const std::string& name, Type type) {
            m_instance.setNull(name, type);
            return *this;
        }
        Instance& setUnchecked(const std::string& name, const CmpiData& value) {
            m_instance.setUnchecked(name, Convert::valueOf(value));
            return *this;
        }
        Instance& remove(const std::string& name) {
            m_instance.remove(name);
            return *this;
        }

      private:
        friend class Cimom;
        explicit Instance(HostedCimom::Instance instance) : m_instance(instance) {}
        HostedCimom::Instance m_instance;
    };

    using Method =
        std::function<CmpiData(const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs& out)>;

    Cimom()
        : m_broker(static_cast<CMPIBroker*>(const_cast<void*>(m_hosted.broker()))),
          m_context(static_cast<CMPIContext*>(m_hosted.context())) {
        std::lock_guard<std::mutex> lock(liveMutex());
        live().push_back(this);
        useBroker(m_broker, m_context);
    }
    ~Cimom() {
        std::lock_guard<std::mutex> lock(liveMutex());
        live().remove(this);
        if (!live().empty()) {
            useBroker(live().back()->m_broker, live().back()->m_context);
        }
    }
    Cimom(const Cimom&) = delete;
    Cimom& operator=(const Cimom&) = delete;

    CmpiBroker& broker() { return m_broker; }
    CmpiContext& context() { return m_context; }
    CmpiContext& newContext() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_contexts.emplace_back(static_cast<CMPIContext*>(m_hosted.newContext()));
        return m_contexts.back();
    }
    // The host beneath, to load providers into the same CIMOM.
    HostedCimom& hosted() { return m_hosted; }

    void declare(const std::string& ns, const std::string& cls,
                 const std::vector<Property>& properties) {
        m_hosted.declare(ns, cls, properties);
    }
    std::vector<Property> declaration(const std::string& ns, const std::string& cls) const {
        return m_hosted.declaration(ns, cls);
    }
    std::vector<std::pair<std::string, std::string>> declaredClasses() const {
        return m_hosted.declaredClasses();
    }
    void removeClass(const std::string& ns, const std::string& cls) {
        m_hosted.removeClass(ns, cls);
    }
    void removeNamespace(const std::string& ns) { m_hosted.removeNamespace(ns); }

    Instance& add(const std::string& ns, const std::string& cls) {
        HostedCimom::Instance added = m_hosted.add(ns, cls);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_instances.push_back(Instance(added));
        return m_instances.back();
    }
    void clear(const std::string& ns, const std::string& cls) { m_hosted.clear(ns, cls); }
    void emptyFor(const std::string& ns, const std::string& cls, unsigned n) {
        m_hosted.emptyFor(ns, cls, n);
    }

    // A CmpiStatus the handler throws reaches the caller as that status.
    void onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                  Method handler) {
        const CMPIBroker* b = m_broker.getEnc();
        m_hosted.onMethod(ns, cls, method,
                          [b, handler](const Path& op, const Named& in, Named& out) -> Value {
                              CMPIData path = Convert::rawOf(b, Value::ofRef(op));
                              CmpiObjectPath cop(path.value.ref);
                              const CmpiArgs cin = Convert::argsOf(b, in);
                              CmpiArgs cout = Convert::argsOf(b, Named());
                              try {
                                  CmpiData answer = handler(cop, cin, cout);
                                  out = Convert::namedOf(cout);
                                  return Convert::valueOf(answer);
                              } catch (CmpiStatus& st) {
                                  throw Convert::statusOf(st);
                              }
                          });
    }

    void setEntry(const std::string& name, const CmpiData& value) {
        m_hosted.setEntry(name, Convert::valueOf(value));
    }
    void setEntry(CmpiContext& ctx, const std::string& name, const CmpiData& value) {
        m_hosted.setEntry(ctx.getEnc(), name, Convert::valueOf(value));
    }
    void removeEntry(const std::string& name) { m_hosted.removeEntry(name); }

    void fail(const Match& match, unsigned nth, const CmpiStatus& status) {
        m_hosted.fail(match, nth, Convert::statusOf(status));
    }
    // A CmpiStatus the thrower throws reaches the caller as that status; any other exception
    // as CMPI_RC_ERR_FAILED with its what() text, as no C++ exception crosses a C broker.
    void fail(const Match& match, unsigned nth, std::function<void()> thrower) {
        m_hosted.fail(match, nth, [thrower] {
            try {
                thrower();
            } catch (CmpiStatus& st) {
                throw Convert::statusOf(st);
            }
        });
    }
    void clearFaults() { m_hosted.clearFaults(); }

    std::shared_ptr<Hold> hold(const Match& match) { return m_hosted.hold(match); }

    std::vector<Call> calls() const { return m_hosted.calls(); }
    std::size_t count(Op op, const std::string& cls = "") const { return m_hosted.count(op, cls); }
    void clearCalls() { m_hosted.clearCalls(); }

  private:
    // Points the binding's own broker at b, as the binding does when it sets up a provider.
    static void useBroker(const CmpiBroker& b, const CmpiContext& ctx) {
        CmpiProviderBase base;
        CmpiBaseMI mi(b, ctx);
        mi.setProviderBase(&base);
    }
    static std::list<Cimom*>& live() {
        static std::list<Cimom*> cimoms;
        return cimoms;
    }
    static std::mutex& liveMutex() {
        static std::mutex m;
        return m;
    }

    HostedCimom m_hosted;
    CmpiBroker m_broker;
    CmpiContext m_context;
    std::mutex m_mutex;
    std::deque<CmpiContext> m_contexts;
    std::deque<Instance> m_instances;
};

}  // namespace Binding
}  // namespace TarvikTestKit

#endif
