// Between the provider host's C function tables (compiled against the CMPI C headers) and the
// in-memory CIMOM (compiled against the stand-in binding): plain C++ values only, so neither
// side sees the other's headers. Every member may throw a TarvikTestKit::Status (what the
// broker call answers) or another exception (which the host turns into CMPI_RC_ERR_FAILED).
#ifndef TARVIKSMASH_TESTKIT_HOSTMODEL_H
#define TARVIKSMASH_TESTKIT_HOSTMODEL_H

#include <memory>
#include <string>
#include <vector>

#include <tarviksmash-testkit/ProviderHost.h>

namespace TarvikTestKit {
namespace HostModel {

// Keys, properties and arguments match whatever the case of their names, as sfcb compares them
// (strcasecmp).
bool sameName(const std::string& a, const std::string& b);

// An enumeration the CIMOM answered; hasNext and next reach the CIMOM (log, faults, holds).
class Enumeration {
  public:
    virtual ~Enumeration();
    virtual bool hasNext() = 0;
    virtual Value next() = 0;
};

class Model {
  public:
    virtual ~Model();
    virtual std::unique_ptr<Enumeration> enumerateInstances(TarvikStandInCmpiContext* ctx,
                                                            const Path& op) = 0;
    virtual std::unique_ptr<Enumeration> enumerateInstanceNames(TarvikStandInCmpiContext* ctx,
                                                                const Path& op) = 0;
    virtual InstanceValue getInstance(TarvikStandInCmpiContext* ctx, const Path& op) = 0;
    virtual Path createInstance(TarvikStandInCmpiContext* ctx, const Path& op,
                                const InstanceValue& inst) = 0;
    virtual void modifyInstance(TarvikStandInCmpiContext* ctx, const Path& op,
                                const InstanceValue& inst) = 0;
    virtual void deleteInstance(TarvikStandInCmpiContext* ctx, const Path& op) = 0;
    virtual Value invokeMethod(TarvikStandInCmpiContext* ctx, const Path& op,
                               const std::string& method, const Named& in, Named& out) = 0;
    // An entry of the context; sfcb's CMPIInvocationFlags, CMPIPrincipal and CMPISessionId are
    // there unless the test removed them.
    virtual Value contextEntry(TarvikStandInCmpiContext* ctx, const std::string& name) = 0;
    // The names of the context's entries, sfcb's three first.
    virtual std::vector<std::string> contextEntryNames(TarvikStandInCmpiContext* ctx) = 0;
    // A read of a property of an instance that came from the CIMOM.
    virtual void propertyRead(const std::string& ns, const std::string& cls,
                              const std::string& name) = 0;
};

std::unique_ptr<Model> makeModel(Cimom& cimom);

}  // namespace HostModel
}  // namespace TarvikTestKit

#endif
