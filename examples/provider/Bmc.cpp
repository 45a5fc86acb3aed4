// The BMC layer of the example providers over libfreeipmi (see Bmc.h).
#include "Bmc.h"

#include <freeipmi/freeipmi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarvikExample {

using Clock = std::chrono::steady_clock;

// An IPMI context together with the sensor-reading context built on it. openSession fills the two
// pointers one after the other, so the destructor also has to cope with a half-built session when
// a step in between throws.
struct Bmc::Session {
    ipmi_ctx_t ipmi = nullptr;
    ipmi_sensor_read_ctx_t sensors = nullptr;
    ~Session() {
        // The sensor context was created from the IPMI context, so it goes first; the reverse
        // order would leave it pointing at a destroyed one.
        if (sensors) {
            ipmi_sensor_read_ctx_destroy(sensors);
        }
        if (ipmi) {
            ipmi_ctx_close(ipmi);
            ipmi_ctx_destroy(ipmi);
        }
    }
};

namespace {

// Idle sessions kept per BMC; more threads than this open sessions of their own and close them
// again. ipmi_sim allows 63 sessions, real BMCs often fewer.
const std::size_t maxIdleSessions = 4;

// Strips blanks, tabs and carriage returns from both ends, so a file with CRLF line ends parses
// too. Blanks inside stay: for "  a b " first is 2, the last match is 4, and the length 4 - 2 + 1
// = 3 gives "a b". Text made up of blanks gives an empty string.
std::string trim(const std::string& s) {
    const char* const space = " \t\r";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) {
        return std::string();
    }
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Decimal digits only. The check comes before strtoul because strtoul itself would accept leading
// blanks and a sign, and turn "-1" into a huge number. value may already hold the parsed number
// when the result is false because of max, so callers use it only after true.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoul reports overflow through errno and leaves errno alone on success, so an old error
    // has to be cleared first.
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && value <= max;
}

// A BMC setting; false for an unknown key or a bad value.
bool setBmcValue(BmcSettings& bmc, const std::string& key, const std::string& value) {
    // An empty number is refused by parseUnsigned, while host, user and password take any text, an
    // empty one included. A key given twice overwrites the earlier value, except workaround, which
    // adds its flag.
    unsigned long number = 0;
    if (key == "host") {
        bmc.host = value;
    } else if (key == "user") {
        bmc.user = value;
    } else if (key == "password") {
        bmc.password = value;
    } else if (key == "privilege") {
        if (value == "user") {
            bmc.privilege = IPMI_PRIVILEGE_LEVEL_USER;
        } else if (value == "operator") {
            bmc.privilege = IPMI_PRIVILEGE_LEVEL_OPERATOR;
        } else if (value == "admin") {
            bmc.privilege = IPMI_PRIVILEGE_LEVEL_ADMIN;
        } else {
            return false;
        }
    } else if (key == "cipher_suite") {
        // The limit is inclusive: "17" is accepted, "18" refused.
        if (!parseUnsigned(value, 17, number)) {
            return false;
        }
        bmc.cipherSuite = static_cast<std::uint8_t>(number);
    } else if (key == "workaround") {
        // The one a simulated BMC (ipmi_sim) needs; others may be added the same way.
        if (value != "opensesspriv") {
            return false;
        }
        bmc.workaroundFlags |= IPMI_WORKAROUND_FLAGS_OUTOFBAND_2_0_OPEN_SESSION_PRIVILEGE;
    } else if (key == "session_timeout_ms") {
        // parseUnsigned checks the upper bound and the second test the lower one, so 100 to 600000
        // ms pass. The order matters: number is only meaningful once parseUnsigned has returned
        // true.
        if (!parseUnsigned(value, 600000, number) || number < 100) {
            return false;
        }
        bmc.sessionTimeoutMs = static_cast<unsigned>(number);
    } else if (key == "retransmission_timeout_ms") {
        if (!parseUnsigned(value, 600000, number) || number < 10) {
            return false;
        }
        bmc.retransmissionTimeoutMs = static_cast<unsigned>(number);
    } else {
        return false;
    }
    return true;
}

