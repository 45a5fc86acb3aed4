// A simulated BMC on ipmi_sim (see SimulatedBmc.h).
#include "SimulatedBmc.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// Runs an ipmi_sim process as a child and drives it over its TCP console. Construction makes a
// temporary directory, picks two ports, writes the LAN configuration, compiles the SDR sources and
// starts the child, then blocks until the console shows its prompt. The child's pid and the one
// console connection are the shared state: stop() ends both, and command() needs the connection.
// The directory and the ports survive a stop, so a later start() comes back at the same address
// with the same SDR.
extern char** environ;

#ifndef TARVIK_EXAMPLE_BMC_SOURCE_DIR
// Used when the build names no directory; the SDR sources and server.emu are then looked for in
// the working directory.
#define TARVIK_EXAMPLE_BMC_SOURCE_DIR "."
#endif

namespace TarvikExample {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("SimulatedBmc: " + what);
}

// Binds to loopback with port 0, which makes the kernel choose an unused port, and reads the
// choice back with getsockname. The type matters because UDP (the LAN port) and TCP (the console)
// have separate port numbers. The socket is closed again so that ipmi_sim can bind the number
// itself.
unsigned short freePort(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        fail(std::string("bind: ") + std::strerror(errno));
    }
    close(fd);
    return ntohs(a.sin_port);
}

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the open of descriptor 1: the actions run in the order they were added, and this
    // one sends stderr into the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, and pid names a child to
    // wait for only when it returns 0.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit status and gives -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unreadable file and an empty one both give an empty string; compile() treats either as a
// missing source.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mode 0600 applies only when open creates the file. An existing one, such as the repository
// that compile() rewrites, is truncated and keeps its mode. A short write counts as a failure.
void writePrivate(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (fd >= 0) {
            close(fd);
        }
        fail("cannot write " + path);
    }
    close(fd);
}

