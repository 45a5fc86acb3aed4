# Reads Google Benchmark JSON files of the growth benchmarks (names ending in "/<what>:N", e.g.
# ".../records:100", ".../n:1000") and prints how each operation's time grows with N: the time
# per request, the time per unit of N, and the growth exponent from the size before, log(t2/t1)
# / log(N2/N1): 1 is linear, 2 quadratic; below 1 where a fixed cost still counts. Baselines
# ("base/...") get their own lines. With repetitions the median is used. Times as in table.awk:
# wall time for ".../real_time" runs, CPU time otherwise; a counter "cpu" (CPU ns per request)
# gets columns of its own.
#
# Plain POSIX awk (mawk on Debian). Run with json.awk before it (awk -f bench/json.awk -f
# bench/growth.awk FILE...).

function finish(    key, op, n, t) {
    if (name == "") return
    if (runType == "aggregate" && aggregate != "median") return
    key = runName == "" ? name : runName
    wall = key ~ /\/real_time$/
    sub(/\/real_time$/, "", key)
    if (!match(key, /\/[a-z]+:[0-9]+$/)) return
    op = substr(key, 1, RSTART - 1)
    n = substr(key, RSTART + 1)
    sub(/^[a-z]+:/, "", n)
    n += 0
    t = nanos(wall ? realTime : cpuTime, unit)
    if (!(op in seen)) {
        seen[op] = 1
        ops[++count] = op
        unitName[op] = substr(key, RSTART + 1)
        sub(/:[0-9]+$/, "", unitName[op])
    }
    id = op SUBSEP n
    if (!(id in time)) {
        sizes[op] = sizes[op] " " n
    }
    if (runType == "aggregate" || !(id in time)) {
        time[id] = t
        cpu[id] = cpuCounter
        if (error != "") errors[id] = error
    }
}

function exponent(t1, t2, n1, n2) {
    if (t1 <= 0 || t2 <= 0 || n1 == n2) return "-"
    return sprintf("%.2f", log(t2 / t1) / log(n2 / n1))
}

END {
    width = 9
    for (i = 1; i <= count; i++) if (length(ops[i]) > width) width = length(ops[i])
    format = "%-" width "s  %-12s %10s %10s %6s   %10s %10s %6s\n"
    printf format, "operation", "size", "time", "per unit", "growth", "cpu", "per unit", "growth"
    rule = ""
    for (i = 0; i < width + 76; i++) rule = rule "-"
    print rule
    for (i = 1; i <= count; i++) {
        op = ops[i]
        k = split(sizes[op], list, / +/)
        # Sizes in ascending order (a handful: insertion sort).
        m = 0
        for (j = 1; j <= k; j++) if (list[j] != "") sorted[++m] = list[j] + 0
        for (a = 2; a <= m; a++) {
            v = sorted[a]
            for (b = a - 1; b >= 1 && sorted[b] > v; b--) sorted[b + 1] = sorted[b]
            sorted[b + 1] = v
        }
        for (j = 1; j <= m; j++) {
            n = sorted[j]
            id = op SUBSEP n
            g = "-"
            gc = "-"
            if (j > 1) {
                prev = op SUBSEP sorted[j - 1]
                g = exponent(time[prev], time[id], sorted[j - 1], n)
                if (cpu[id] != "" && cpu[prev] != "") gc = exponent(cpu[prev], cpu[id], sorted[j - 1], n)
            }
            c = cpu[id] == "" ? "-" : show(cpu[id])
            cu = cpu[id] == "" ? "-" : show(cpu[id] / n)
            if (id in errors) g = "ERROR: " errors[id]
            printf format, (j == 1 ? op : ""), unitName[op] " " n, show(time[id]),
                show(time[id] / n), g, c, cu, gc
        }
    }
    print rule
}