std::string lineError(const std::string& path, unsigned line, const char* what) {
    return path + " line " + std::to_string(line) + ": " + what;
}

// Negative once the deadline has passed, so callers must compare or clamp it before converting it
// to an unsigned timeout.
long msLeft(Clock::time_point deadline) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// The text is copied into a string while the context still exists; callers build their error from
// it before the session is destroyed.
std::string ipmiMessage(ipmi_ctx_t ctx) {
    const char* msg = ipmi_ctx_errormsg(ctx);
    return msg ? msg : "unknown error";
}

// The file name of a BMC's SDR cache: its host with everything but letters, digits, dots and
// dashes replaced, so that no configured text can reach outside the cache directory.
std::string cacheFileName(const BmcSettings& s) {
    if (s.host.empty()) {
        return "sdr-in-band";
    }
    // The fixed prefix keeps a host such as ".." from becoming a directory name: it yields
    // "sdr-..". A host "bmc1:623" yields "sdr-bmc1_623".
    std::string name = "sdr-";
    for (char c : s.host) {
        // Explicit ranges instead of isalnum, whose answer depends on the locale and which must
        // not be given a negative char.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return name;
}

// The sensor records of an open SDR cache.
std::vector<SdrSensor> readCache(ipmi_sdr_ctx_t sdr) {
    std::vector<SdrSensor> sensors;
    uint16_t count = 0;
    // A cache that cannot be counted or positioned, or that is empty, gives an empty list, not an
    // error.
    if (ipmi_sdr_cache_record_count(sdr, &count) < 0 || count == 0 ||
        ipmi_sdr_cache_first(sdr) < 0) {
        return sensors;
    }
    for (uint16_t i = 0; i < count; ++i) {
        // The step to the next record is at the top of the loop, so that each continue below still
        // moves on. At the bottom, a skipped record would be read again until the count ran out.
        if (i > 0 && ipmi_sdr_cache_next(sdr) != 1) {
            break;
        }
        std::uint8_t buf[IPMI_SDR_MAX_RECORD_LENGTH];
        const int len = ipmi_sdr_cache_record_read(sdr, buf, sizeof buf);
        uint16_t recordId = 0;
        uint8_t type = 0;
        // Only full and compact sensor records describe a sensor that can be listed here; other
        // record types in the repository are passed over, as is a record that cannot be read.
        if (len <= 0 || ipmi_sdr_parse_record_id_and_type(sdr, buf, len, &recordId, &type) < 0 ||
            (type != IPMI_SDR_FORMAT_FULL_SENSOR_RECORD &&
             type != IPMI_SDR_FORMAT_COMPACT_SENSOR_RECORD)) {
            continue;
        }
        SdrSensor s;
        s.record.assign(buf, buf + len);
        s.recordId = recordId;
        uint8_t ownerType = 0, entityInstanceType = 0;
        // One byte longer than the length given to the parser and zeroed, so the text is
        // terminated even when the id fills the whole field. units below is handled the same way.
        char id[IPMI_SDR_MAX_ID_STRING_LENGTH + 1] = {};
        if (ipmi_sdr_parse_sensor_number(sdr, buf, len, &s.sensorNumber) < 0 ||
            ipmi_sdr_parse_sensor_owner_id(sdr, buf, len, &ownerType, &s.ownerId) < 0 ||
            ipmi_sdr_parse_entity_id_instance_type(sdr, buf, len, &s.entityId, &s.entityInstance,
                                                   &entityInstanceType) < 0 ||
            ipmi_sdr_parse_sensor_type(sdr, buf, len, &s.sensorType) < 0 ||
            ipmi_sdr_parse_event_reading_type_code(sdr, buf, len, &s.eventReadingType) < 0 ||
            ipmi_sdr_parse_id_string(sdr, buf, len, id, IPMI_SDR_MAX_ID_STRING_LENGTH) < 0) {
            continue;
        }
        s.name = id;
        if (s.isThreshold()) {
            uint8_t percentage = 0, modifier = 0, rate = 0, base = 0, modifierUnit = 0;
            char units[64] = {};
            // Units are optional: if they cannot be parsed or put into words, the sensor stays in
            // the list with empty units.
            if (ipmi_sdr_parse_sensor_units(sdr, buf, len, &percentage, &modifier, &rate, &base,
                                            &modifierUnit) == 0 &&
                ipmi_sensor_units_string(percentage, modifier, rate, base, modifierUnit, units,
                                         sizeof units - 1, 0) >= 0) {
                s.units = units;
            }
            // FreeIPMI allocates each threshold it returns, so values starts out as null pointers
            // and is freed after the block whether or not a threshold was readable; free ignores a
            // null. Compact records carry no thresholds, so for them hasThreshold stays false.
            uint8_t readable[thresholdCount] = {};
            double* values[thresholdCount] = {};
            if (type == IPMI_SDR_FORMAT_FULL_SENSOR_RECORD &&
                ipmi_sdr_parse_threshold_readable(sdr, buf, len, &readable[0], &readable[1],
                                                  &readable[2], &readable[3], &readable[4],
                                                  &readable[5]) == 0 &&
                ipmi_sdr_parse_thresholds(sdr, buf, len, &values[0], &values[1], &values[2],
                                          &values[3], &values[4], &values[5]) == 0) {
                for (int t = 0; t < thresholdCount; ++t) {
                    // Both are needed: the record must mark the threshold as readable and hold a
                    // value for it. The index t follows the Threshold enum, lower limits first, so
                    // the argument order of the two calls above must match it.
                    if (readable[t] && values[t]) {
                        s.hasThreshold[t] = true;
                        s.threshold[t] = *values[t];
                    }
                }
            }
            for (double* v : values) {
                std::free(v);
            }
        }
        sensors.push_back(std::move(s));
    }
    return sensors;
}

// Frees the SDR context on each return path of the lambda in checkSdr. Creation can fail, so ctx
// must be tested before use.
struct SdrCtx {
    ipmi_sdr_ctx_t ctx = ipmi_sdr_ctx_create();
    ~SdrCtx() {
        if (ctx) {
            ipmi_sdr_ctx_destroy(ctx);
        }
    }
};

}  // namespace

