// The in-memory CIMOM in plain values: its content (namespaces, classes with their declared
// properties, instances in enumeration order), method handlers, context entries, faults, holds
// and the call log, and the operations the provider host's broker answers from it. Everything
// public Cimom.h offers is made of this; the host (ProviderHost.cpp and its parts) calls the
// operations below. Every operation may throw a Status (what the broker call answers, sfcb's
// answers among them, Sfcb.h) or whatever a fault's thrower or a method handler throws. All
// members are thread-safe.
#ifndef TARVIKSMASH_TESTKIT_CORE_H
#define TARVIKSMASH_TESTKIT_CORE_H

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

#include <tarviksmash-testkit/Values.h>

namespace TarvikTestKit {

class Core {
  public:
    // An instance the test added; pointers to it stay valid until clear, removeClass or
    // removeNamespace takes it away.
    struct Instance {
        std::string ns;
        std::string cls;
        Named props;                       // as set, in the order first set
        std::vector<std::string> removed;  // declared names that read as not found
    };

    // An enumeration answered: hasNext and next reach the CIMOM (log, faults, holds).
    class Enumeration {
      public:
        virtual ~Enumeration();
        virtual bool hasNext() = 0;
        virtual Value next() = 0;
    };

    using Method = std::function<Value(const Path& op, const Named& in, Named& out)>;

    // With context 0 and the classes the library reads declared (Cimom.h).
    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- Content
    void declare(const std::string& ns, const std::string& cls,
                 const std::vector<Property>& properties);
    std::vector<Property> declaration(const std::string& ns, const std::string& cls) const;
    std::vector<std::pair<std::string, std::string>> declaredClasses() const;
    void removeClass(const std::string& ns, const std::string& cls);
    void removeNamespace(const std::string& ns);
    Instance* add(const std::string& ns, const std::string& cls);
    // Sets a property; checked: against the declaration of a declared class (std::invalid_argument
    // naming the class and property for a name it does not declare or a value of another type).
    void set(Instance* inst, const std::string& name, const Value& value, bool checked);
    // The declared type of a property (String for an undeclared one).
    Type declaredType(const Instance* inst, const std::string& name) const;
    void remove(Instance* inst, const std::string& name);
    void clear(const std::string& ns, const std::string& cls);
    void emptyFor(const std::string& ns, const std::string& cls, unsigned n);
    void onMethod(const std::string& ns, const std::string& cls, const std::string& method,
                  Method handler);

    // ---- Contexts: 0 is the Cimom's context(), each newContext the next number.
    unsigned newContext();
    void setEntry(unsigned ctx, const std::string& name, const Value& value);
    // Kept as a missing value, so that sfcb's entries stay away once removed.
    void removeEntry(unsigned ctx, const std::string& name);

    // ---- Faults, holds, call log
    void fail(const Match& match, unsigned nth, const Status& status);
    void fail(const Match& match, unsigned nth, std::function<void()> thrower);
    void clearFaults();
    std::shared_ptr<Hold> hold(const Match& match);
    std::vector<Call> calls() const;
    std::size_t count(Op op, const std::string& cls) const;
    void clearCalls();

    // ---- The broker's operations (logged as ProviderHost.h says)
    std::unique_ptr<Enumeration> enumerateInstances(const Path& op);
    std::unique_ptr<Enumeration> enumerateInstanceNames(const Path& op);
    InstanceValue getInstance(const Path& op);
    Path createInstance(const Path& op, const InstanceValue& inst);
    void modifyInstance(const Path& op, const InstanceValue& inst);
    void deleteInstance(const Path& op);
    Value invokeMethod(const Path& op, const std::string& method, const Named& in, Named& out);
    // An entry of a context; sfcb's CMPIInvocationFlags, CMPIPrincipal and CMPISessionId are
    // there unless the test removed them.
    Value contextEntry(unsigned ctx, const std::string& name);
    // The names of the context's entries, sfcb's three first. Not logged.
    std::vector<std::string> contextEntryNames(unsigned ctx) const;
    // A read of a property of an instance that came from the CIMOM.
    void propertyRead(const std::string& ns, const std::string& cls, const std::string& name);
    // Logs the call, holds it if asked, then throws if a fault says so.
    void enter(const Call& call);

  private:
    struct Fault {
        Match match;
        unsigned nth;
        unsigned seen;
        Status status;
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

    // The class of an up-call, or sfcb's answer for a namespace or class that is not there.
    Class& upcallClass(const std::string& ns, const std::string& cls);
    std::vector<InstanceValue> instancesOf(const Path& op);
    std::list<Instance>::iterator locate(Class& c, const Path& op) const;
    Instance& append(const std::string& ns, const std::string& cls, const Named& props);

    mutable std::mutex m_mutex;
    std::set<std::string> m_namespaces;
    std::map<Key, Class> m_classes;
    std::map<Key, unsigned> m_empty;
    std::map<std::string, Method> m_methods;
    std::vector<Fault> m_faults;
    std::vector<HoldRule> m_holds;
    std::vector<Call> m_calls;
    std::deque<std::map<std::string, Value>> m_contexts;
};

}  // namespace TarvikTestKit

#endif
