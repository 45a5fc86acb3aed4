# What the example IPMI provider must answer for one node, computed from what the simulated BMC
# holds: its SDR source (first file: the sdrcomp text it was compiled from) and its sensors (second
# file: examples/bmc/server.emu, then every console command sent to it since it started, in
# order), with the library's numbering rules and entity map. Used by realcimom/phases/95-ipmi.sh.
#
# Variables: cls (Tarvik_Fan, Tarvik_PowerSupply, Tarvik_NumericSensor, Tarvik_Chassis), what
# ("names": object paths, keys sorted; "view": one line per instance, the properties the phase
# compares), node (the BMC's place in the provider's configuration), nodes (how many BMCs it
# names), access (the BMC's "LAN 2.0 HOST:PORT"), ns (the namespace of the class), entities (the
# entity map: "SDRCOMP-NAME ENTITY-ID DEVICE-ID LOGICAL-CLASS PHYSICAL-CLASS" a line, "-" for no
# class), system_class and system_name (what the base library gives for the system keys).
#
# Numbering (the library's): a device's DeviceID (or a chassis's Tag) is
# "<device id + 10000 * node>.<entity instance>" (updateEntityDeviceId, createDeviceKey); a
# sensor's is "<device id + 256 * node>.<entity instance>.<sensor number>"
# (updateSensorDeviceId). One device per entity, at its first sensor record; SDR order.

function num(text,    n, i, c) {
    if (text ~ /^0[xX]/) {
        n = 0
        for (i = 3; i <= length(text); i++) {
            c = index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
            n = n * 16 + c
        }
        return n
    }
    return text + 0
}

BEGIN {
    split("lnc lc lnr unc uc unr", tname, " ")
    n = split(entities, line, "\n")
    for (i = 1; i <= n; i++) {
        split(line[i], f, " ")
        if (f[1] == "") continue
        eid[f[1]] = f[2]; eid[f[2]] = f[2]
        edev[f[2]] = f[3]; elog[f[2]] = f[4]; ephys[f[2]] = f[5]
    }
    stypes["Fan"] = 4; stypes["Power_Supply"] = 8; stypes["Temperature"] = 1; stypes["Voltage"] = 2
}

# The SDR source: "sdr type N" ... "endsdr"; full sensor records only.
FNR == NR {
    if ($1 == "sdr" && $2 == "type") { inrec = ($3 == 1); r++; next }
    if ($1 == "endsdr") { if (inrec) recs = r; inrec = 0; next }
    if (!inrec || $1 ~ /^#/ || NF < 2) next
    v = $0; sub(/^[ \t]*[^ \t]+[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
    if (v ~ /^".*"$/) v = substr(v, 2, length(v) - 2)
    sdr[r, $1] = v
    if ($1 == "sensor_number") order[++count] = r
    next
}

# The sensors: readings, discrete states and thresholds, the last command winning.
$1 == "sensor_set_value" { raw[num($4)] = num($5) }
$1 == "sensor_set_bit_clr_rest" { bits[num($4)] = num($6) ? 2 ^ num($5) : 0 }
$1 == "sensor_set_threshold" {
    s = num($4); mask = $6
    for (t = 1; t <= 6; t++) {
        thr_on[s, t] = substr(mask, 7 - t, 1) == "1"
        # values: unr uc unc lnr lc lnc
        thr[s, t] = num($(13 - t))
    }
}

function entity(r) { return eid[sdr[r, "entity_id"]] }
function threshold_states(s,    st) {
    st = 0
    if (thr_on[s, 1] && raw[s] < thr[s, 1]) st += 1
    if (thr_on[s, 2] && raw[s] < thr[s, 2]) st += 2
    if (thr_on[s, 3] && raw[s] < thr[s, 3]) st += 4
    if (thr_on[s, 4] && raw[s] > thr[s, 4]) st += 8
    if (thr_on[s, 5] && raw[s] > thr[s, 5]) st += 16
    if (thr_on[s, 6] && raw[s] > thr[s, 6]) st += 32
    return st
}
function health(st) {
    if (int(st / 4) % 2 || int(st / 32) % 2) return 30
    if (int(st / 2) % 2 || int(st / 16) % 2) return 25
    if (st % 2 || int(st / 8) % 2) return 10
    return 5
}
function reading(r, s,    m, b, value) {
    m = num(sdr[r, "m"]); b = num(sdr[r, "b"])
    value = (m * raw[s] + b * 10 ^ num(sdr[r, "b_exp"])) * 10 ^ num(sdr[r, "r_exp"])
    return value
}
function device_path(c, id) {
    return ns ":" c ".CreationClassName=\"" c "\",DeviceID=\"" id "\",SystemCreationClassName=\"" system_class "\",SystemName=\"" system_name "\""
}
function ipmi_props() { return " IpmiNode=" node " IpmiAccess=" access " IpmiAvailable=TRUE IpmiUnavailableReason=NULL" }
# The first sensor of an entity of this type and reading type.
function sensor_of(e, inst, type, ertc,    i, q) {
    for (i = 1; i <= count; i++) {
        q = order[i]
        if (entity(q) == e && sdr[q, "entity_instance"] == inst &&
            stypes[sdr[q, "sensor_type"]] == type && num(sdr[q, "event_reading_type_code"]) == ertc)
            return q
    }
    return 0
}

END {
    for (i = 1; i <= count; i++) {
        r = order[i]; e = entity(r); inst = sdr[r, "entity_instance"]; s = num(sdr[r, "sensor_number"])
        if (e == "") continue
        dev = edev[e]
        if (cls == "Tarvik_NumericSensor") {
            if (num(sdr[r, "event_reading_type_code"]) != 1) continue
            id = (dev + 256 * node) "." inst "." s
            if (what == "names") { print device_path(cls, id); continue }
            units = sdr[r, "base_unit"]; gsub(/_/, " ", units)
            print "DeviceID=" id " ElementName=" sdr[r, "id_string"] " SensorNumber=" s \
                " EntityId=" e " EntityInstance=" inst " Units=" units \
                " HealthState=" health(threshold_states(s)) ipmi_props()
            continue
        }
        if (seen[e, inst]++) continue
        id = (dev + 10000 * node) "." inst
        if (cls == "Tarvik_Chassis") {
            if (ephys[e] != cls) continue
            if (what == "names") print ns ":" cls ".CreationClassName=\"" cls "\",Tag=\"" id "\""
            else print "Tag=" id " IpmiNodeCount=" nodes
            continue
        }
        if (elog[e] != cls) continue
        if (what == "names") { print device_path(cls, id); continue }
        if (cls == "Tarvik_Fan") {
            q = sensor_of(e, inst, 4, 1); qs = num(sdr[q, "sensor_number"])
            print "DeviceID=" id " ElementName=" sdr[q, "id_string"] " Speed=" int(reading(q, qs)) \
                " HealthState=" health(threshold_states(qs)) ipmi_props()
        } else {
            q = sensor_of(e, inst, 8, 111); qs = num(sdr[q, "sensor_number"]); st = bits[qs]
            present = st % 2; failed = int(st / 2) % 2
            print "DeviceID=" id " ElementName=" sdr[q, "id_string"] \
                " Present=" (present ? "TRUE" : "FALSE") " Failed=" (failed ? "TRUE" : "FALSE") \
                " HealthState=" (failed ? 25 : int(st / 4) % 2 ? 10 : present ? 5 : 0) ipmi_props()
        }
    }
}
