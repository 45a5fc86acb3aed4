// Load on the process-wide configuration store, the IPMI functions and the privilege check: 64
// threads ask every configuration query, the node count, the device-file check and the privilege
// check of an administrator and of a guest, over and over, while a reader thread re-reads the
// configuration, alternating between two complete configurations A and B in the in-memory
// CIMOM. Every answer must be the whole of A or the whole of B, never a default, an empty value
// or a mix.
//
// The phases are sequenced, not timed: read r loads configuration r % 2; worker block r starts
// once read r is done, and read r + 1 starts only after every worker has finished the first round
// of block r. So that first round sees exactly configuration r, while the later rounds of the
// block run during read r + 1 and may see either. Each read from the second on is held inside
// the CIMOM with the store half rebuilt, and one probe thread per query asks then: each query of
// the store must wait for the read and see exactly the new configuration.
//
// The store and the node count live for the whole process, so the fixture sets them up once.
#include <gtest/gtest.h>

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tarvik/TarvikStandIn.h>
#include "Kit.h"
#include <tarviksmash-testkit/SystemCapture.h>
#include <tarviksmash/PrivilegeValidation.h>
#include <tarviksmash/SmashConfig.h>
#include <tarviksmash/SmashDevice.h>

#include "ConfigContent.h"
#include "Eventually.h"

using namespace Kit;
using namespace TestSupport;
namespace Config = TarvikSmashConfig;