// The base class gets the full text, such as "BMC node1: out of memory", while cause() keeps the
// part without the prefix.
BmcError::BmcError(const std::string& bmc, const std::string& cause)
    : std::runtime_error("BMC " + bmc + ": " + cause), m_bmc(bmc), m_cause(cause) {}

void globalInit() {
    static std::once_flag once;
    // call_once makes a second thread wait until the first has finished the initialisation, so no
    // caller returns before it is done.
    std::call_once(once, [] { ipmi_rmcpplus_init(); });
}

bool readBmcConfig(const std::string& path, BmcConfig& config, std::string& error) {
    // O_NOFOLLOW makes the open fail when the path ends in a symbolic link. The checks that follow
    // use fstat on the open descriptor, so they apply to the very file that is read, even if the
    // path is replaced meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a regular file";
        return false;
    }
    // It holds passwords: only its owner may read it, and nobody else may change it.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        error = path + ": group or others have access to it (it holds passwords: chmod 600)";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        close(fd);
        error = path + ": owned by another user";
        return false;
    }
    // From here on the stream owns fd, and fclose closes it; only the failure path still closes fd
    // itself.
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Parsing fills a local copy, so the caller's config is unchanged whenever false is returned.
    BmcConfig result;
    BmcSettings* current = nullptr;
    char* raw = nullptr;
    std::size_t cap = 0;
    unsigned lineNo = 0;
    bool ok = true;
    // getline allocates raw and enlarges it as needed, reusing it from line to line; it is freed
    // once after the loop. The errors inside leave by break or through ok, not by return, so that
    // raw and f are released.
    while (ok && getline(&raw, &cap, f) >= 0) {
        ++lineNo;
        std::string line = raw;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        line = trim(line);
        // A # starts a comment only at the beginning of a line; later in a line it belongs to the
        // value, as in a password.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // "[]" has size 2 and gives an empty name, which is refused below; "[a]" has size 3
            // and gives "a".
            const std::string name = line.size() > 2 && line.back() == ']'
                                         ? trim(line.substr(1, line.size() - 2))
                                         : std::string();
            if (name.empty() || name.find_first_of("\"'%\\") != std::string::npos) {
                error = lineError(path, lineNo, "expected [NAME] with a plain name");
                ok = false;
                break;
            }
            result.bmcs.push_back(BmcSettings());
            // push_back may move the elements, so current is taken anew after each one and must
            // not be kept across it.
            current = &result.bmcs.back();
            current->name = name;
            continue;
        }
        // The line splits at the first =, so a value may contain more of them: "password = a=b"
        // gives "a=b". Blanks around the value are lost through trim.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = lineError(path, lineNo, "expected KEY = VALUE");
            ok = false;
            break;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // Before the first section only sdr_cache_dir is known, and it must be an absolute path,
        // so that it does not depend on the working directory.
        if (current == nullptr) {
            if (key == "sdr_cache_dir" && !value.empty() && value[0] == '/') {
                result.sdrCacheDir = value;
            } else {
                error = lineError(path, lineNo, "unknown setting before the first [BMC]");
                ok = false;
            }
        } else if (!setBmcValue(*current, key, value)) {
            error = lineError(path, lineNo, "unknown key or bad value");
            ok = false;
        }
    }
    std::free(raw);
    std::fclose(f);
    if (!ok) {
        return false;
    }
    // Checked after the whole file, since the keys of a section may come in any order. An empty
    // host must not get through, because Bmc would take it for the in-band device.
    for (BmcSettings& bmc : result.bmcs) {
        if (bmc.host.empty()) {
            error = path + ": BMC " + bmc.name + " has no host";
            return false;
        }
        // A section that sets session_timeout_ms to 200 and keeps the default retransmission of
        // 500 ends up with 200. openSession lowers it further for each session.
        bmc.retransmissionTimeoutMs = std::min(bmc.retransmissionTimeoutMs, bmc.sessionTimeoutMs);
    }
    config = result;
    return true;
}

