// The records behind the interposed system calls (interpose.c).
#include <tarviksmash-testkit/SystemCapture.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

// Keeps one process-wide record of log lines, sleeps and file checks, beside a table of pretended
// file states. The C entry points append to the records and answer file queries from the table;
// the TarvikTestKit functions let a test fill the table, read the records and clear them. Each of
// these functions holds the one mutex for its whole body and calls none of the others, since
// locking it twice on a thread would be undefined behaviour.
struct State {
    std::mutex mutex;
    std::vector<TarvikTestKit::LogLine> log;
    std::vector<unsigned> sleeps;
    std::map<std::string, TarvikTestKit::FileState> files;
    std::vector<std::string> prefixes{"/dev/ipmi", "/var/log/ipmi"};
    std::vector<TarvikTestKit::FileCheck> checks;
};

// Built on first use, so a call made while other static objects are still being constructed
// already finds it.
State& state() {
    static State* s = new State;  // never destroyed: syslog may be called during exit
    return *s;
}

// Compares plain text, not path components: the prefix "/dev/ipmi" also covers "/dev/ipmi0" and
// "/dev/ipmidev/0". An empty prefix covers every path, an empty list none. The caller must hold
// the mutex.
bool managed(const State& s, const std::string& path) {
    for (const auto& p : s.prefixes) {
        if (path.compare(0, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

void tarviktestkit_record_log(int priority, const char* text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // LOG_PRI drops the facility bits, so LOG_DAEMON | LOG_ERR is kept as plain LOG_ERR.
    s.log.push_back(TarvikTestKit::LogLine{LOG_PRI(priority), text});
}

void tarviktestkit_record_sleep(unsigned seconds) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sleeps.push_back(seconds);
}

// Returns 1 and sets *result and *error when the path is managed; 0 when the real call answers.
int tarviktestkit_file_check(int isStat, const char* path, int mode, int* result, int* error) {
    using TarvikTestKit::FileState;
    if (!path) {
        return 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!managed(s, path)) {
        return 0;
    }
    // Recorded before the lookup, so checks that fail are listed too; unmanaged paths have already
    // left above.
    s.checks.push_back(
        TarvikTestKit::FileCheck{isStat ? "stat" : "access", path, isStat ? 0 : mode});
    auto found = s.files.find(path);
    // A managed path without an entry counts as missing, even if the real file exists.
    FileState st = found == s.files.end() ? FileState::Missing : found->second;
    if (st == FileState::Missing || st == FileState::DanglingLink) {
        *result = -1;
        *error = ENOENT;
        return 1;
    }
    bool ok = true;
    // stat needs no permission on the file itself, so for it any state left here succeeds.
    if (!isStat) {
        bool r =
            st == FileState::ReadWrite || st == FileState::ReadOnly || st == FileState::Directory;
        bool w =
            st == FileState::ReadWrite || st == FileState::WriteOnly || st == FileState::Directory;
        // Each requested bit must be granted, and only a directory grants X_OK. For ReadOnly with
        // R_OK | W_OK, r is true and w false, so the answer is EACCES. F_OK is 0 and asks for none
        // of them.
        ok = (!(mode & R_OK) || r) && (!(mode & W_OK) || w) &&
             !(mode & X_OK && st != FileState::Directory);
    }
    *result = ok ? 0 : -1;
    *error = ok ? 0 : EACCES;
    return 1;
}

int tarviktestkit_file_is_directory(const char* path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.files.find(path);
    return found != s.files.end() && found->second == TarvikTestKit::FileState::Directory;
}

}  // extern "C"

namespace TarvikTestKit {

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogLine> logLines() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

void clearLog() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

std::vector<unsigned> sleeps() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sleeps;
}

void clearSleeps() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sleeps.clear();
}

// Replaces an earlier state of the same path. The prefixes are not consulted here, but a file
// check uses the entry only if the path is managed.
void setFile(const std::string& path, FileState st) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.files[path] = st;
}

// Forgets the recorded checks as well as the states, but keeps the managed prefixes.
void resetFiles() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.files.clear();
    s.checks.clear();
}

// Replaces the whole list, so the default prefixes stay managed only if they are passed again.
void setManagedPrefixes(const std::vector<std::string>& prefixes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.prefixes = prefixes;
}

std::vector<FileCheck> fileChecks() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.checks;
}

void resetSystem() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.sleeps.clear();
    s.files.clear();
    s.checks.clear();
    // Must stay equal to the initial prefixes in State, so that a reset gives the same start as a
    // new process.
    s.prefixes = {"/dev/ipmi", "/var/log/ipmi"};
}

}  // namespace TarvikTestKit
