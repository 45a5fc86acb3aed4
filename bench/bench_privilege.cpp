// The administrative-privilege check against the in-memory CIMOM, for a user who is granted and
// one who is refused. The baselines make the same binding calls directly (read the principal,
// build the path and arguments, invoke "CheckPermissions", convert; for the refusal also the
// info line and the thrown status), so the ratio shows what the library adds to them. Most of
// the time is the binding's and the test kit's (its C broker over the in-memory CIMOM), not the
// library's.
#include <syslog.h>

#include <cstdio>
#include <string>

#include <cmpi/CmpiStatus.h>
#include "Kit.h"
#include <tarviksmash/PrivilegeValidation.h>

#include "bench_common.h"

namespace {

Kit::Cimom* g_cimom;
CmpiBroker* g_broker;
const CmpiContext* g_admin;
const CmpiContext* g_user;

// Forgets the CIMOM's call log and the recorded log lines now and then.
template <class F>
void timedWithResets(benchmark::State& st, F fn) {
    bench::timedWithResets(
        st,
        [] {
            g_cimom->clearCalls();
            Kit::clearLog();
        },
        fn);
}

// The check written out with the binding's calls; the method goes through the C broker, as the
// binding's own CmpiBroker::invokeMethod is not implemented.
__attribute__((noinline)) void bindingCalls(const CmpiContext& ctx, CmpiBroker* broker) {
    CmpiString user = ctx.getEntry("CMPIPrincipal");
    const char* name = user.charPtr();
    if (!name || !*name) {
        throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED,
                         "No privilege -- CMPIPrincipal not set in CmpiContext");
    }
    CmpiObjectPath op("root/cimv2", "Holvek_UserAuthorizationService");
    op.setKey("Name", CmpiData("Holvek:UserAuthorizationService"));
    CMPIBroker* mb = broker->getEnc();
    CMPIArgs* in = CMNewArgs(mb, nullptr);
    CMPIArgs* out = CMNewArgs(mb, nullptr);
    CMPIValue v;
    v.string = CMNewString(mb, name, nullptr);
    CMAddArg(in, "User", &v, CMPI_string);
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData answer =
        CBInvokeMethod(mb, ctx.getEnc(), op.getEnc(), "CheckPermissions", in, out, &rc);
    const CMPIUint16 level =
        rc.rc == CMPI_RC_OK && answer.type == CMPI_uint16 && answer.state == CMPI_goodValue
            ? answer.value.uint16
            : 3;
    if (level != 5) {
        syslog(LOG_INFO,
               "%s: failed, user '%s' does not have administrative privilege. userPermission=%d",
               "ValidatePrivilege", name, static_cast<int>(level));
        throw CmpiStatus(CMPI_RC_ERR_ACCESS_DENIED, "No administrative privilege");
    }
}

bool refused(void (*check)(const CmpiContext&, CmpiBroker*), const CmpiContext& ctx) {
    try {
        check(ctx, g_broker);
        return false;
    } catch (CmpiStatus& st) {
        return st.rc() == CMPI_RC_ERR_ACCESS_DENIED;
    }
}

void library(const CmpiContext& ctx, CmpiBroker* broker) {
    Nuvik::ValidatePrivilege(ctx, broker, nullptr, nullptr);
}

void registerAll() {
    benchmark::RegisterBenchmark("ValidatePrivilege/granted", [](benchmark::State& st) {
        timedWithResets(st, [] { benchmark::DoNotOptimize(refused(library, *g_admin)); });
    });
    benchmark::RegisterBenchmark("base/ValidatePrivilege/granted", [](benchmark::State& st) {
        timedWithResets(st, [] { benchmark::DoNotOptimize(refused(bindingCalls, *g_admin)); });
        st.SetLabel("binding calls");
    });
    benchmark::RegisterBenchmark("ValidatePrivilege/refused", [](benchmark::State& st) {
        timedWithResets(st, [] { benchmark::DoNotOptimize(refused(library, *g_user)); });
    });
    benchmark::RegisterBenchmark("base/ValidatePrivilege/refused", [](benchmark::State& st) {
        timedWithResets(st, [] { benchmark::DoNotOptimize(refused(bindingCalls, *g_user)); });
        st.SetLabel("binding calls");
    });
}

}  // namespace

int main(int argc, char** argv) {
    g_cimom = new Kit::Cimom;  // lives until the process ends
    g_cimom->onMethod("root/cimv2", "Holvek_UserAuthorizationService", "CheckPermissions",
                      [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                          CmpiString user = in.getArg("User");
                          bool admin = user.charPtr() && std::string(user.charPtr()) == "admin";
                          return CmpiData(CMPIUint16(admin ? 5 : 2));
                      });
    g_broker = &g_cimom->broker();
    CmpiContext& admin = g_cimom->newContext();
    g_cimom->setEntry(admin, "CMPIPrincipal", CmpiData("admin"));
    CmpiContext& user = g_cimom->newContext();
    g_cimom->setEntry(user, "CMPIPrincipal", CmpiData("operator"));
    g_admin = &admin;
    g_user = &user;
    if (refused(library, admin) || !refused(library, user) || refused(bindingCalls, admin) ||
        !refused(bindingCalls, user)) {
        std::fprintf(stderr, "bench_privilege: the check does not answer as the CIMOM says\n");
        return 1;
    }
    registerAll();
    return bench::runAll(argc, argv);
}
