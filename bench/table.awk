# Reads Google Benchmark JSON files (--benchmark_out_format=json) and prints one table: each
# operation, its time, its baseline's time and the ratio, with the target where one is set.
#
# A baseline is the benchmark named "base/" + the operation's name; its label describes it. An
# operation's label, when set, is its target ratio, e.g. "<=1.5". With repetitions the median
# is used, otherwise the one run. Times are CPU time per call for single-thread runs (so that a
# busy machine's preemption does not count), and for thread runs (".../real_time/threads:N")
# wall time divided by the calls of all threads, the inverse of total throughput.
#
# Plain POSIX awk (mawk on Debian): the JSON writer puts each field on a line of its own.

function nanos(value, unit) {
    if (unit == "us") return value * 1e3
    if (unit == "ms") return value * 1e6
    if (unit == "s") return value * 1e9
    return value
}

function show(ns) {
    if (ns == "") return "-"
    if (ns < 1000) return sprintf("%.1f ns", ns)
    if (ns < 1e6) return sprintf("%.2f us", ns / 1e3)
    return sprintf("%.2f ms", ns / 1e6)
}

function text(line) {
    sub(/^[^:]*: *"/, "", line)
    sub(/", *$/, "", line)
    sub(/" *$/, "", line)
    return line
}

function number(line) {
    sub(/^[^:]*: */, "", line)
    sub(/, *$/, "", line)
    return line + 0
}

function finish() {
    if (name == "") return
    if (runType == "aggregate" && aggregate != "median") return
    if (runName == "") runName = name
    t = nanos(name ~ /\/real_time/ ? realTime : cpuTime, unit)
    if (error != "") {
        errors[runName] = error
    }
    if (substr(runName, 1, 5) == "base/") {
        key = substr(runName, 6)
        if (runType == "aggregate" || !(key in baseTime)) baseTime[key] = t
        baseKind[key] = label
    } else {
        if (!(runName in time)) order[++count] = runName
        if (runType == "aggregate" || !(runName in time)) time[runName] = t
        target[runName] = label
    }
}

/^ *\{ *$/ {
    name = ""; runName = ""; runType = "iteration"; aggregate = ""; label = ""; error = ""
    unit = "ns"; realTime = 0; cpuTime = 0
}
/^ *"name":/ { name = text($0) }
/^ *"run_name":/ { runName = text($0) }
/^ *"run_type":/ { runType = text($0) }
/^ *"aggregate_name":/ { aggregate = text($0) }
/^ *"real_time":/ { realTime = number($0) }
/^ *"cpu_time":/ { cpuTime = number($0) }
/^ *"time_unit":/ { unit = text($0) }
/^ *"label":/ { label = text($0) }
/^ *"error_message":/ { error = text($0) }
/^ *\}/ { finish(); name = "" }

END {
    width = 9
    for (i = 1; i <= count; i++) if (length(order[i]) > width) width = length(order[i])
    format = "%-" width "s  %10s  %-16s %10s  %7s  %-6s %s\n"
    printf format, "operation", "time", "baseline", "time", "ratio", "target", ""
    line = ""
    for (i = 0; i < width + 70; i++) line = line "-"
    print line
    met = 0
    missed = 0
    for (i = 1; i <= count; i++) {
        n = order[i]
        ratio = "-"
        verdict = ""
        if (n in baseTime && baseTime[n] > 0) {
            r = time[n] / baseTime[n]
            ratio = sprintf("%.2f", r)
            if (target[n] ~ /^<=/) {
                limit = substr(target[n], 3) + 0
                if (r <= limit) { verdict = "met"; met++ } else { verdict = "MISSED"; missed++ }
            }
        }
        if (n in errors) verdict = "ERROR: " errors[n]
        printf format, n, show(time[n]), (n in baseKind ? baseKind[n] : "-"),
            (n in baseTime ? show(baseTime[n]) : "-"), ratio, target[n], verdict
    }
    print line
    printf "%d targets met, %d missed\n", met, missed
}