namespace {

// ---- Size of the load (bounded counts; the whole test stays well below the ctest limit under
// ThreadSanitizer on two cores)
const int kWorkers = 64;
const int kReads = 16;          // reads in the test, alternating A, B, A, ...
const int kRoundsPerRead = 16;  // rounds of every worker per read

// ---- The CIMOM's classes (the configuration's in ConfigContent.h)
const char* const kCimv2 = "root/cimv2";
const char* const kChassis = "Tarvik_Chassis";
const char* const kAuthClass = "Holvek_UserAuthorizationService";
const char* const kAuthMethod = "CheckPermissions";

// ---- IPMI: three nodes, the middle one's device file read-only
const int kNodes = 3;
const char* const kNoAccessNode1 = "Current user doesn't have access to file /dev/ipmi1";

// ---- Privilege
const char* const kAdmin = "admin";
const char* const kGuest = "guest";
const CMPIUint16 kGuestLevel = 1;
const char* const kGuestRefusal = "rc=2 msg='No administrative privilege'";
const char* const kGuestLog =
    "ValidatePrivilege: failed, user 'guest' does not have administrative privilege. "
    "userPermission=1";

// ---- The two configurations
struct Namespace {
    const char* name;
    const char* nameSpace;
    CMPIUint16 priority;
};
struct Rule {
    const char* className;
    const char* matchProp;
    const char* matchValue;
};
struct Configuration {
    const char* smash;
    const char* interop;
    const char* stage;
    std::vector<Namespace> namespaces;
    std::vector<Rule> rules;
};

// Every value differs between A and B, and the lists differ in length and order, so half of one
// read, or a cleared store, matches neither.
const Configuration& configuration(int which) {
    static const Configuration a{"root/smash-a",
                                 "root/interop-a",
                                 "root/stage-a",
                                 {{"hal", "root/hal-a", 1},
                                  {"ipmi", "root/ipmi-a", 2},
                                  {"cim", "root/cimv2-a", 3},
                                  {"hal", "root/hal-a2", 4}},
                                 {{"Tarvik_Fan", "Name", "fan1"},
                                  {"Tarvik_Sensor", "DeviceID", "7.0"},
                                  {"Tarvik_Fan", "Name", "fan2"}}};
    static const Configuration b{
        "root/smash-b",
        "root/interop-b",
        "root/stage-b",
        {{"ipmi", "root/ipmi-b", 7}, {"cim", "root/cimv2-b", 0}, {"hal", "root/hal-b", 65535}},
        {{"Tarvik_Psu", "Name", "psu0"}, {"Tarvik_Fan", "ElementName", "fan-b"}}};
    return which % 2 == 0 ? a : b;
}

const char* label(int which) {
    return which % 2 == 0 ? "A" : "B";
}

// Replaces the configuration in the CIMOM; called only between two reads.
void load(Cimom& cimom, const Configuration& c) {
    clearContent(cimom);
    addConfig(cimom, c.smash, c.interop, c.stage);
    for (const Namespace& n : c.namespaces) {
        addNamespace(cimom, n.name, n.nameSpace, n.priority);
    }
    for (const Rule& r : c.rules) {
        addIgnore(cimom, r.className, r.matchProp, r.matchValue);
    }
}

// The process-wide store as the fixture created it.
Config::SmashConfigImpl* g_createdStore = nullptr;

// Every configuration query, its answer as text, and that answer under A and under B.
struct Query {
    const char* name;
    std::function<std::string(const CmpiBroker&, const CmpiContext&)> call;
    const char* inA;
    const char* inB;
    // Whether the query waits for a read in progress: every one that asks the store. A forwarded
    // read holds only the store's lock, so singletonInit goes through.
    bool waitsForRead;
    const char* in(int which) const { return which % 2 == 0 ? inA : inB; }
};

const std::vector<Query>& queries() {
    static const std::vector<Query> table{
        {"singletonInit",
         [](const CmpiBroker& b, const CmpiContext& c) {
             Config::singletonInit(b, c);
             return std::string(Config::g_smconfig == g_createdStore ? "same store"
                                                                     : "another store");
         },
         "same store", "same store", false},
        {"getSmashNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getSmashNs(b, c); },
         "root/smash-a", "root/smash-b", true},
        {"getInteropNamespace",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return Config::getInteropNamespace(b, c);
         },
         "root/interop-a", "root/interop-b", true},
        {"getSmashStageNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getSmashStageNs(b, c); },
         "root/stage-a", "root/stage-b", true},
        {"getHalNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getHalNs(b, c); },
         "root/hal-a", "root/hal-b", true},
        {"getIpmiNs",
         [](const CmpiBroker& b, const CmpiContext& c) { return Config::getIpmiNs(b, c); },
         "root/ipmi-a", "root/ipmi-b", true},
        {"getAggregateNamespace(cim)",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return Config::getAggregateNamespace(b, c, "cim");
         },
         "root/cimv2-a", "root/cimv2-b", true},
        {"getAggregateNamespaces",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return describe(Config::getAggregateNamespaces(b, c));
         },
         "hal=root/hal-a:1,ipmi=root/ipmi-a:2,cim=root/cimv2-a:3,hal=root/hal-a2:4",
         "ipmi=root/ipmi-b:7,cim=root/cimv2-b:0,hal=root/hal-b:65535", true},
        {"getIgnoreInstances()",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return describe(Config::getIgnoreInstances(b, c, ""));
         },
         "Tarvik_Fan.Name=fan1,Tarvik_Sensor.DeviceID=7.0,Tarvik_Fan.Name=fan2",
         "Tarvik_Psu.Name=psu0,Tarvik_Fan.ElementName=fan-b", true},
        {"getIgnoreInstances(Tarvik_Fan)",
         [](const CmpiBroker& b, const CmpiContext& c) {
             return describe(Config::getIgnoreInstances(b, c, "Tarvik_Fan"));
         },
         "Tarvik_Fan.Name=fan1,Tarvik_Fan.Name=fan2", "Tarvik_Fan.ElementName=fan-b", true},
        {"getAggregatedNamespaceList",
         [](const CmpiBroker& b, const CmpiContext& c) {
             std::vector<std::string> list{"stale"};
             Config::getAggregatedNamespaceList(b, c, "hal", list);
             return join(list);
         },
         "root/hal-a,root/ipmi-a,root/cimv2-a,root/hal-a2", "root/ipmi-b,root/cimv2-b,root/hal-b",
         true},
    };
    return table;
}

// The answer to one query; an exception is an answer too, and matches neither configuration.
std::string ask(const Query& q, const CmpiBroker& broker, const CmpiContext& ctx) {
    try {
        return q.call(broker, ctx);
    } catch (CmpiStatus& st) {
        return "<CmpiStatus rc=" + std::to_string(st.rc()) + ">";
    } catch (...) {
        return "<exception>";
    }
}

// What one thread saw: how many answers it checked, how many were wrong, and the first few.
struct Tally {
    std::size_t answers = 0;
    std::size_t wrong = 0;
    std::vector<std::string> examples;

    void check(bool right, const std::function<std::string()>& what) {
        ++answers;
        if (!right && wrong++ < 3) {
            examples.push_back(what());
        }
    }
};

// Which answers a round accepts: exactly one configuration, or either.
enum class Expect { Exactly, Either };

struct Services {
    CmpiBroker& broker;
    const CmpiContext& context;
    const CmpiContext& admin;
    const CmpiContext& guest;
};

