// An in-memory CIMOM behind the stand-in CMPI broker and context, for unit tests of the
// library and of providers that use it.
//
//   TarvikTestKit::Cimom cimom;
//   cimom.add("root/config", "Tarvik_Config").set("Namespace", "root/smash");
//   cimom.fail(TarvikTestKit::Match::on(TarvikTestKit::Op::GetNext), 2,
//              CmpiStatus(CMPI_RC_ERR_FAILED, "boom"));       // the 2nd getNext throws
//   someProviderCall(cimom.broker(), cimom.context());
//   EXPECT_EQ(cimom.count(TarvikTestKit::Op::EnumInstances, "Tarvik_Config"), 1u);
//
// Namespaces hold classes, classes hold instances in the order they were added; enumerations
// return deep copies, so a test may change the content while the code under test runs.
//
// As in a real CIMOM, an instance of a declared class answers every property the class
// declares, CIM NULL of the declared type where the test set none, and not found for any other
// name; the classes the library reads are declared from the start (see Cimom()). Setting a
// value of another type throws std::invalid_argument unless done with setUnchecked, and
// enumerating a class or namespace the CIMOM does not have fails as sfcb fails a provider's
// up-call.
//
// Every operation that reaches the CIMOM (enumerations, hasNext, getNext, property reads and
// conversions of values that came from it, method calls, context entries) is logged, can be
// made to throw, and can be held until the test releases it. All members are thread-safe.
#ifndef TARVIKSMASH_TESTKIT_CIMOM_H
#define TARVIKSMASH_TESTKIT_CIMOM_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiBroker.h>
#include <cmpi/CmpiStandIn.h>

namespace TarvikTestKit {

struct HostAccess;
using Op = CmpiStandIn::Op;
using Type = CmpiStandIn::Type;

// A declared property of a class. Keys name an instance in the paths that the provider host's
// broker answers (ProviderHost.h) and are what its getInstance, modifyInstance and
// deleteInstance match.
struct Property {
    std::string name;
    Type type;
    bool key = false;
};

// One operation as the CIMOM saw it. name is the property, method or context entry.
struct Call {
    Op op;
    std::string ns;
    std::string cls;
    std::string name;
};

// Which operations a fault or a hold applies to. An empty text matches any.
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
    bool matches(const Call& c) const;
};

// A caller held inside the CIMOM at the first operation that matches, until release().
class Hold {
  public:
    // Blocks until a caller has arrived at the held operation.
    void waitArrived();
    bool arrived();
    // Lets the held caller (and any later one) go on.
    void release();

  private:
    friend class Cimom;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_arrived = false;
    bool m_released = false;
};

class Cimom : public CmpiStandIn::Backend {
  public:
    // Declares the classes the library reads, with the properties of their MOFs:
    //   "root/config": "Tarvik_Config" (InstanceID, Namespace, InteropNamespace, StageNamespace:
    //     strings), "Tarvik_NameSpaceConfig" (InstanceID, Name, NameSpace: strings; Priority:
    //     uint16), "Tarvik_IgnoreInstanceConfig" (InstanceID, ClassName, MatchProp, MatchValue:
    //     strings);
    //   "root/cimv2": "Tarvik_Chassis" (Tag: string; IpmiNodeCount: uint16),
    //     "Holvek_UserAuthorizationService" (Name: string).
    Cimom();
    ~Cimom() override;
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
    // Takes a class away with its declaration and instances: enumerating it then throws
    // CmpiStatus(CMPI_RC_ERR_INVALID_CLASS, "Class not found"), what sfcb answers a provider's
    // up-call for a class its namespace does not have. The namespace stays; references to the
    // class's instances become invalid, as after clear.
    void removeClass(const std::string& ns, const std::string& cls);
    // Takes a namespace away with all its classes: enumerating any class in it then throws
    // CmpiStatus(CMPI_RC_ERR_INVALID_NAMESPACE, "Invalid namespace"), as in sfcb.
    void removeNamespace(const std::string& ns);