std::string inBandDevice() {
    static const char* const devices[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
    for (const char* d : devices) {
        struct stat st;
        // stat follows symbolic links, so a link to a character device counts as well. The first
        // match in the list wins.
        if (stat(d, &st) == 0 && S_ISCHR(st.st_mode)) {
            return d;
        }
    }
    return std::string();
}

Bmc::Bmc(const BmcSettings& settings, const std::string& sdrCacheDir) : m_settings(settings) {
    if (mkdir(sdrCacheDir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Reported at the first download, which cannot write the cache either.
    }
    // Fixed for the life of the object; checkSdr opens, deletes and creates the cache under this
    // one path.
    m_cacheFile = sdrCacheDir + "/" + cacheFileName(settings);
}

Bmc::~Bmc() {
    // Best effort: the password does not linger in freed memory.
    std::fill(m_settings.password.begin(), m_settings.password.end(), '\0');
}

std::string Bmc::access() const {
    return inBand() ? "in-band" : "LAN 2.0 " + m_settings.host;
}

std::unique_ptr<Bmc::Session> Bmc::openSession(Clock::time_point deadline) {
    // The session is owned from the start, so each throw below closes and destroys whatever has
    // been created so far.
    std::unique_ptr<Session> s(new Session);
    s->ipmi = ipmi_ctx_create();
    if (!s->ipmi) {
        throw BmcError(name(), "out of memory");
    }
    int rc;
    if (inBand()) {
        rc = ipmi_ctx_find_inband(s->ipmi, nullptr, 0, 0, 0, nullptr, 0, IPMI_FLAGS_DEFAULT);
        // Zero means the search worked but found no device; a negative result is an error and is
        // reported further down with the context's own message.
        if (rc == 0) {
            throw BmcError(name(), "no in-band IPMI device found");
        }
    } else {
        // Each command of the session waits at most half of the BMC's timeout, and never beyond
        // what is left of the request's: a stale session's failure and a new session together
        // still fit in one timeout. (A session whose BMC restarted gets no answer at all, so
        // its failure costs the full wait.)
        const long left = msLeft(deadline);
        const long half = static_cast<long>(m_settings.sessionTimeoutMs / 2);
        // With the default 3000 ms, half is 1500, and retransmission becomes min(750, 500) = 500.
        // The floor of 50 ms also turns a negative remainder into a usable timeout; retransmission
        // is then at most 25, still below the session's.
        const unsigned session = static_cast<unsigned>(std::max(50L, std::min(left, half)));
        // FreeIPMI refuses a retransmission timeout that is not below the session's
        // (IPMI_ERR_PARAMETERS, which would name "invalid parameters" as the cause of what is a
        // BMC that does not answer).
        const unsigned retransmission = std::min(session / 2, m_settings.retransmissionTimeoutMs);
        rc = ipmi_ctx_open_outofband_2_0(
            s->ipmi, m_settings.host.c_str(),
            m_settings.user.empty() ? nullptr : m_settings.user.c_str(),
            m_settings.password.empty() ? nullptr : m_settings.password.c_str(), nullptr, 0,
            m_settings.privilege, m_settings.cipherSuite, session, retransmission,
            m_settings.workaroundFlags, IPMI_FLAGS_DEFAULT);
    }
    if (rc < 0) {
        throw BmcError(name(), "cannot open a session: " + ipmiMessage(s->ipmi));
    }
    s->sensors = ipmi_sensor_read_ctx_create(s->ipmi);
    if (!s->sensors) {
        throw BmcError(name(), "out of memory");
    }
    return s;
}

std::unique_ptr<Bmc::Session> Bmc::takeSession(Clock::time_point deadline, bool& reused) {
    {
        // The lock covers only the pool. openSession runs after it is released, since it may wait
        // on the network and would otherwise hold up every thread that takes or returns a session.
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_pool.empty()) {
            std::unique_ptr<Session> s = std::move(m_pool.back());
            m_pool.pop_back();
            // Tells withSession that a failure may come from an old session and is worth a second
            // try.
            reused = true;
            return s;
        }
    }
    reused = false;
    return openSession(deadline);
}

void Bmc::giveBack(std::unique_ptr<Session> session) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // When the pool is full the session is left in the parameter and closed on return, after the
    // lock has been released.
    if (m_pool.size() < maxIdleSessions) {
        m_pool.push_back(std::move(session));
    }
}

