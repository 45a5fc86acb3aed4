// A simulated BMC for tests and the demo: OpenIPMI's ipmi_sim on 127.0.0.1, on a free UDP port,
// with an SDR compiled by sdrcomp from sources in this directory (server.sdrs, ...), the
// sensors of server.emu and a console on a free TCP port for emulation commands at run time.
// No root needed. Everything lives in a private temporary directory (0700; the LAN
// configuration with the user's password is 0600), removed by the destructor.
//
//   TarvikExample::SimulatedBmc bmc({"node0"});
//   bmc.host();                                   // "127.0.0.1:PORT"
//   bmc.command("sensor_set_value 0x20 0 1 10 0");  // Fan 1 reads 500 RPM from now on
//   bmc.stop(); bmc.start();                      // the same port, the same SDR
#ifndef TARVIK_EXAMPLE_SIMULATEDBMC_H
#define TARVIK_EXAMPLE_SIMULATEDBMC_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace TarvikExample {

class SimulatedBmc {
  public:
    struct Options {
        std::string name = "bmc";
        // SDR sources, concatenated in this order and compiled; file names in the bmc directory.
        std::vector<std::string> sdrSources = {"server.sdrs"};
        std::string user = "admin";
        std::string password = "sim-password";
    };

    explicit SimulatedBmc(const Options& options);
    ~SimulatedBmc();
    SimulatedBmc(const SimulatedBmc&) = delete;
    SimulatedBmc& operator=(const SimulatedBmc&) = delete;

    std::string host() const;  // "127.0.0.1:PORT"
    unsigned short port() const { return m_port; }
    const Options& options() const { return m_options; }

    // An emulation command on the console (ipmi_sim_cmd(5)); returns when the simulator has
    // taken it. Throws std::runtime_error when the console does not answer.
    void command(const std::string& line);

    // Stops the simulator at once (SIGKILL: a BMC losing power) and starts it again on the same
    // ports. start() with other SDR sources compiles them first. The simulator is killed when
    // the thread that started it ends, so start it on a thread that outlives its use (as the
    // constructor's does).
    void stop();
    void start();
    void start(const std::vector<std::string>& sdrSources);
    bool running() const { return m_pid > 0; }

    // Where the SDR sources and server.emu are (the tree's examples/bmc by default; the
    // environment variable TARVIK_EXAMPLE_BMC_DIR names another).
    static std::string sourceDir();
    // A loopback UDP port with nothing bound to it at the time of the call.
    static unsigned short freeUdpPort();

  private:
    void compile(const std::vector<std::string>& sources);
    void waitForConsole();

    Options m_options;
    std::string m_dir;
    unsigned short m_port = 0;
    unsigned short m_console = 0;
    pid_t m_pid = -1;
    long long m_lastAddTime = 0;
    int m_consoleFd = -1;
};

}  // namespace TarvikExample

#endif