std::string privilegeOutcome(const Services& s, const CmpiContext& ctx) {
    try {
        Nuvik::ValidatePrivilege(ctx, &s.broker, nullptr, nullptr);
        return "granted";
    } catch (CmpiStatus& st) {
        const char* msg = st.msg();
        return "rc=" + std::to_string(st.rc()) + " msg='" + (msg ? msg : "(null)") + "'";
    } catch (...) {
        return "another exception";
    }
}

// One round of a worker: every configuration query, the node count, the device-file check and
// the privilege check of both users. which is the configuration that Expect::Exactly wants. The
// queries start at index first and wrap around, so the workers are spread over all of them
// when a read begins.
void askEverything(const Services& s, Expect expect, int which, std::size_t first, Tally& tally) {
    const std::vector<Query>& all = queries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Query& q = all[(first + i) % all.size()];
        const std::string got = ask(q, s.broker, s.context);
        const bool right =
            expect == Expect::Exactly ? got == q.in(which) : got == q.inA || got == q.inB;
        tally.check(right, [&] {
            return std::string(q.name) + " answered '" + got + "', wanted " +
                   (expect == Expect::Exactly ? std::string("exactly ") + label(which)
                                              : std::string("A or B"));
        });
    }

    const std::string admin = privilegeOutcome(s, s.admin);
    tally.check(admin == "granted", [&] { return "admin: " + admin; });
    const std::string guest = privilegeOutcome(s, s.guest);
    tally.check(guest == kGuestRefusal, [&] { return "guest: " + guest; });

    int nodes = -1;
    bool available = true;
    std::string reason = "stale";
    try {
        nodes = TarvikSmash::ipmiNodesNum(s.broker, s.context);
        available = TarvikSmash::ipmiAvailable(reason, s.broker, s.context);
    } catch (...) {
        reason = "<exception>";
    }
    tally.check(nodes == kNodes, [&] { return "ipmiNodesNum answered " + std::to_string(nodes); });
    tally.check(!available && reason == kNoAccessNode1, [&] {
        return std::string("ipmiAvailable answered ") + (available ? "true" : "false") + " with '" +
               reason + "'";
    });
}

// The checks of one round: one per query, two privilege checks and two IPMI checks.
std::size_t checksPerRound() {
    return queries().size() + 4;
}

