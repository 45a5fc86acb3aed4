# Reads Google Benchmark JSON files (--benchmark_out_format=json) and prints one table: each
# operation, its time, its baseline's time and the ratio, with the targets where some are set;
# an operation with a floor gets a second line with the floor's time and the difference.
#
# A baseline is the benchmark named "base/" + the operation's name, a floor the one named
# "floor/" + the operation's name; their labels describe them. An operation's label, when set,
# holds its targets, separated by blanks: "<=R" a ratio to the baseline (e.g. "<=0.25"), "<=Nns"
# a time (e.g. "<=5ns"), "<=floor+Nns" the floor's time plus N ns. A counter "bytes" is shown
# beside the operation. With repetitions the median is used, otherwise the one run. Times are
# CPU time per call for single-thread runs (so that a busy machine's preemption does not
# count), for thread runs (".../real_time/threads:N") wall time divided by the calls of all
# threads, the inverse of total throughput, and for timed-by-hand runs (".../manual_time") the
# time the program measured.
#
# Plain POSIX awk (mawk on Debian): the JSON writer puts each field on a line of its own. Run
# with json.awk before it (awk -f bench/json.awk -f bench/table.awk FILE...).

function finish() {
    if (name == "") return
    if (runType == "aggregate" && aggregate != "median") return
    if (runName == "") runName = name
    t = nanos(name ~ /\/(real|manual)_time/ ? realTime : cpuTime, unit)
    if (error != "") {
        errors[runName] = error
    }
    sub(/\/manual_time$/, "", runName)
    if (substr(runName, 1, 5) == "base/") {
        key = substr(runName, 6)
        if (runType == "aggregate" || !(key in baseTime)) baseTime[key] = t
        baseKind[key] = label
    } else if (substr(runName, 1, 6) == "floor/") {
        key = substr(runName, 7)
        if (runType == "aggregate" || !(key in floorTime)) floorTime[key] = t
        floorKind[key] = label
    } else {
        if (!(runName in time)) order[++count] = runName
        if (runType == "aggregate" || !(runName in time)) time[runName] = t
        target[runName] = label
        if (bytes != "") size[runName] = bytes
    }
}

# Checks one target of operation n against its times; sets verdictOk, or returns "" when the
# target is not of this line (floor targets belong to the floor's line).
function check(t, n, onFloorLine,    limit) {
    if (t ~ /^<=floor\+[0-9.]+ns$/) {
        if (!onFloorLine) return ""
        if (!(n in floorTime)) return "no floor"
        limit = substr(t, 9) + 0
        return time[n] <= floorTime[n] + limit ? "met" : "MISSED"
    }
    if (onFloorLine) return ""
    if (t ~ /^<=[0-9.]+ns$/) {
        return time[n] <= substr(t, 3) + 0 ? "met" : "MISSED"
    }
    if (t ~ /^<=[0-9.]+$/) {
        if (!(n in baseTime) || baseTime[n] <= 0) return "no baseline"
        return time[n] / baseTime[n] <= substr(t, 3) + 0 ? "met" : "MISSED"
    }
    return "unknown target"
}

# Prints one line of operation n: against its baseline, or (onFloorLine) against its floor.
function line(n, onFloorLine,    k, parts, shown, verdict, v, missedHere, checked, problem, i) {
    shown = ""
    missedHere = 0
    checked = 0
    problem = ""
    k = split(target[n], parts, / +/)
    for (i = 1; i <= k; i++) {
        v = check(parts[i], n, onFloorLine)
        if (v == "") continue
        shown = shown (shown == "" ? "" : " ") parts[i]
        checked++
        if (v == "met") {
            met++
        } else {
            missed++
            missedHere++
            if (v != "MISSED") problem = v
        }
    }
    verdict = checked == 0 ? "" : (missedHere == 0 ? "met" : "MISSED")
    if (problem != "") verdict = "MISSED: " problem
    if (onFloorLine) {
        printf format, "", "", floorKind[n], show(floorTime[n]),
            sprintf("%+.1f ns", time[n] - floorTime[n]), shown, verdict
        return
    }
    ratio = "-"
    if (n in baseTime && baseTime[n] > 0) ratio = sprintf("%.2f", time[n] / baseTime[n])
    if (n in errors) verdict = "ERROR: " errors[n]
    if (n in size) verdict = verdict (verdict == "" ? "" : "  ") size[n] " bytes"
    printf format, n, show(time[n]), (n in baseKind ? baseKind[n] : "-"),
        (n in baseTime ? show(baseTime[n]) : "-"), ratio, shown, verdict
}

END {
    width = 9
    for (i = 1; i <= count; i++) if (length(order[i]) > width) width = length(order[i])
    format = "%-" width "s  %10s  %-16s %10s  %9s  %-14s %s\n"
    printf format, "operation", "time", "baseline/floor", "time", "ratio/diff", "target", ""
    rule = ""
    for (i = 0; i < width + 80; i++) rule = rule "-"
    print rule
    met = 0
    missed = 0
    for (i = 1; i <= count; i++) {
        line(order[i], 0)
        if (order[i] in floorTime) line(order[i], 1)
    }
    print rule
    printf "%d targets met, %d missed\n", met, missed
}
