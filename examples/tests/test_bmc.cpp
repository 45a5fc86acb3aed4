// The example providers' BMC layer (examples/provider/Bmc.h) against live simulated BMCs
// (ipmi_sim, examples/bmc): the SDR as the sources describe it, readings and their changes, the
// SDR kept and downloaded again when the repository changes, many threads, a restarted BMC, a
// BMC that does not answer, a wrong password, and the configuration file's checks.
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Bmc.h"
#include "SimulatedBmc.h"

namespace {

using TarvikExample::Bmc;
using TarvikExample::BmcConfig;
using TarvikExample::BmcError;
using TarvikExample::BmcSettings;
using TarvikExample::Reading;
using TarvikExample::SdrSensor;
using TarvikExample::SimulatedBmc;

// One simulator for the whole program (started once: about 20 ms), another for the tests that
// stop or recompile theirs.
SimulatedBmc& sharedSim() {
    // Built on the first call and destroyed at program exit, so its state is shared by the tests
    // that call this. They may log in and read, but a changed reading or another SDR would reach
    // the later ones: two of them expect exactly ten sensors.
    static SimulatedBmc sim(SimulatedBmc::Options{});
    return sim;
}

// A directory that lives as long as the object. The destructor removes it with all its contents,
// so cache files and configuration files written by a test need no cleanup of their own.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/tarvik-bmc-test-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + m_path).c_str()); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Settings that log in to the given simulator with its own user and password. The name is what
// errors report as the BMC, so tests of error texts pass a distinctive one. Callers change single
// fields afterwards for wrong logins or other timeouts.
BmcSettings settingsFor(const SimulatedBmc& sim, const std::string& name = "node0") {
    BmcSettings s;
    s.name = name;
    s.host = sim.host();
    s.user = sim.options().user;
    s.password = sim.options().password;
    s.privilege = 4;
    s.workaroundFlags = 0x10;  // opensesspriv, which ipmi_sim needs
    s.sessionTimeoutMs = 1000;
    s.retransmissionTimeoutMs = 250;
    return s;
}

// Returns a reference into sdr.sensors, so it is valid only while that SDR is. An unknown name
// throws instead of returning a dummy, and googletest then reports the test as failed with the
// missing name.
const SdrSensor& sensorNamed(const TarvikExample::Sdr& sdr, const std::string& name) {
    for (const SdrSensor& s : sdr.sensors) {
        if (s.name == name) {
            return s;
        }
    }
    throw std::runtime_error("no sensor " + name);
}

class BmcLayer : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the global setup is done before any Bmc
    // here is built.
    static void SetUpTestSuite() { TarvikExample::globalInit(); }
    // googletest builds a new fixture for each test, so each starts with an empty cache and its
    // download counts start from zero. The directory goes with the fixture, after the Bmc objects
    // local to the test body.
    TempDir cache;
};

TEST_F(BmcLayer, TheSdrAsTheSourcesDescribeIt) {
    Bmc bmc(settingsFor(sharedSim()), cache.path());
    Bmc::Request r(bmc);
    struct Expected {
        const char* name;
        int number, entity, instance, type;
        bool threshold;
        const char* units;
    };
    // In the order of the SDR, since the loop below compares by index. Entity and instance alone
    // do not identify a sensor: "Board Temp" and "Board 12V" are both 7.1 and differ in their
    // number, 8 and 9.
    const std::vector<Expected> expected = {
        {"Fan 1", 1, 29, 1, 0x04, true, "RPM"},
        {"Fan 2", 2, 29, 2, 0x04, true, "RPM"},
        {"Cooling Unit", 3, 30, 1, 0x04, true, "RPM"},
        {"CPU1 Temp", 4, 3, 1, 0x01, true, "degrees C"},
        {"CPU2 Temp", 5, 3, 2, 0x01, true, "degrees C"},
        {"PSU1 Status", 6, 10, 1, 0x08, false, ""},
        {"PSU2 Status", 7, 10, 2, 0x08, false, ""},
        {"Board Temp", 8, 7, 1, 0x01, true, "degrees C"},
        {"Board 12V", 9, 7, 1, 0x02, true, "Volts"},
        {"Inlet Temp", 10, 23, 1, 0x01, true, "degrees C"},
    };
    // ASSERT rather than EXPECT: with fewer sensors than rows, the loop would index past the end.
    ASSERT_EQ(r.sdr().sensors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SdrSensor& s = r.sdr().sensors[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.sensorNumber, expected[i].number);
        EXPECT_EQ(s.entityId, expected[i].entity);
        EXPECT_EQ(s.entityInstance, expected[i].instance);
        EXPECT_EQ(s.sensorType, expected[i].type);
        EXPECT_EQ(s.isThreshold(), expected[i].threshold);
        EXPECT_EQ(s.units, expected[i].units);
    }
    const SdrSensor& fan = sensorNamed(r.sdr(), "Fan 1");
    EXPECT_TRUE(fan.hasThreshold[TarvikExample::lowerCritical]);
    EXPECT_DOUBLE_EQ(fan.threshold[TarvikExample::lowerCritical], 1000.0);
    EXPECT_DOUBLE_EQ(fan.threshold[TarvikExample::lowerNonCritical], 1500.0);
    // A threshold the sensor lacks is marked by its flag, so the flag has to be looked at before
    // the number in threshold[] means anything.
    EXPECT_FALSE(fan.hasThreshold[TarvikExample::upperCritical]);
    const SdrSensor& volts = sensorNamed(r.sdr(), "Board 12V");
    // 13.2 has no exact binary representation, unlike 1000 and 1500 above, hence a tolerance
    // instead of an exact comparison.
    EXPECT_NEAR(volts.threshold[TarvikExample::upperCritical], 13.2, 1e-9);
}

