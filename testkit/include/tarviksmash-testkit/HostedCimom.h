// The in-memory CIMOM of Cimom.h with its provider host (ProviderHost.h), in plain C++ values
// only: for test programs compiled against a real CMPI binding, which cannot include the
// stand-in's headers. It owns a Cimom and a ProviderHost over it; the broker and the contexts it
// hands out are the host's C function tables, so code on the published binding calls it as it
// calls a CIMOM. Everything below does what the member of the same name in Cimom.h does, with
// Value for CmpiData and Status for CmpiStatus.
//
//   TarvikTestKit::HostedCimom cimom;
//   cimom.add("root/config", "Tarvik_Config")
//       .set("Namespace", TarvikTestKit::Value::ofString("root/smash"));
//   CmpiBroker broker(static_cast<CMPIBroker*>(const_cast<void*>(cimom.broker())));
//   CmpiContext ctx(static_cast<CMPIContext*>(cimom.context()));
//
// <tarviksmash-testkit/BindingCimom.h> puts the published binding's types on top of this.
// All members are thread-safe.
#ifndef TARVIKSMASH_TESTKIT_HOSTEDCIMOM_H
#define TARVIKSMASH_TESTKIT_HOSTEDCIMOM_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tarviksmash-testkit/ProviderHost.h>

namespace TarvikTestKit {

class HostedCimom {
  public:
    // The operations the CIMOM logs, in the order of Cimom.h's Op. On a C broker conversions of
    // values happen in the provider, so Convert is never logged.
    enum class Op {
        EnumInstances,
        HasNext,
        GetNext,
        GetProperty,
        Convert,
        InvokeMethod,
        GetContextEntry,
        GetInstance,
        EnumInstanceNames,
    };
    static const char* opName(Op op);

    // The types a property is declared with, in the order of Cimom.h's Type.
    enum class Type {
        NotFound,
        String,
        Uint16,
        Uint32,
        Sint32,
        Real64,
        Instance,
        Ref,
        Chars,
        Boolean,
        Char16,
        Uint8,
        Uint64,
        Sint8,
        Sint16,
        Sint64,
        Real32,
    };
    // The CimType code of a type (CimType::null for NotFound).
    static unsigned codeOf(Type type);

    struct Property {
        std::string name;
        Type type;
        bool key = false;
    };

    struct Call {
        Op op;
        std::string ns;
        std::string cls;
        std::string name;
    };

    struct Match {
        bool anyOp = true;
        Op op = Op::EnumInstances;
        std::string ns;
        std::string cls;
        std::string name;

        static Match any() { return Match(); }
        static Match on(Op o, const std::string& cls = "", const std::string& name = "") {
            Match m;
            m.anyOp = false;
            m.op = o;
            m.cls = cls;
            m.name = name;
            return m;
        }
    };

    class Hold {
      public:
        void waitArrived();
        bool arrived();
        void release();

      private:
        friend class HostedCimom;
        std::shared_ptr<void> m_hold;  // the Cimom's Hold
    };

    // An instance added to the CIMOM; copies refer to the same instance.
    class Instance {
      public:
        Instance& set(const std::string& name, const Value& value);
        Instance& setNull(const std::string& name);
        Instance& setNull(const std::string& name, Type type);
        Instance& setUnchecked(const std::string& name, const Value& value);
        Instance& remove(const std::string& name);

      private:
        friend class HostedCimom;
        void* m_instance = nullptr;  // the Cimom's Instance
    };

    HostedCimom();
    ~HostedCimom();
    HostedCimom(const HostedCimom&) = delete;
    HostedCimom& operator=(const HostedCimom&) = delete;

    // The CMPIBroker* of the host, as const void*.
    const void* broker() const;
    // A CMPIContext* (as void*) answering from the Cimom's context; it lives as long as this
    // object, and objects made with it outside a request are released when this object ends.
    void* context();
    // A further CMPIContext* with entries of its own.
    void* newContext();
    // The provider host, to load providers into the same CIMOM.
    ProviderHost& host();

    void declare(const std::string& ns, const std::string& cls,
                 const std::vector<Property>& properties);
    std::vector<Property> declaration(const std::string& ns, const std::string& cls) const;
    std::vector<std::pair<std::string, std::string>> declaredClasses() const;
    void removeClass(const std::string& ns, const std::string& cls);
    void removeNamespace(const std::string& ns);

    Instance add(const std::string& ns, const std::string& cls);
    void clear(const std::string& ns, const std::string& cls);
    void emptyFor(const std::string& ns, const std::string& cls, unsigned n);

    // A handler's exception reaches the broker's caller: a Status as that status, anything
    // else as CMPI_RC_ERR_FAILED with its what() text.
    using Method = std::function<Value(const Path& op, const Named& in, Named& out)>;
    void onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                  Method handler);

    // Entries of context(), or of a context from context() or newContext().
    void setEntry(const std::string& name, const Value& value);
    void setEntry(void* context, const std::string& name, const Value& value);
    void removeEntry(const std::string& name);

    void fail(const Match& match, unsigned nth, const Status& status);
    // thrower may throw a Status, which reaches the caller as that status.
    void fail(const Match& match, unsigned nth, std::function<void()> thrower);
    void clearFaults();

    std::shared_ptr<Hold> hold(const Match& match);

    std::vector<Call> calls() const;
    std::size_t count(Op op, const std::string& cls = "") const;
    void clearCalls();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TarvikTestKit

#endif