Bmc::Request::Request(Bmc& bmc)
    : m_bmc(bmc),
      m_deadline(Clock::now() + std::chrono::milliseconds(bmc.m_settings.sessionTimeoutMs)) {
    // The deadline was set before this call, so opening a session, checking the SDR and later
    // reads all draw on the same time. If checkSdr throws, the destructor does not run; m_session
    // is destroyed as a member, and the session is closed instead of going back to the pool.
    m_session = m_bmc.takeSession(m_deadline, m_reused);
    checkSdr();
}

Bmc::Request::~Request() {
    // Empty after a failure in withSession, so only a session whose last call succeeded returns to
    // the pool.
    if (m_session) {
        m_bmc.giveBack(std::move(m_session));
    }
}

// Runs call(session) -> error text or "" on success. A failure on a session taken from the pool
// may only mean that the session went stale (the BMC restarted): it is closed, and the call is
// made once more on a new session if the request has time left. Any other failure throws, and
// the session is dropped.
template <class Call>
void Bmc::Request::withSession(const char* what, Call call) {
    std::string failure = call(*m_session);
    if (failure.empty()) {
        return;
    }
    // With a timeout of 3000 ms, a stale session fails after about 1500, which leaves enough for a
    // new one. Clearing m_reused limits a request to one such retry. The old session is closed
    // before the new one is opened, so the BMC does not have to hold both. call can run twice and
    // must therefore start from scratch each time.
    if (m_reused && msLeft(m_deadline) > 50) {
        m_session.reset();
        m_reused = false;
        m_session = m_bmc.openSession(m_deadline);
        failure = call(*m_session);
        if (failure.empty()) {
            return;
        }
    }
    // The request has no session from here on, so read must not be called again on a request that
    // has thrown.
    m_session.reset();
    throw BmcError(m_bmc.name(), std::string(what) + ": " + failure);
}