TEST_F(BmcLayer, ReadingsAndTheirChanges) {
    // A simulator of its own, because the commands below change readings that other tests would
    // otherwise see.
    SimulatedBmc sim(SimulatedBmc::Options{});
    Bmc bmc(settingsFor(sim), cache.path());
    struct Case {
        const char* sensor;
        double value;
        std::uint16_t states;
    };
    {
        // This request ends with the block, before the console commands, so the new values are
        // read by a separate request on the same Bmc.
        Bmc::Request r(bmc);
        for (const Case& c : std::vector<Case>{{"Fan 1", 5000, 0},
                                               {"Cooling Unit", 4000, 0},
                                               {"CPU2 Temp", 47, 0},
                                               {"Board 12V", 12.0, 0}}) {
            SCOPED_TRACE(c.sensor);
            const Reading reading = r.read(sensorNamed(r.sdr(), c.sensor));
            EXPECT_TRUE(reading.available);
            // Stops here when there is no value, as reading.value would say nothing then. A
            // discrete sensor such as "PSU1 Status" below is available and has states, yet no
            // value.
            ASSERT_TRUE(reading.hasValue);
            EXPECT_NEAR(reading.value, c.value, 1e-9);
            EXPECT_EQ(reading.states, c.states);
        }
        const Reading psu = r.read(sensorNamed(r.sdr(), "PSU1 Status"));
        EXPECT_TRUE(psu.available);
        EXPECT_FALSE(psu.hasValue);
        EXPECT_EQ(psu.states, 0x1);  // presence detected
    }
    // Changed on the console: seen by the next request, threshold bits included.
    sim.command("sensor_set_value 0x20 0 1 10 0");          // 500 RPM: below lower critical
    // The arguments after the two address parts are the sensor number and the raw value: sensor 4
    // is "CPU1 Temp".
    sim.command("sensor_set_value 0x20 0 4 95 0");          // above upper critical
    sim.command("sensor_set_bit_clr_rest 0x20 0 6 1 1 0");  // failure detected, not present
    Bmc::Request r(bmc);
    const Reading fan = r.read(sensorNamed(r.sdr(), "Fan 1"));
    // The raw value 10 reads as 500, so one step is 50 RPM. 500 lies below both lower thresholds,
    // 1500 and 1000, which sets two bits: 0x1 + 0x2 = 0x3.
    EXPECT_NEAR(fan.value, 500, 1e-9);
    EXPECT_EQ(fan.states, 0x3);  // lower non-critical and lower critical
    const Reading cpu = r.read(sensorNamed(r.sdr(), "CPU1 Temp"));
    EXPECT_EQ(cpu.states, 0x18);  // upper non-critical and upper critical
    // The command set bit 1 and cleared the rest, so the presence bit 0x1 seen earlier is gone and
    // 1 << 1 = 0x2 remains.
    EXPECT_EQ(r.read(sensorNamed(r.sdr(), "PSU1 Status")).states, 0x2);
}

TEST_F(BmcLayer, OneDownloadKeptAndAnotherWhenTheRepositoryChanges) {
    SimulatedBmc sim(SimulatedBmc::Options{});
    Bmc bmc(settingsFor(sim), cache.path());
    for (int i = 0; i < 3; ++i) {
        Bmc::Request r(bmc);
        // The first request finds an empty cache and downloads; the second and third must leave
        // the count at 1.
        EXPECT_EQ(r.sdr().downloads, 1u);
        EXPECT_EQ(r.sdr().sensors.size(), 10u);
    }
    // A fan more: a recompiled SDR, with new timestamps, and the BMC restarted with it.
    sim.start({"server.sdrs", "extra-fan.sdrs"});
    {
        Bmc::Request r(bmc);
        EXPECT_EQ(r.sdr().downloads, 2u);
        ASSERT_EQ(r.sdr().sensors.size(), 11u);
        EXPECT_EQ(r.sdr().sensors.back().name, "Fan 3");
        EXPECT_EQ(r.sdr().sensors.back().entityInstance, 3);
        EXPECT_NEAR(r.read(r.sdr().sensors.back()).value, 4500, 1e-9);
    }
    // A provider process started later finds the cache file and downloads nothing.
    Bmc later(settingsFor(sim), cache.path());
    // A second Bmc with the same name and cache directory stands for the new process. The count
    // belongs to the Bmc object, so it is 0 here although the first one has reached 2.
    Bmc::Request r(later);
    EXPECT_EQ(r.sdr().downloads, 0u);
    EXPECT_EQ(r.sdr().sensors.size(), 11u);
}

