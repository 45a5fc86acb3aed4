// A CMPI host in the test program: the C function tables of a CMPI 2.0 broker (CMPIBroker,
// CMPIContext, CMPIResult and the encapsulated types) over the in-memory CIMOM of Cimom.h, and a
// loader that opens a provider library as sfcb does and drives its MI functions. Any CMPI
// provider runs in it, written in C or on the published C++ binding, with the test kit's
// content, faults, holds, call log and system-call capture.
//
//   TarvikTestKit::Cimom cimom;
//   cimom.add("root/config", "Tarvik_Config").set("Namespace", CmpiData("root/smash"));
//   cimom.setEntry("CMPIPrincipal", CmpiData("admin"));
//   TarvikTestKit::ProviderHost host(cimom);
//   TarvikTestKit::LoadedProvider fans = host.load("./libTarvikExampleFanProvider.so",
//                                                  "TarvikExampleFanProvider");
//   TarvikTestKit::Result r = fans.enumerateInstances("root/smash", "Tarvik_Fan");
//   EXPECT_EQ(r.status.rc, 0);
//   EXPECT_EQ(r.instances[0].property("ElementName")->text, "Fan 1");
//
// Requests: every call of a LoadedProvider is one request, on the calling thread. The context
// the provider gets answers its entries from the Cimom's context (Request::context, by default
// cimom.context()), so "CMPIPrincipal" is set with Cimom::setEntry: a string, or a string whose
// text is NULL (what sfcb gives without authentication, and what the host gives where none was
// set). As in sfcb, CMPIInvocationFlags, CMPIPrincipal and CMPISessionId are always there, unless
// the test removed one with Cimom::removeEntry. Objects the provider or the broker creates during a
// request are released when the request ends, as sfcb releases them; what the provider returned is
// copied out first.
//
// Broker calls reach the Cimom and are logged there: enumerateInstances as Op::EnumInstances
// with an empty name, and the broker's other instance calls as Op::EnumInstances too, with the
// name "enumerateInstanceNames", "getInstance", "createInstance", "modifyInstance" or
// "deleteInstance" (so a fault on Op::EnumInstances of a class fails every instance call for it,
// and a Match naming one fails that call alone); hasNext and getNext of an enumeration and the
// property reads of an instance that came from the Cimom as Op::HasNext, Op::GetNext and
// Op::GetProperty; invokeMethod as Op::InvokeMethod; context entries as Op::GetContextEntry.
// A fault throwing a CmpiStatus reaches the provider as that status; any other exception as
// CMPI_RC_ERR_FAILED with its what() text.
//
// Answers and texts are sfcb 1.3.11's: a namespace the Cimom does not have, rc 3 "Invalid
// namespace"; a class it does not have, rc 5 "Class not found"; getInstance, modify or delete of
// an instance that does not exist, rc 6 CMPI_RC_ERR_NOT_FOUND; invokeMethod of a method that has
// no handler, rc 1 "DefaultProvider does not support invokeMethod operations"; an instance
// property or key that is not there, state CMPI_notFound with rc 6; a context entry that is not
// there, type CMPI_null, state CMPI_nullValue, rc 12. The broker and encapsulated-type functions
// it does not serve (classes, queries, associations, indications, errors, message files) return
// CMPI_RC_ERR_NOT_SUPPORTED, or NULL with that status.
//
// Several threads may drive one LoadedProvider at once, as a CIMOM does; a thread the provider
// starts itself uses the broker after attachThread with a context from prepareAttachThread.
// A LoadedProvider must not outlive its ProviderHost, nor the host its Cimom.
//
// The test program links TarvikSmash::testkit (a static archive with everything of the test kit
// and the binding's CmpiImpl.cpp); the providers it loads carry their own copy of the binding
// and link libtarviksmash, as in sfcb.
#ifndef TARVIKSMASH_TESTKIT_PROVIDERHOST_H
#define TARVIKSMASH_TESTKIT_PROVIDERHOST_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmpi/CmpiContext.h>
#include <cmpi/cmpidt.h>
#include <cmpi/cmpift.h>

#include <tarviksmash-testkit/Values.h>

