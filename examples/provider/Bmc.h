// The example providers' view of their BMCs, through libfreeipmi: which BMCs there are (the
// host's in-band device when it has one, otherwise the BMCs over IPMI LAN 2.0 named in the
// provider's configuration file), the SDR of each (downloaded once, kept, and downloaded again
// when the BMC's repository changes), and sensor readings. Nothing here knows CMPI.
//
// Threads: any number of provider threads may use one Bmc at once. Each request takes an IPMI
// session of its own from the BMC's pool (FreeIPMI contexts are not shared between threads) and
// gives it back; only one thread at a time checks or downloads the SDR (the BMC has a single
// SDR reservation). Call globalInit() once before threads start.
//
// Time: every session is opened with the BMC's session and retransmission timeouts, and a
// request stops at its first failure, so a BMC that does not answer costs a request about one
// session timeout. A session that has gone stale (the BMC restarted) is closed and opened again
// within the same request.
#ifndef TARVIK_EXAMPLE_BMC_H
#define TARVIK_EXAMPLE_BMC_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace TarvikExample {

// One BMC as the configuration names it.
struct BmcSettings {
    std::string name;              // how log lines and CIM errors name it; not secret
    std::string host;              // "HOST" or "HOST:PORT" for LAN 2.0; empty: the in-band device
    std::string user;              // empty: the anonymous user
    std::string password;          // in memory only: never logged, answered or written anywhere
    std::uint8_t privilege = 2;    // IPMI privilege level asked for: 2 user, 3 operator, 4 admin
    std::uint8_t cipherSuite = 3;  // RMCP+ cipher suite
    unsigned workaroundFlags = 0;  // FreeIPMI's LAN 2.0 workaround flags
    unsigned sessionTimeoutMs = 3000;
    unsigned retransmissionTimeoutMs = 500;
};

struct BmcConfig {
    std::string sdrCacheDir = "/var/cache/tarvik-example";
    std::vector<BmcSettings> bmcs;  // node 0, 1, ... in file order
};

// Reads the provider's BMC configuration file (format in examples/provider/README.md). Refuses,
// with false and the reason in error: a file that group or others may read or write, one not
// owned by this process's user or root, a line that does not parse (named by its number, never
// by its text, which may hold a password), a BMC without a host. error never holds a password.
bool readBmcConfig(const std::string& path, BmcConfig& config, std::string& error);

// The in-band IPMI device of this host ("/dev/ipmi0", "/dev/ipmi/0" or "/dev/ipmidev/0"), or ""
// when there is none.
std::string inBandDevice();

// Thresholds of a threshold sensor, in the order of the IPMI threshold bits.
enum Threshold {
    lowerNonCritical,
    lowerCritical,
    lowerNonRecoverable,
    upperNonCritical,
    upperCritical,
    upperNonRecoverable,
    thresholdCount
};

// One sensor record of a BMC's SDR (full and compact sensor records).
struct SdrSensor {
    std::vector<std::uint8_t> record;  // the raw record, as the BMC gave it
    std::uint16_t recordId = 0;
    std::uint8_t sensorNumber = 0;
    std::uint8_t ownerId = 0;
    std::uint8_t entityId = 0;
    std::uint8_t entityInstance = 0;
    std::uint8_t sensorType = 0;
    std::uint8_t eventReadingType = 0;  // 0x01: threshold sensor
    std::string name;                   // the record's id string
    std::string units;                  // threshold sensors: "RPM", "degrees C", ...
    bool hasThreshold[thresholdCount] = {};
    double threshold[thresholdCount] = {};

    bool isThreshold() const { return eventReadingType == 0x01; }
};

// The sensor records of one BMC, as of one download.
struct Sdr {
    std::vector<SdrSensor> sensors;
    unsigned downloads = 0;  // how many times this Bmc has downloaded its SDR, this one included
};

struct Reading {
    bool available = false;  // false: the BMC has no reading now (scanning off, unavailable)
    bool hasValue = false;   // a threshold sensor's converted reading
    double value = 0;
    std::uint16_t states = 0;  // threshold comparison bits, or the discrete state bits
};

// A BMC that did not answer, refused the session or the command. what() names the BMC and the
// cause, never the password.
class BmcError : public std::runtime_error {
  public:
    BmcError(const std::string& bmc, const std::string& cause);
    const std::string& bmc() const { return m_bmc; }
    const std::string& cause() const { return m_cause; }

  private:
    std::string m_bmc;
    std::string m_cause;
};

// FreeIPMI's process-wide initialisation; call before provider threads use any Bmc. Safe to
// call more than once.
void globalInit();

class Bmc {
  public:
    // sdrCacheDir: where FreeIPMI keeps this BMC's SDR cache file (created 0700 if missing).
    Bmc(const BmcSettings& settings, const std::string& sdrCacheDir);
    ~Bmc();
    Bmc(const Bmc&) = delete;
    Bmc& operator=(const Bmc&) = delete;

    const std::string& name() const { return m_settings.name; }
    bool inBand() const { return m_settings.host.empty(); }
    // "in-band" or "LAN 2.0 HOST:PORT": how the BMC is reached, for instances and log lines.
    std::string access() const;

    struct Session;

    // One request's use of the BMC: a session from the pool and the SDR checked against the
    // repository (downloaded again when FreeIPMI's cache finds it out of date). Throws BmcError
    // when the BMC does not answer or refuses.
    class Request {
      public:
        explicit Request(Bmc& bmc);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        const Sdr& sdr() const { return *m_sdr; }
        // Throws BmcError when the BMC does not answer; a sensor without a reading now is a
        // Reading with available false.
        Reading read(const SdrSensor& sensor);

      private:
        template <class Call>
        void withSession(const char* what, Call call);
        void checkSdr();

        Bmc& m_bmc;
        std::chrono::steady_clock::time_point m_deadline;
        std::unique_ptr<Session> m_session;
        bool m_reused = false;
        std::shared_ptr<const Sdr> m_sdr;
    };

  private:
    std::unique_ptr<Session> takeSession(std::chrono::steady_clock::time_point deadline,
                                         bool& reused);
    std::unique_ptr<Session> openSession(std::chrono::steady_clock::time_point deadline);
    void giveBack(std::unique_ptr<Session> session);

    BmcSettings m_settings;
    std::string m_cacheFile;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<Session>> m_pool;
    std::timed_mutex m_sdrMutex;  // one SDR check or download at a time
    std::mutex m_sdrValueMutex;   // guards m_sdr
    std::shared_ptr<const Sdr> m_sdr;
    unsigned m_downloads = 0;
};

}  // namespace TarvikExample

#endif