TEST_F(BmcLayer, ManyThreadsReadAtOnce) {
    Bmc bmc(settingsFor(sharedSim()), cache.path());
    std::atomic<int> good(0);
    std::atomic<int> bad(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // The threads share one Bmc, but each iteration makes its own Request. The lambda captures
        // by reference, so the locals it uses must outlive the threads.
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                try {
                    Bmc::Request r(bmc);
                    bool ok = r.sdr().sensors.size() == 10;
                    for (const SdrSensor& s : r.sdr().sensors) {
                        // Once ok is false the remaining sensors are not read; the request counts
                        // as bad either way.
                        ok = ok && r.read(s).available;
                    }
                    ++(ok ? good : bad);
                } catch (const BmcError&) {
                    // Caught inside the thread, since an exception leaving a thread's function
                    // would terminate the whole test program.
                    ++bad;
                }
            }
        });
    }
    // Joined before the counters are compared, and before bmc and the counters go out of scope.
    for (auto& t : threads) {
        t.join();
    }
    // 16 threads with 5 requests each make 80, and each request adds to exactly one of the two
    // counters.
    EXPECT_EQ(good.load(), 80);
    EXPECT_EQ(bad.load(), 0);
    Bmc::Request r(bmc);
    // All threads start against an empty cache, yet they must end up sharing a single download.
    EXPECT_EQ(r.sdr().downloads, 1u);
}

TEST_F(BmcLayer, ARestartedBmcGetsANewSession) {
    SimulatedBmc sim(SimulatedBmc::Options{});
    Bmc bmc(settingsFor(sim), cache.path());
    { Bmc::Request r(bmc); }  // a session now idle in the pool
    sim.stop();
    // The Bmc was given its host before the stop, so the simulator has to come back at the same
    // address for the next request to reach it.
    sim.start();
    Bmc::Request r(bmc);  // the stale one fails at once; a new one is opened
    EXPECT_TRUE(r.read(sensorNamed(r.sdr(), "Fan 2")).available);
}

// A BMC that does not answer: the error names it and the cause; once it answers again, the next
// request sees it. (What it costs a request is measured, not tested: see the README.)
// The cause is the timeout also where the configured retransmission timeout is near the
// session's, which the time left of a request makes the larger of the two.
TEST_F(BmcLayer, ABmcThatDoesNotAnswer) {
    const unsigned retransmissions[] = {250, 900};
    // Both passes use the same cache directory and BMC name, so the second may find a cache file;
    // that is why no download count is checked here.
    for (unsigned retransmission : retransmissions) {
        SCOPED_TRACE("retransmission timeout " + std::to_string(retransmission) + " ms");
        SimulatedBmc sim(SimulatedBmc::Options{});
        BmcSettings settings = settingsFor(sim, "rack7-node3");
        settings.retransmissionTimeoutMs = retransmission;
        Bmc bmc(settings, cache.path());
        { Bmc::Request r(bmc); }
        sim.stop();
        for (int i = 0; i < 2; ++i) {  // with a session in the pool, then without
            try {
                // The constructor itself talks to the BMC and throws, so the line after it is
                // reached only when a request wrongly succeeds.
                Bmc::Request r(bmc);
                ADD_FAILURE() << "a request to a stopped BMC succeeded";
            } catch (const BmcError& e) {
                EXPECT_EQ(e.bmc(), "rack7-node3");
                EXPECT_NE(std::string(e.what()).find("BMC rack7-node3: "), std::string::npos)
                    << e.what();
                EXPECT_NE(e.cause().find("timeout"), std::string::npos) << e.cause();
            }
        }
        sim.start();
        // The same Bmc object as before the failures: two failed requests must not leave it
        // unusable.
        Bmc::Request r(bmc);
        EXPECT_EQ(r.sdr().sensors.size(), 10u);
    }
}

