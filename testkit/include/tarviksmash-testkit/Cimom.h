// The in-memory CIMOM of the test kit, in the published CMPI C++ binding's types, for unit tests
// of the library and of providers that use it. Its broker and contexts are the provider host's C
// function tables (ProviderHost.h), so the code under test reaches the CIMOM as a provider in a
// CIMOM does: through the binding's C++ classes and the C broker beneath them.
//
//   TarvikTestKit::Cimom cimom;
//   cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/smash"));
//   cimom.fail(TarvikTestKit::Match::on(TarvikTestKit::Op::GetNext), 2,
//              CmpiStatus(CMPI_RC_ERR_FAILED, "boom"));       // the 2nd getNext throws
//   EXPECT_EQ(TarvikSmash::getSmashNamespaceName(cimom.broker(), cimom.context()), "root/smash");
//   EXPECT_EQ(cimom.count(TarvikTestKit::Op::EnumInstances, "Tarvik_Config"), 1u);
//
// Providers built as a CIMOM loads them run against the same CIMOM through a ProviderHost
// (TarvikTestKit::ProviderHost host(cimom); host.load(...)).
//
// Namespaces hold classes, classes hold instances in the order they were added; enumerations
// return copies, so a test may change the content while the code under test runs.
//
// As in a real CIMOM, an instance of a declared class answers every property the class
// declares, CIM NULL of the declared type where the test set none, and not found for any other
// name; the classes the library reads are declared from the start (see Cimom()). Setting a
// value of another type throws std::invalid_argument unless done with setUnchecked, and an
// up-call for a class or namespace the CIMOM does not have fails as sfcb fails it.
//
// Every operation that reaches the CIMOM (instance up-calls, hasNext, getNext, property reads of
// instances that came from it, method calls, context entries) is logged, can be made to throw,
// and can be held until the test releases it; ProviderHost.h says how each is logged. The
// binding converts values itself, so no conversion reaches the CIMOM (Op::Convert is never
// logged), and no C++ exception crosses the C broker: a CmpiStatus thrown by a fault or a method
// handler reaches the caller as that status, any other exception as CMPI_RC_ERR_FAILED with its
// what() text. A failed up-call whose status has no text reaches the caller with an empty text,
// as sfcb hands it on.
//
// A Cimom also points the binding's own broker (the one its constructors of CmpiObjectPath,
// CmpiArgs, CmpiString... use) at its host, as loading a provider does; when it ends, the Cimom
// made before it that is still alive takes that over again. All members are thread-safe.
#ifndef TARVIKSMASH_TESTKIT_CIMOM_H
#define TARVIKSMASH_TESTKIT_CIMOM_H

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiArgs.h>
#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiContext.h>
#include <cmpi/CmpiData.h>
#include <cmpi/CmpiInstance.h>
#include <cmpi/CmpiObjectPath.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/CmpiString.h>

#include <tarviksmash-testkit/ProviderHost.h>
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash-testkit/Values.h>

namespace TarvikTestKit {

class Core;

// Between the binding's classes and the kit's plain values, through the binding's public API
// and the C function tables.
namespace Convert {
CmpiData dataOf(CMPIData d);
Value valueOf(const CmpiData& d);
Value valueOf(const CmpiObjectPath& op);
Path pathOf(const CmpiObjectPath& op);
Named namedOf(const CmpiArgs& args);
Status statusOf(CmpiStatus st);
CmpiStatus cmpiStatusOf(const Status& s);
// The CMPIData of a plain value; what it refers to is made with broker b and lives as the
// host's objects made outside a request do.
CMPIData rawOf(const CMPIBroker* b, const Value& v);
CmpiArgs argsOf(const CMPIBroker* b, const Named& named);
}  // namespace Convert

// CIM NULL of a type, as the CIMOM holds it; carried is what its value field holds, which a
// reader that ignores the NULL state would see.
CmpiData nullOf(Type type, unsigned long long carried = 0);
// The type of a value (Type::NotFound for data not found, or of a type that has no Type).
Type typeOf(const CmpiData& data);
// Embedded-instance data, as a CIMOM hands one out (the binding has no constructor for it).
CmpiData instanceData(const CmpiInstance& inst);

class Cimom {
  public:
    // Declares the classes the library reads, with the properties (and keys) of their MOFs:
    //   "root/config": "Tarvik_Config" (InstanceID key, Namespace, InteropNamespace,
    //     StageNamespace: strings), "Tarvik_NameSpaceConfig" (InstanceID key, Name, NameSpace:
    //     strings; Priority: uint16), "Tarvik_IgnoreInstanceConfig" (InstanceID key, ClassName,
    //     MatchProp, MatchValue: strings);
    //   "root/cimv2": "Tarvik_Chassis" (Tag key: string; IpmiNodeCount: uint16),
    //     "Holvek_UserAuthorizationService" (Name key: string).
    Cimom();
    ~Cimom();
    Cimom(const Cimom&) = delete;
    Cimom& operator=(const Cimom&) = delete;