// The order of the phases, shared by the reader, the workers and the probing main thread. Every
// wait ends by itself after a minute, so a broken implementation fails the test instead of
// hanging it; a working one never comes near that.
class Phases {
  public:
    void readDone(int reads) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readsDone = reads;
        m_workersWait.notify_all();
    }
    bool waitReadsDone(int reads) {
        return wait(m_workersWait, [&] { return m_readsDone >= reads; });
    }

    void firstRoundDone(int block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_firstRounds[block] == kWorkers) {
            m_readerWait.notify_all();
        }
    }
    void probeDone(int read) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_probesDone = read;
        m_readerWait.notify_all();
    }
    // Before read r: every worker has done its first round of block r - 1, and the probe of read
    // r - 1 has finished.
    bool waitReadMayStart(int read) {
        return wait(m_readerWait, [&] {
            return m_firstRounds[read - 1] == kWorkers && m_probesDone >= read - 1;
        });
    }

    void armed(int read, std::shared_ptr<Hold> hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holds[read] = std::move(hold);
        m_mainWait.notify_all();
    }
    std::shared_ptr<Hold> waitArmed(int read) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!waitLocked(lock, m_mainWait, [&] { return m_holds[read] != nullptr; })) {
            return nullptr;
        }
        return m_holds[read];
    }

    // Ends every wait at once, e.g. when the main thread gave up on a phase.
    void abandon() {
        std::lock_guard<std::mutex> lock(m_mutex);
        abandonLocked();
    }
    bool abandoned() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_abandoned;
    }

  private:
    template <class Pred>
    bool wait(std::condition_variable& cv, Pred pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return waitLocked(lock, cv, pred);
    }
    template <class Pred>
    bool waitLocked(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_abandoned && !pred()) {
            if (cv.wait_until(lock, limit) == std::cv_status::timeout && !pred()) {
                abandonLocked();
            }
        }
        return !m_abandoned;
    }
    // Wakes every waiter and lets a held read go on.
    void abandonLocked() {
        m_abandoned = true;
        m_workersWait.notify_all();
        m_readerWait.notify_all();
        m_mainWait.notify_all();
        for (auto& h : m_holds) {
            if (h) {
                h->release();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_workersWait;
    std::condition_variable m_readerWait;
    std::condition_variable m_mainWait;
    int m_readsDone = 0;
    int m_probesDone = 0;
    std::vector<int> m_firstRounds = std::vector<int>(kReads, 0);
    std::vector<std::shared_ptr<Hold>> m_holds = std::vector<std::shared_ptr<Hold>>(kReads);
    bool m_abandoned = false;
};

// Where read r (from the second on) is held: at the aggregate namespaces, with only the namespace
// settings read, or at the ignore rules, with only those missing. Both configurations meet both.
const char* heldClass(int read) {
    return (read / 2) % 2 == 0 ? kNamespaces : kIgnore;
}

class Load : public ::testing::Test {
  protected:
    // One CIMOM with configuration A, three IPMI nodes whose middle device file is read-only,
    // an authorization service that grants "admin" and gives "guest" level 1, and a context for
    // each user. The first call creates the store and the node count is learned once.
    static void SetUpTestSuite() {
        resetSystem();
        TarvikStandIn::reset();
        s_cimom.reset(new Cimom);
        Cimom& cimom = *s_cimom;
        cimom.add(kCimv2, kChassis).set("IpmiNodeCount", CmpiData(CMPIUint16(kNodes)));
        setFile("/dev/ipmi0", FileState::ReadWrite);
        setFile("/dev/ipmi1", FileState::ReadOnly);
        setFile("/dev/ipmi2", FileState::ReadWrite);
        cimom.onMethod(kCimv2, kAuthClass, kAuthMethod,
                       [](const CmpiObjectPath&, const CmpiArgs& in, CmpiArgs&) {
                           CmpiString user = in.getArg("User");
                           const char* name = user.charPtr();
                           if (name && std::strcmp(name, kAdmin) == 0) {
                               return CmpiData(CMPIUint16(5));
                           }
                           if (name && std::strcmp(name, kGuest) == 0) {
                               return CmpiData(kGuestLevel);
                           }
                           return CmpiData(CMPIUint16(0));
                       });
        s_admin = &cimom.newContext();
        cimom.setEntry(*s_admin, "CMPIPrincipal", CmpiData(kAdmin));
        s_guest = &cimom.newContext();
        cimom.setEntry(*s_guest, "CMPIPrincipal", CmpiData(kGuest));

        load(cimom, configuration(0));
        Config::singletonInit(cimom.broker(), cimom.context());
        g_createdStore = Config::g_smconfig;
        s_learnedNodes = TarvikSmash::ipmiNodesNum(cimom.broker(), cimom.context());
    }
    static void TearDownTestSuite() { s_cimom.reset(); }

    static std::unique_ptr<Cimom> s_cimom;
    static CmpiContext* s_admin;
    static CmpiContext* s_guest;
    static int s_learnedNodes;
};

std::unique_ptr<Cimom> Load::s_cimom;
CmpiContext* Load::s_admin = nullptr;
CmpiContext* Load::s_guest = nullptr;
int Load::s_learnedNodes = -1;

TEST_F(Load, EveryAnswerIsAllOfOneConfigurationWhileTheReaderAlternates) {
    ASSERT_NE(g_createdStore, nullptr);
    ASSERT_EQ(s_learnedNodes, kNodes);
    Cimom& cimom = *s_cimom;
    const Services services{cimom.broker(), cimom.context(), *s_admin, *s_guest};
    clearLog();
    cimom.clearCalls();

    Phases phases;

    // The reader: read r loads configuration r % 2; from the second read on it is held inside
    // the CIMOM with the store's lock held and the store half rebuilt.
    std::thread reader([&] {
        for (int r = 0; r < kReads; ++r) {
            if (r > 0) {
                if (!phases.waitReadMayStart(r)) {
                    return;
                }
                phases.armed(r, cimom.hold(Match::on(Op::EnumInstances, heldClass(r))));
            }
            load(cimom, configuration(r));
            Config::readConfig(cimom.broker(), cimom.context());
            phases.readDone(r + 1);
        }
    });

    std::vector<Tally> tallies(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            Tally& tally = tallies[static_cast<std::size_t>(w)];
            for (int block = 0; block < kReads; ++block) {
                if (!phases.waitReadsDone(block + 1)) {
                    return;
                }
                // Read block + 1 waits for this first round: it sees exactly this block's
                // configuration. The later rounds may run during that read.
                std::size_t first = static_cast<std::size_t>(w + block * kRoundsPerRead);
                askEverything(services, Expect::Exactly, block, first++, tally);
                phases.firstRoundDone(block);
                for (int i = 1; i < kRoundsPerRead; ++i) {
                    askEverything(services, Expect::Either, block, first++, tally);
                }
            }
        });
    }

    // The main thread probes each held read with one thread per query, each asking its query
    // first: every query of the store waits for the read and then sees exactly its
    // configuration; singletonInit does not wait.
    std::vector<std::string> probeFailures;
    for (int r = 1; r < kReads && !phases.abandoned(); ++r) {
        const std::string read = "read " + std::to_string(r) + " (" + label(r) + ")";
        std::shared_ptr<Hold> hold = phases.waitArmed(r);
        if (!hold) {
            break;
        }
        if (!eventually([&] { return hold->arrived(); })) {
            probeFailures.push_back(read + " never reached " + heldClass(r));
            phases.abandon();
            break;
        }
        const std::vector<Query>& all = queries();
        std::vector<std::string> answers(all.size());
        std::unique_ptr<std::atomic<bool>[]> started(new std::atomic<bool>[all.size()]);
        std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[all.size()]);
        std::vector<std::thread> probes;
        for (std::size_t i = 0; i < all.size(); ++i) {
            started[i] = false;
            done[i] = false;
            probes.emplace_back([&, i] {
                started[i] = true;
                answers[i] = ask(all[i], cimom.broker(), cimom.context());
                done[i] = true;
            });
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!all[i].waitsForRead) {
                if (!eventually([&] { return done[i].load(); })) {
                    probeFailures.push_back(read + ": " + all[i].name + " waited for the read");
                }
            } else if (!eventually([&] { return started[i].load(); })) {
                probeFailures.push_back(read + ": the probe of " + all[i].name + " never started");
            }
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].waitsForRead && done[i]) {
                probeFailures.push_back(read + ": " + all[i].name +
                                        " answered while the read was held at " + heldClass(r));
            }
        }
        hold->release();
        for (auto& t : probes) {
            t.join();
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (answers[i] != all[i].in(r)) {
                probeFailures.push_back(read + ": " + all[i].name + " answered '" + answers[i] +
                                        "', wanted exactly " + label(r));
            }
        }
        phases.probeDone(r);
    }

    reader.join();
    for (auto& t : workers) {
        t.join();
    }
    ASSERT_FALSE(phases.abandoned()) << "a phase did not end within a minute";
    EXPECT_TRUE(probeFailures.empty()) << join(probeFailures);

    // Every worker did every round, and every answer was right.
    const std::size_t rounds = static_cast<std::size_t>(kReads) * kRoundsPerRead;
    for (int w = 0; w < kWorkers; ++w) {
        const Tally& t = tallies[static_cast<std::size_t>(w)];
        EXPECT_EQ(t.answers, rounds * checksPerRound()) << "worker " << w;
        EXPECT_EQ(t.wrong, 0u) << "worker " << w << ": " << join(t.examples);
    }

    // The store ends with the last read's configuration.
    for (const Query& q : queries()) {
        EXPECT_EQ(ask(q, cimom.broker(), cimom.context()), q.in(kReads - 1)) << q.name;
    }

    // The CIMOM saw one complete read per readConfig, no further node-count query, and one
    // method call per privilege check.
    const std::size_t reads = static_cast<std::size_t>(kReads);
    EXPECT_EQ(cimom.count(Op::EnumInstances, kConfig), reads);
    EXPECT_EQ(cimom.count(Op::EnumInstances, kNamespaces), reads);
    EXPECT_EQ(cimom.count(Op::EnumInstances, kIgnore), reads);
    EXPECT_EQ(cimom.count(Op::EnumInstances, kChassis), 0u);
    EXPECT_EQ(cimom.count(Op::InvokeMethod, kAuthClass), 2 * kWorkers * rounds);

    // The log holds the reads' debug lines and one refusal line per guest check, nothing else:
    // no read met an empty or failing class.
    std::map<std::pair<int, std::string>, std::size_t> lines;
    for (const LogLine& l : logLines()) {
        ++lines[{l.priority, l.text}];
    }
    const std::map<std::pair<int, std::string>, std::size_t> expected{
        {{LOG_DEBUG, "SmashConfigImpl: readConfig"}, reads},
        {{LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config"}, reads},
        {{LOG_INFO, kGuestLog}, kWorkers * rounds},
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
