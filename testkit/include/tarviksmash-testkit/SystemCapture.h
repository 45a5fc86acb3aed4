// The system calls the library makes, captured in the test program by interposition: linking
// the test kit replaces syslog (also its fortified forms), sleep, access and stat.
//
// - syslog: every line is recorded with its priority and formatted text, and not sent on.
// - sleep: recorded, and returns at once.
// - access and stat: paths under the managed prefixes (by default "/dev/ipmi" and
//   "/var/log/ipmi") are answered from a table of fake files, absent unless set; every check
//   of such a path is recorded. Other paths reach the real system.
// All functions are thread-safe.
#ifndef TARVIKSMASH_TESTKIT_SYSTEMCAPTURE_H
#define TARVIKSMASH_TESTKIT_SYSTEMCAPTURE_H

#include <string>
#include <vector>

namespace TarvikTestKit {

struct LogLine {
    int priority;  // the level, LOG_ERR ... LOG_DEBUG (facility bits removed)
    std::string text;
};
std::vector<LogLine> logLines();
void clearLog();

// The seconds of every sleep call, in order.
std::vector<unsigned> sleeps();
void clearSleeps();

enum class FileState {
    Missing,       // neither access nor stat succeeds
    ReadWrite,     // exists; readable and writable
    ReadOnly,      // exists; not writable
    WriteOnly,     // exists; not readable
    NoAccess,      // exists; neither readable nor writable
    Directory,     // a readable and writable directory
    DanglingLink,  // a symbolic link whose target is missing (both checks follow it and fail)
};
void setFile(const std::string& path, FileState state);
// Forgets every fake file (all managed paths are absent) and the checks made.
void resetFiles();
void setManagedPrefixes(const std::vector<std::string>& prefixes);

struct FileCheck {
    std::string call;  // "access" or "stat"
    std::string path;
    int mode;  // the access mode; 0 for stat
};
std::vector<FileCheck> fileChecks();

// Clears the log, the sleeps, the fake files and the checks, and restores the managed prefixes.
void resetSystem();

}  // namespace TarvikTestKit

#endif