    // The broker and a context that answer from this CIMOM.
    CmpiBroker& broker();
    CmpiContext& context();
    // A further context with entries of its own (its other operations reach this CIMOM).
    CmpiContext& newContext();

    // ---- Classes
    // Declares a class with its properties, in order, replacing an earlier declaration; the
    // class and its namespace come into being. Instances already added keep their values.
    void declare(const std::string& ns, const std::string& cls,
                 const std::vector<Property>& properties);
    // The declared properties of a class, in order; empty for a class that is not declared.
    std::vector<Property> declaration(const std::string& ns, const std::string& cls) const;
    // The declared classes, as (namespace, class) pairs in name order.
    std::vector<std::pair<std::string, std::string>> declaredClasses() const;
    // Takes a class away with its declaration and instances: an up-call for it then fails with
    // CMPI_RC_ERR_INVALID_CLASS, "Class not found", as in sfcb. The namespace stays; references
    // to the class's instances become invalid, as after clear.
    void removeClass(const std::string& ns, const std::string& cls);
    // Takes a namespace away with all its classes: an up-call for any class in it then fails
    // with CMPI_RC_ERR_INVALID_NAMESPACE, "Invalid namespace", as in sfcb.
    void removeNamespace(const std::string& ns);

    // ---- Content
    class Instance {
      public:
        // Sets a property: a string (CmpiData("x")), a uint16 (CmpiData(CMPIUint16(5))), or
        // CIM NULL of a type (nullOf). In a declared class the name must be declared and the
        // value of its declared type: otherwise this throws std::invalid_argument naming the
        // class and property, as the test has a mistake.
        Instance& set(const std::string& name, const CmpiData& value);
        // Sets a property to CIM NULL: of its declared type, or a string in an undeclared
        // class; checked like set.
        Instance& setNull(const std::string& name);
        // Sets a property to CIM NULL of the given type; checked like set.
        Instance& setNull(const std::string& name, Type type);
        // Sets any value, of any type and under any name, without checking it against the
        // declaration: for tests of content the library must refuse.
        Instance& setUnchecked(const std::string& name, const CmpiData& value);
        // Removes a property, declared or not: reading it yields not-found data.
        Instance& remove(const std::string& name);

      private:
        friend class Cimom;
        Instance(Core& core, void* instance) : m_core(&core), m_instance(instance) {}
        Core* m_core;
        void* m_instance;  // the core's instance
    };
    // Adds an instance at the end of its class's enumeration order. A class that does not
    // exist comes into being undeclared (its instances hold only what the test sets), and so
    // does its namespace.
    Instance& add(const std::string& ns, const std::string& cls);
    // Removes the instances of a class (references to them become invalid); the class and its
    // declaration stay.
    void clear(const std::string& ns, const std::string& cls);
    // The next n enumerations of the class answer empty; later ones answer its instances.
    void emptyFor(const std::string& ns, const std::string& cls, unsigned n);

    // ---- Methods (a call with no handler fails with CMPI_RC_ERR_FAILED, "DefaultProvider does
    // not support invokeMethod operations", what sfcb answers an up-call for a method that no
    // provider serves). A CmpiStatus the handler throws reaches the caller as that status.
    using Method =
        std::function<CmpiData(const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs& out)>;
    void onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                  Method handler);

    // ---- Context entries of context() (or of a context from context() or newContext()); a
    // missing entry reads as sfcb answers it (rc 12). CmpiData(CmpiString()) is a string whose
    // text is NULL. sfcb's CMPIInvocationFlags, CMPIPrincipal
    // (a string whose text is NULL) and CMPISessionId are there where they were not set, and
    // one is left out only once removeEntry removed it.
    void setEntry(const std::string& name, const CmpiData& value);
    void setEntry(CmpiContext& ctx, const std::string& name, const CmpiData& value);
    void removeEntry(const std::string& name);

    // ---- Faults: the nth (from 1) operation that matches throws status; nth 0: every one.
    // Each fault counts every operation it matches, whether or not another fault threw on it;
    // when several are due on the same operation, the one added first throws.
    void fail(const Match& match, unsigned nth, const CmpiStatus& status);
    // The same with any exception: thrower is called, without the CIMOM's lock, and throws,
    // e.g. [] { throw std::bad_alloc(); }.
    void fail(const Match& match, unsigned nth, std::function<void()> thrower);
    void clearFaults();

    // ---- Holding a caller inside the CIMOM (one caller, at the first matching operation)
    std::shared_ptr<Hold> hold(const Match& match);

    // ---- Call log
    std::vector<Call> calls() const;
    // Calls of op, of class cls when it is not empty.
    std::size_t count(Op op, const std::string& cls = "") const;
    void clearCalls();

  private:
    friend class ProviderHost;
    Core& core();

    std::unique_ptr<Core> m_core;
    std::unique_ptr<ProviderHost> m_host;
    CmpiBroker m_broker;
    CmpiContext m_context;
    std::mutex m_mutex;
    std::deque<CmpiContext> m_contexts;
    std::deque<Instance> m_instances;
};

}  // namespace TarvikTestKit

#endif