void Bmc::Request::checkSdr() {
    // Another thread checking or downloading: use the SDR it checked a moment ago. With none yet,
    // wait for that thread, within this request's time.
    std::shared_ptr<const Sdr> kept;
    {
        std::unique_lock<std::mutex> lock(m_bmc.m_sdrMutex);
        if (m_bmc.m_sdrBusy) {
            if (m_bmc.m_sdr) {
                m_sdr = m_bmc.m_sdr;
                return;
            }
            // The wait releases the mutex and tests m_sdrBusy again after each wake-up. When the
            // other thread is done, this one goes on to make its own check, with that thread's SDR
            // as kept, or with none if it failed.
            if (!m_bmc.m_sdrDone.wait_until(lock, m_deadline, [&] { return !m_bmc.m_sdrBusy; })) {
                throw BmcError(m_bmc.name(), "the SDR download of another request did not finish");
            }
        }
        // Set under the same lock as the test above, so only one thread gets past this point at a
        // time. The others return or wait.
        m_bmc.m_sdrBusy = true;
        kept = m_bmc.m_sdr;
    }
    // The check is over on every way out, a thrown BmcError included.
    struct Done {
        // Takes m_sdrMutex itself, so it must not be destroyed while this thread holds that lock;
        // the blocks above and below end their locks first. All waiters are woken: one sets the
        // flag, the others go back to waiting.
        Bmc& bmc;
        ~Done() {
            {
                std::lock_guard<std::mutex> lock(bmc.m_sdrMutex);
                bmc.m_sdrBusy = false;
            }
            bmc.m_sdrDone.notify_all();
        }
    } done{m_bmc};
    const std::string& file = m_bmc.m_cacheFile;
    std::shared_ptr<Sdr> fresh;
    withSession("reading the SDR", [&](Session& s) -> std::string {
        // Created inside the lambda, so a retry on a new session starts with a new SDR context
        // too.
        SdrCtx sdr;
        if (!sdr.ctx) {
            return "out of memory";
        }
        // With an IPMI context, FreeIPMI compares the cache with the repository's timestamps.
        if (ipmi_sdr_cache_open(sdr.ctx, s.ipmi, file.c_str()) == 0) {
            // A cache that matches the repository is parsed only when this Bmc has no SDR in
            // memory yet, for instance when the file was left by an earlier run.
            if (!kept) {
                fresh = std::make_shared<Sdr>();
                fresh->sensors = readCache(sdr.ctx);
            }
            ipmi_sdr_cache_close(sdr.ctx);
            return std::string();
        }
        const int err = ipmi_sdr_ctx_errnum(sdr.ctx);
        // Here the BMC failed, not the cache file. Returning the text lets withSession retry or
        // throw, and a cache that may still be good is not deleted.
        if (err == IPMI_SDR_ERR_IPMI_ERROR) {
            return ipmiMessage(s.ipmi);
        }
        // Missing, invalid or out of date: download it again.
        ipmi_sdr_cache_delete(sdr.ctx, file.c_str());
        if (ipmi_sdr_cache_create(sdr.ctx, s.ipmi, file.c_str(),
                                  IPMI_SDR_CACHE_CREATE_FLAGS_OVERWRITE, nullptr, nullptr) < 0) {
            if (ipmi_sdr_ctx_errnum(sdr.ctx) == IPMI_SDR_ERR_IPMI_ERROR) {
                return ipmiMessage(s.ipmi);
            }
            return std::string("SDR cache ") + file + ": " + ipmi_sdr_ctx_errormsg(sdr.ctx);
        }
        // No IPMI context this time: the file has just been written, so it is opened without
        // another comparison with the repository.
        if (ipmi_sdr_cache_open(sdr.ctx, nullptr, file.c_str()) < 0) {
            return std::string("SDR cache ") + file + ": " + ipmi_sdr_ctx_errormsg(sdr.ctx);
        }
        fresh = std::make_shared<Sdr>();
        fresh->sensors = readCache(sdr.ctx);
        fresh->downloads = 1;  // counted below
        ipmi_sdr_cache_close(sdr.ctx);
        return std::string();
    });
    if (fresh) {
        // downloads is 1 here only as a mark that the lambda downloaded. With m_downloads at 2, a
        // download makes both 3, while a cache read from the file alone gets 2. m_downloads needs
        // no lock, because m_sdrBusy admits one thread at a time.
        if (fresh->downloads) {
            ++m_bmc.m_downloads;
        }
        fresh->downloads = m_bmc.m_downloads;
        std::lock_guard<std::mutex> lock(m_bmc.m_sdrMutex);
        // fresh is complete before it is published and is shared as const from then on. Requests
        // still using the previous Sdr keep it alive through their own shared_ptr.
        m_bmc.m_sdr = fresh;
        m_sdr = fresh;
    } else {
        // Not null here: without a kept SDR, each successful path of the lambda sets fresh.
        m_sdr = kept;
    }
}