// Returns a connection that the caller must close, or -1, which is normal while the simulator is
// still coming up.
int connectConsole(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// Reads from the console until its prompt "> " ends what came; false at a timeout or close.
bool readPrompt(int fd, std::string& seen) {
    // The five seconds bound each recv, not the whole wait, so output that keeps arriving extends
    // it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    // Tests the tail of everything read so far, so a prompt split over two reads is still found.
    while (seen.size() < 2 || seen.compare(seen.size() - 2, 2, "> ") != 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string SimulatedBmc::sourceDir() {
    const char* dir = std::getenv("TARVIK_EXAMPLE_BMC_DIR");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? dir : TARVIK_EXAMPLE_BMC_SOURCE_DIR;
}

unsigned short SimulatedBmc::freeUdpPort() {
    return freePort(SOCK_DGRAM);
}

SimulatedBmc::SimulatedBmc(const Options& options) : m_options(options) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/tarvik-simbmc-XXXXXX";
    if (!mkdtemp(tmpl)) {
        fail(std::string("mkdtemp: ") + std::strerror(errno));
    }
    m_dir = tmpl;
    m_port = freeUdpPort();
    m_console = freePort(SOCK_STREAM);
    // The simulator's own configuration (ipmi_lan(5)); the password is the simulated BMC's and
    // stays in this 0600 file. Cipher suites are the built-in ones; md5 for IPMI 1.5.
    const std::string conf = "name \"" + m_options.name + "\"\n" +
                             "set_working_mc 0x20\n"
                             "startlan 1\n"
                             "  addr 127.0.0.1 " +
                             std::to_string(m_port) +
                             "\n"
                             "  priv_limit admin\n"
                             "  allowed_auths_callback md5\n"
                             "  allowed_auths_user md5\n"
                             "  allowed_auths_operator md5\n"
                             "  allowed_auths_admin md5\n"
                             "  guid a123456789abcdefa123456789abcdef\n"
                             "endlan\n"
                             "console 127.0.0.1 " +
                             std::to_string(m_console) + "\n" + "user 2 true \"" + m_options.user +
                             "\" \"" + m_options.password + "\" admin 10 md5\n";
    // A constructor that throws gets no destructor call, so the directory is removed here. No
    // stop() is needed: start() has already reaped its child when it throws.
    try {
        writePrivate(m_dir + "/lan.conf", conf);
        start(m_options.sdrSources);
    } catch (...) {
        run({"rm", "-rf", m_dir}, "/dev/null");
        throw;
    }
}

SimulatedBmc::~SimulatedBmc() {
    // The child goes first, so that it cannot write into the directory while rm walks it.
    stop();
    run({"rm", "-rf", m_dir}, "/dev/null");
}

std::string SimulatedBmc::host() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

void SimulatedBmc::compile(const std::vector<std::string>& sources) {
    std::string text;
    for (const std::string& s : sources) {
        const std::string content = readFile(sourceDir() + "/" + s);
        if (content.empty()) {
            fail("no SDR source " + sourceDir() + "/" + s);
        }
        text += content + "\n";
    }
    writePrivate(m_dir + "/server.sdrs", text);
    // The simulator gets m_dir/state through -s; the directory below it carries the same name that
    // the constructor wrote into lan.conf.
    const std::string state = m_dir + "/state/ipmi_sim/" + m_options.name;
    run({"mkdir", "-p", "-m", "700", state}, "/dev/null");
    if (run({"sdrcomp", "-8", "-o", state + "/sdr.20.main", m_dir + "/server.sdrs"},
            m_dir + "/sdrcomp.out") != 0) {
        fail("sdrcomp failed: " + readFile(m_dir + "/sdrcomp.out"));
    }
    // The repository's addition time is kept in seconds: a second compilation within the same
    // second would look unchanged to a client. Each compilation is dated one second after the
    // one before, as if it had been made later.
    const std::string file = state + "/sdr.20.main";
    std::string text2 = readFile(file);
    const std::string tag = "last_add_time:i:";
    if (text2.compare(0, tag.size(), tag) == 0) {
        const std::size_t end = text2.find('\n');
        const long long stamp = std::atoll(text2.substr(tag.size(), end - tag.size()).c_str());
        // If two compilations both stamp 1000, the first keeps 1000 and the second gets max(1000,
        // 1001) = 1001. A later real stamp, say 1005, wins over the counter.
        m_lastAddTime = std::max(stamp, m_lastAddTime + 1);
        text2 = tag + std::to_string(m_lastAddTime) + text2.substr(end);
        writePrivate(file, text2);
    }
}

// Stops first, so that the repository is not rewritten under a running simulator, and because
// start() returns at once while there is a child.
void SimulatedBmc::start(const std::vector<std::string>& sdrSources) {
    stop();
    compile(sdrSources);
    start();
}

void SimulatedBmc::start() {
    if (m_pid > 0) {
        return;
    }
    const std::string log = m_dir + "/ipmi_sim.out";
    const std::string conf = m_dir + "/lan.conf";
    const std::string emu = sourceDir() + "/server.emu";
    const std::string state = m_dir + "/state";
    const char* argv[] = {"ipmi_sim", "-c",          conf.c_str(), "-f",   emu.c_str(),
                          "-s",       state.c_str(), "-n",         nullptr};
    // The simulator ends with the thread that starts it, however that ends (a test stopped by a
    // sanitizer, an interrupted demo): SIGKILL is its parent-death signal. What exec failed with
    // comes back through a pipe that the exec closes.
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int report[2] = {-1, -1};
    if (nullFd < 0 || logFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int fd : {nullFd, logFd, report[0], report[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        fail(std::string("cannot start ipmi_sim: ") + std::strerror(err));
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until the exec.
        int err = 0;
        // The parent may have ended between fork and prctl, in which case the death signal would
        // never come; a changed parent pid reveals that.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            err = ECHILD;
        } else if (dup2(nullFd, 0) < 0 || dup2(logFd, 1) < 0 || dup2(logFd, 2) < 0) {
            err = errno;
        } else {
            execvp("ipmi_sim", const_cast<char**>(argv));
            err = errno;
        }
        // Only a failed exec gets here. The parent reads this errno value; _exit then leaves
        // without running the parent's exit handlers or flushing its copied stdio buffers.
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    // Saved at once, since the close calls below may overwrite errno.
    const int forkErr = errno;
    close(nullFd);
    close(logFd);
    // The parent's write end has to be closed before the read, or the read would never see the end
    // of the pipe after a successful exec.
    close(report[1]);
    int execErr = 0;
    ssize_t got = 0;
    if (pid > 0) {
        while ((got = read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    if (pid < 0) {
        fail(std::string("cannot start ipmi_sim: ") + std::strerror(forkErr));
    }
    // A full int means that exec did not happen, so the child is reaped and its error thrown. End
    // of file, got == 0, means that ipmi_sim is running.
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        fail(std::string("cannot start ipmi_sim: ") + std::strerror(execErr));
    }
    m_pid = pid;
    waitForConsole();
}

void SimulatedBmc::waitForConsole() {
    // The simulator runs its command file before it serves the console, so a console prompt
    // means the sensors are set up and the LAN port is open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has already reaped the child, so its pid may be reused; clearing it keeps
            // stop() from signalling another process.
            m_pid = -1;
            fail("ipmi_sim ended at start: " + readFile(m_dir + "/ipmi_sim.out"));
        }
        // The console serves one connection at a time: the fixture keeps this one.
        const int fd = connectConsole(m_console);
        if (fd >= 0) {
            std::string seen;
            if (readPrompt(fd, seen)) {
                m_consoleFd = fd;
                return;
            }
            close(fd);
        }
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    stop();
    fail("ipmi_sim did not open its console: " + readFile(m_dir + "/ipmi_sim.out"));
}

void SimulatedBmc::stop() {
    // The guard also protects the kill below, since kill with pid -1 would signal every process
    // the user may signal.
    if (m_pid <= 0) {
        return;
    }
    if (m_consoleFd >= 0) {
        close(m_consoleFd);
        m_consoleFd = -1;
    }
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

void SimulatedBmc::command(const std::string& line) {
    if (m_consoleFd < 0) {
        fail("the simulator is not running");
    }
    const std::string text = line + "\r";
    // MSG_NOSIGNAL turns a closed console into an error return instead of a SIGPIPE that would end
    // the process.
    bool ok = send(m_consoleFd, text.data(), text.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(text.size());
    // The console echoes the line, then prompts again when the command is done.
    std::string seen;
    // Reading up to the prompt also empties the connection, so the next command cannot take this
    // one's prompt for its own.
    ok = ok && readPrompt(m_consoleFd, seen);
    if (!ok) {
        fail("the console did not take: " + line);
    }
    // The console marks an error in its reply with "**"; the reply is passed on in the exception.
    if (seen.find("**") != std::string::npos) {
        fail("the simulator refused \"" + line + "\": " + seen);
    }
}

}  // namespace TarvikExample