    // ---- Content
    class Instance {
      public:
        // Sets a property: a string (CmpiData("x")), a uint16 (CmpiData(CMPIUint16(5))), or
        // CIM NULL of a type (CmpiStandIn::Access::null). In a declared class the name must be
        // declared and the value of its declared type: otherwise this throws
        // std::invalid_argument naming the class and property, as the test has a mistake.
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
        friend struct HostAccess;
        Instance(Cimom& owner, std::string ns, std::string cls);
        // Stores the value; runs under the owner's mutex.
        void put(const std::string& name, const CmpiData& value);
        Cimom* m_owner;
        std::string m_ns;
        std::string m_cls;
        std::vector<std::pair<std::string, CmpiData>> m_props;
        std::vector<std::string> m_removed;  // declared names that read as not found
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

    // ---- Methods (a call with no handler throws CMPI_RC_ERR_FAILED with "DefaultProvider does
    // not support invokeMethod operations", what sfcb answers the library's up-call through the
    // C broker for a method that no provider serves)
    using Method =
        std::function<CmpiData(const CmpiObjectPath& op, const CmpiArgs& in, CmpiArgs& out)>;
    void onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                  Method handler);

    // ---- Context entries of context(); a missing entry reads as not-found data. The provider
    // host gives sfcb's CMPIInvocationFlags, CMPIPrincipal and CMPISessionId where they were
    // not set, and leaves one out only once removeEntry removed it.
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

    // CmpiStandIn::Backend
    CmpiEnumeration enumInstances(const CmpiContext& ctx, const CmpiObjectPath& op,
                                  const char** properties) override;
    CmpiData invokeMethod(const CmpiContext& ctx, const CmpiObjectPath& op, const char* method,
                          const CmpiArgs& in, CmpiArgs& out) override;
    CmpiData getContextEntry(const char* name) override;
    // The first instance of the path's class whose properties equal all the path's keys;
    // CMPI_RC_ERR_NOT_FOUND without a message when none does, the errors of enumInstances for
    // a class or namespace the CIMOM does not have. Logged and faulted as Op::GetInstance.
    CmpiInstance getInstance(const CmpiContext& ctx, const CmpiObjectPath& op,
                             const char** properties) override;
    void onOperation(Op op, const std::string& ns, const std::string& cls,
                     const std::string& name) override;

  private:
    friend struct HostAccess;  // the provider host's broker (src/HostModel.cpp)
    class ContextBackend;
    struct Fault {
        Match match;
        unsigned nth;
        unsigned seen;
        CmpiStatus status;
        std::function<void()> thrower;
    };
    struct HoldRule {
        Match match;
        std::shared_ptr<Hold> hold;
        bool used;
    };
    using Key = std::pair<std::string, std::string>;
    struct Class {
        bool declared = false;
        std::vector<Property> properties;
        std::list<Instance> instances;
    };

    // An instance as the CIMOM hands it out (not yet marked with its origin).
    static CmpiInstance build(const Class& c, const Instance& inst, const std::string& ns,
                              const std::string& cls);
    // The class ns:cls of an up-call, or the status sfcb answers for a namespace or a class it
    // lacks; m_mutex held.
    const Class& upcallClass(const std::string& ns, const std::string& cls) const;
    // Logs the call, holds it if asked, then throws if a fault says so.
    void enter(const Call& call);
    CmpiData entry(ContextBackend* ctx, const std::string& name);
    // An entry of ctx (null: context()), for the provider host.
    CmpiData entryOf(CmpiContext* ctx, const std::string& name);
    // The entries set on ctx (null: context()), one removed as CmpiData(), unlogged; number is
    // the context's, from 1 (context(), then each newContext in order). For the provider host.
    std::map<std::string, CmpiData> entriesOf(CmpiContext* ctx, unsigned& number);

    mutable std::mutex m_mutex;
    std::set<std::string> m_namespaces;
    std::map<Key, Class> m_classes;
    std::map<Key, unsigned> m_empty;
    std::map<std::string, Method> m_methods;
    std::vector<Fault> m_faults;
    std::vector<HoldRule> m_holds;
    std::vector<Call> m_calls;
    std::list<ContextBackend> m_contexts;
    std::deque<CmpiContext> m_contextHandles;
    CmpiBroker m_broker;
};

}  // namespace TarvikTestKit

#endif
