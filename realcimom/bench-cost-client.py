#!/usr/bin/env python3
"""Times CIM-XML requests to a CIMOM (sfcb or OpenPegasus): the example provider's class against
the baseline's.

Usage: bench-cost-client.py URL NAMESPACE EXAMPLE_CLASS NULL_CLASS REPETITIONS

For each operation (EnumerateInstanceNames, EnumerateInstances) it sends the request to both
classes alternately, REPETITIONS times each, one fresh connection per request (as wbemcli does),
after a warm-up that starts both provider processes and reads the configuration. It checks every
answer (HTTP 200, no CIM error, three instances) and prints one line per operation and class with
the median, then the library's share, (median example - median null) / median example, with the
median and quartiles of the paired differences (each example request minus the baseline request
sent right after it) for the spread.
"""
import http.client
import statistics
import sys
import time
import urllib.parse

BODY = """<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="4711" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="{op}"><LOCALNAMESPACEPATH>{ns}</LOCALNAMESPACEPATH>
<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="{cls}"/></IPARAMVALUE>
</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>"""


def request(host, port, ns, op, cls):
    nsxml = "".join('<NAMESPACE NAME="%s"/>' % part for part in ns.split("/"))
    body = BODY.format(op=op, ns=nsxml, cls=cls).encode()
    headers = {
        "Content-Type": 'application/xml; charset="utf-8"',
        "CIMOperation": "MethodCall",
        "CIMMethod": op,
        "CIMObject": ns,
    }
    start = time.perf_counter()
    conn = http.client.HTTPConnection(host, port, timeout=60)
    conn.request("POST", "/cimom", body, headers)
    response = conn.getresponse()
    data = response.read()
    elapsed = time.perf_counter() - start
    conn.close()
    if response.status != 200 or b"<ERROR" in data:
        raise SystemExit("%s %s failed: HTTP %d %s" % (op, cls, response.status, data[:300]))
    tag = b"<INSTANCENAME " if op == "EnumerateInstanceNames" else b"<VALUE.NAMEDINSTANCE>"
    if data.count(tag) != 3:
        raise SystemExit("%s %s: expected 3 instances, got %d" % (op, cls, data.count(tag)))
    return elapsed


def main():
    url, ns, example, null, reps = sys.argv[1:6]
    reps = int(reps)
    parsed = urllib.parse.urlparse(url)
    host, port = parsed.hostname, parsed.port or 5988
    for op in ("EnumerateInstanceNames", "EnumerateInstances"):
        for _ in range(20):
            request(host, port, ns, op, example)
            request(host, port, ns, op, null)
        times = {example: [], null: []}
        for _ in range(reps):
            for cls in (example, null):
                times[cls].append(request(host, port, ns, op, cls))
        med = {cls: statistics.median(t) for cls, t in times.items()}
        for cls in (example, null):
            print("%-24s %-16s median %8.1f us  (%d requests)" % (op, cls, med[cls] * 1e6, reps))
        # Also each example request against the baseline request sent right after it, which
        # shows the spread of the difference on a busy machine.
        diffs = [a - b for a, b in zip(times[example], times[null])]
        q1, q2, q3 = statistics.quantiles(diffs, n=4)
        share = (med[example] - med[null]) / med[example]
        print("%-24s library share   %+.1f %%  (difference of the medians %.1f us; paired "
              "differences: median %.1f us, quartiles %.1f .. %.1f us)" %
              (op, share * 100, (med[example] - med[null]) * 1e6, q2 * 1e6, q1 * 1e6, q3 * 1e6))

if __name__ == "__main__":
    main()