namespace TarvikTestKit {

class Cimom;

// What a request gave back: the status of the MI function, and what it returned through its
// CMPIResult, in order.
struct Result {
    Status status;
    std::vector<Path> paths;               // returnObjectPath
    std::vector<InstanceValue> instances;  // returnInstance
    std::vector<Value> data;               // returnData
    unsigned doneCount = 0;                // returnDone calls
    Named out;                             // a method's out-arguments
};

struct Request {
    // The Cimom context that answers the provider's context entries (cimom.context() or one
    // from cimom.newContext()); null: cimom.context().
    const CmpiContext* context = nullptr;
    // The properties list handed to enumerateInstances and getInstance; empty: NULL.
    std::vector<std::string> properties;
};

class ProviderHost;

// A provider library opened by ProviderHost::load. Each call is one request; the provider stays
// loaded until unload() or the destruction of the object (which calls cleanup as sfcb does
// when it unloads a provider).
class LoadedProvider {
  public:
    LoadedProvider(LoadedProvider&&) noexcept;
    LoadedProvider& operator=(LoadedProvider&&) noexcept;
    ~LoadedProvider();

    bool hasInstanceMI() const;
    bool hasMethodMI() const;

    Result enumerateInstanceNames(const std::string& ns, const std::string& cls,
                                  const Request& request = Request());
    Result enumerateInstances(const std::string& ns, const std::string& cls,
                              const Request& request = Request());
    Result getInstance(const Path& path, const Request& request = Request());
    Result invokeMethod(const Path& path, const std::string& method, const Named& in,
                        const Request& request = Request());
    // cleanup of every MI, with terminating true; the status of the first that failed.
    Status cleanup(const Request& request = Request());
    // cleanup, then dlclose.
    void unload();

  private:
    friend class ProviderHost;
    struct Impl;
    explicit LoadedProvider(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class ProviderHost {
  public:
    explicit ProviderHost(Cimom& cimom);
    ~ProviderHost();
    ProviderHost(const ProviderHost&) = delete;
    ProviderHost& operator=(const ProviderHost&) = delete;

    // Opens the library with dlopen(RTLD_NOW | RTLD_GLOBAL), as sfcb does (and RTLD_NODELETE,
    // so that a leak report at exit can still name the provider's code), and calls
    // <name>_Create_InstanceMI and <name>_Create_MethodMI where it has them, with the host's
    // broker and a context from the Cimom. Throws std::runtime_error when the library cannot be
    // opened, has neither entry point, or an entry point returns no MI (with its status text).
    LoadedProvider load(const std::string& library, const std::string& name,
                        const Request& request = Request());

    // The CMPIBroker that the host gives its providers: for a provider linked into the test
    // program and called directly. Use it within a Scope.
    const CMPIBroker* broker() const;

    // A request of the calling thread: objects made until the scope ends are released then.
    // context() answers from request.context.
    class Scope {
      public:
        explicit Scope(ProviderHost& host, const Request& request = Request());
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        CMPIContext* context() const;

      private:
        struct State;
        std::unique_ptr<State> m_state;
    };

    // A CMPIContext made outside any request, answering from cimomContext (a context of the
    // Cimom; null: its context()); it and what is made with it outside a request live as long
    // as the host.
    CMPIContext* newContext(const CmpiContext* cimomContext = nullptr);

    // The plain value of a CMPIData, read as the host reads what a provider hands it (not found
    // for a null pointer).
    static Value valueOf(const CMPIData* data);
    // The other way: the CMPIData of a plain value, as the host hands a value to a provider;
    // what it refers to is made by the host of broker (a CMPIBroker of a host) as its
    // constructors make it; std::invalid_argument for a null broker.
    static void dataOf(const CMPIBroker* broker, const Value& value, CMPIData* data);

    // How many objects this host made for providers are alive now (0 between requests, once
    // the loaded providers hold none; released objects are not counted): for tests of the
    // host's own bookkeeping.
    std::size_t liveObjects() const;

    struct Impl;

  private:
    friend class Cimom;
    // A context outside any request answering from the Cimom's context number cimomContext.
    CMPIContext* newContext(unsigned cimomContext);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TarvikTestKit

#endif