Reading Bmc::Request::read(const SdrSensor& sensor) {
    Reading r;
    withSession("reading a sensor", [&](Session& s) -> std::string {
        // Cleared on each attempt, so nothing from a failed first try is left in the result.
        r = Reading();
        uint8_t raw = 0;
        double* value = nullptr;
        uint16_t states = 0;
        const int rc =
            ipmi_sensor_read(s.sensors, sensor.record.data(),
                             static_cast<unsigned>(sensor.record.size()), 0, &raw, &value, &states);
        if (rc >= 0) {
            r.available = true;
            r.states = states;
            // A sensor without a converted value, such as a discrete one, is still available; it
            // reports only states. FreeIPMI allocates value, so it is freed once copied.
            if (value) {
                r.hasValue = true;
                r.value = *value;
                std::free(value);
            }
            return std::string();
        }
        const int err = ipmi_sensor_read_ctx_errnum(s.sensors);
        switch (err) {
            // These count as success, so withSession keeps the session and does not retry. r still
            // has its defaults, and the caller sees available false.
            case IPMI_SENSOR_READ_ERR_SENSOR_READING_UNAVAILABLE:
            case IPMI_SENSOR_READ_ERR_SENSOR_SCANNING_DISABLED:
            case IPMI_SENSOR_READ_ERR_SENSOR_READING_CANNOT_BE_OBTAINED:
            case IPMI_SENSOR_READ_ERR_SENSOR_NOT_OWNED_BY_BMC:
            case IPMI_SENSOR_READ_ERR_SENSOR_IS_SYSTEM_SOFTWARE:
            case IPMI_SENSOR_READ_ERR_SENSOR_CANNOT_BE_BRIDGED:
                return std::string();  // the BMC answered: no reading for this sensor now
            case IPMI_SENSOR_READ_ERR_IPMI_ERROR:
                // The sensor context only knows that the IPMI call failed; the cause is in the
                // IPMI context.
                return ipmiMessage(s.ipmi);
            default:
                return ipmi_sensor_read_ctx_errormsg(s.sensors);
        }
    });
    return r;
}

}  // namespace TarvikExample