TEST_F(BmcLayer, RefusedLogins) {
    struct Case {
        const char* what;
        std::string user, password;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"a wrong password", "admin", "not-the-password", "password invalid"},
        {"an unknown user", "nobody", "sim-password", "username invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmcSettings s = settingsFor(sharedSim(), "node1");
        s.user = c.user;
        s.password = c.password;
        Bmc bmc(s, cache.path());
        try {
            Bmc::Request r(bmc);
            ADD_FAILURE() << "logged in";
        } catch (const BmcError& e) {
            EXPECT_NE(e.cause().find(c.cause), std::string::npos) << e.cause();
            // The error must not repeat the password that was tried, in either case.
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << e.what();
        }
    }
}

class ConfigFile : public ::testing::Test {
  protected:
    std::string write(const std::string& text, mode_t mode) {
        const std::string path = dir.path() + "/bmcs.conf";
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode is set and the caller reads it. A second call in the same test
        // overwrites the file, which works because each mode used keeps write access for the
        // owner.
        std::ofstream(path) << text;
        // Set explicitly because the umask would take bits away from a mode given at creation, and
        // the refusal tests need exactly these bits.
        chmod(path.c_str(), mode);
        return path;
    }
    TempDir dir;
};

TEST_F(ConfigFile, ReadsTheBmcsInOrder) {
    const std::string path = write(
        "# two nodes\n"
        "sdr_cache_dir = /var/cache/x\n"
        "[node0]\n"
        "host = 10.0.0.5\n"
        "user = monitor\n"
        "password =  pass word = with equals \n"
        "privilege = operator\n"
        "[node1]\n"
        "host = 127.0.0.1:9001\n"
        "workaround = opensesspriv\n"
        "session_timeout_ms = 2000\n"
        "retransmission_timeout_ms = 4000\n",
        0600);
    BmcConfig config;
    std::string error;
    ASSERT_TRUE(TarvikExample::readBmcConfig(path, config, error)) << error;
    EXPECT_EQ(config.sdrCacheDir, "/var/cache/x");
    ASSERT_EQ(config.bmcs.size(), 2u);
    EXPECT_EQ(config.bmcs[0].name, "node0");
    EXPECT_EQ(config.bmcs[0].host, "10.0.0.5");
    EXPECT_EQ(config.bmcs[0].user, "monitor");
    // Only the first "=" separates key and value, and blanks are trimmed at both ends but kept
    // inside.
    EXPECT_EQ(config.bmcs[0].password, "pass word = with equals");
    EXPECT_EQ(config.bmcs[0].privilege, 3);
    EXPECT_EQ(config.bmcs[0].workaroundFlags, 0u);
    // node0 sets neither a workaround nor a timeout, so these two checks pin the defaults: no
    // flags and 3000 ms.
    EXPECT_EQ(config.bmcs[0].sessionTimeoutMs, 3000u);
    EXPECT_EQ(config.bmcs[1].host, "127.0.0.1:9001");
    EXPECT_EQ(config.bmcs[1].workaroundFlags, 0x10u);
    EXPECT_EQ(config.bmcs[1].sessionTimeoutMs, 2000u);
    // The file asks for 4000 ms with a session timeout of 2000 ms; the value is lowered to 2000
    // and the file is still accepted.
    EXPECT_EQ(config.bmcs[1].retransmissionTimeoutMs, 2000u);  // never above the session's
}

TEST_F(ConfigFile, Refusals) {
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        const char* error;
    };
    const std::string good = "[n]\nhost = h\npassword = hunter2\n";
    // The first three rows have valid text and differ only in mode: one extra bit, for reading or
    // writing, is enough to refuse the file. The last column is a part of the message, so wording
    // around it may change.
    const std::vector<Case> cases = {
        {"readable by others", good, 0604, "group or others have access"},
        {"readable by the group", good, 0640, "group or others have access"},
        {"writable by the group", good, 0620, "group or others have access"},
        {"a line without a value", "[n]\nhost = h\npassword hunter2\n", 0600,
         "line 3: expected KEY = VALUE"},
        {"an unknown key", "[n]\nhost = h\npasword = hunter2\n", 0600,
         "line 3: unknown key or bad value"},
        {"a bad privilege", "[n]\nhost = h\nprivilege = root\n", 0600, "line 3"},
        {"a BMC without a host", "[n]\npassword = hunter2\n", 0600, "BMC n has no host"},
        {"a setting outside a section", "host = h\n", 0600, "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmcConfig config;
        std::string error;
        EXPECT_FALSE(TarvikExample::readBmcConfig(write(c.text, c.mode), config, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The message names the line by number and must not quote it, which matters most for
        // "password hunter2" without its "=".
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        // A refused file leaves no BMC behind, even where section [n] and its host were read
        // before the bad third line.
        EXPECT_TRUE(config.bmcs.empty());
    }
    BmcConfig config;
    std::string error;
    // A file that does not exist is a failure with the system's reason in the error, not an empty
    // configuration.
    EXPECT_FALSE(TarvikExample::readBmcConfig(dir.path() + "/missing.conf", config, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
