# What table.awk and growth.awk share for Google Benchmark's JSON output, where each field is on
# a line of its own: the fields of each benchmark entry, read into name, runName, runType,
# aggregate, realTime, cpuTime, unit, label, error and the counters bytes and cpuCounter ("cpu"),
# then the program's finish() at the entry's end; times in ns and their display.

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

/^ *\{ *$/ {
    name = ""; runName = ""; runType = "iteration"; aggregate = ""; label = ""; error = ""
    unit = "ns"; realTime = 0; cpuTime = 0; bytes = ""; cpuCounter = ""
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
/^ *"bytes":/ { bytes = number($0) }
/^ *"cpu":/ { cpuCounter = number($0) }
/^ *\}/ { finish(); name = "" }
