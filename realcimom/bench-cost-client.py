#!/usr/bin/env python3
"""Times CIM-XML requests to a CIMOM (sfcb or OpenPegasus): the example provider's class against
the baseline's.

Usage: bench-cost-client.py URL NAMESPACE EXAMPLE_CLASS NULL_CLASS REPETITIONS
           [--ops OP,...] [--count N] [--clients C]

For each operation (default EnumerateInstanceNames,EnumerateInstances) it sends the request to
both classes alternately (which goes first alternating too), REPETITIONS times each, one fresh connection per request (as wbemcli
does), after a warm-up that starts both provider processes and reads the configuration (and,
for the IPMI providers, their SDRs). It checks every answer (HTTP 200, no CIM error, N
instances: --count, default 3; 0 takes the count of the first answer, which both classes must
then give every time) and prints one line per operation and class with the median, then the
library's share, (median example - median null) / median example, with the median and quartiles
of the paired differences (each example request minus the baseline request sent right after
it) for the spread.

--clients C: instead, for each operation and class, C clients at once (one process each), each
sending REPETITIONS / C requests, twice (classes in the order A B B A), every answer checked as
above: the requests per second.
"""
import argparse
import http.client
import multiprocessing
import statistics
import time
import urllib.parse

BODY = """<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="4711" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="{op}"><LOCALNAMESPACEPATH>{ns}</LOCALNAMESPACEPATH>
<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="{cls}"/></IPARAMVALUE>
</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>"""


def request(host, port, ns, op, cls, count):
    """The time of one request and its number of instances, which must be count (None: any)."""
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
    found = data.count(tag)
    if found != count and (count is not None or found == 0):
        raise SystemExit("%s %s: expected %s instances, got %d" % (op, cls, count, found))
    return elapsed, found


def timed(host, port, ns, op, cls, count):
    return request(host, port, ns, op, cls, count)[0]


def client(args):
    host, port, ns, op, cls, count, n = args
    for _ in range(n):
        timed(host, port, ns, op, cls, count)
    return n


def rate(clients, reps, where, classes, count):
    """Requests per second of each class with clients at once, reps requests in all."""
    per = max(1, reps // clients)
    with multiprocessing.Pool(clients) as pool:
        # A warm-up at full concurrency: each provider's pools (threads, BMC sessions) grow to
        # what C clients need before anything is timed.
        for cls in classes:
            pool.map(client, [where + (cls, count, 5)] * clients)
        # Two rounds of each, in the order A B B A, so that neither gains from the order.
        rounds = {cls: [] for cls in classes}
        for cls in classes + classes[::-1]:
            start = time.perf_counter()
            done = sum(pool.map(client, [where + (cls, count, per)] * clients))
            rounds[cls].append(done / (time.perf_counter() - start))
        for cls in classes:
            print("%-24s %-24s %d clients, %d requests a round: %s requests/s" %
                  (where[3], cls, clients, per * clients,
                   " and ".join("%.0f" % r for r in rounds[cls])), flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("url")
    p.add_argument("ns")
    p.add_argument("example")
    p.add_argument("null")
    p.add_argument("reps", type=int)
    p.add_argument("--ops", default="EnumerateInstanceNames,EnumerateInstances")
    p.add_argument("--count", type=int, default=3)
    p.add_argument("--clients", type=int, default=0)
    a = p.parse_args()
    parsed = urllib.parse.urlparse(a.url)
    host, port = parsed.hostname, parsed.port or 5988
    example, null, ns = a.example, a.null, a.ns
    for op in a.ops.split(","):
        count = a.count or request(host, port, ns, op, example, None)[1]
        if a.clients:
            rate(a.clients, a.reps, (host, port, ns, op), (example, null), count)
            continue
        for _ in range(20):
            timed(host, port, ns, op, example, count)
            timed(host, port, ns, op, null, count)
        times = {example: [], null: []}
        for i in range(a.reps):
            # Which of the two goes first alternates, so that neither gains from the order.
            for cls in (example, null) if i % 2 == 0 else (null, example):
                times[cls].append(timed(host, port, ns, op, cls, count))
        med = {cls: statistics.median(t) for cls, t in times.items()}
        for cls in (example, null):
            print("%-24s %-24s median %8.1f us  (%d requests, %d instances each)" %
                  (op, cls, med[cls] * 1e6, a.reps, count))
        # Also each example request against the baseline request sent next to it, which shows
        # the spread of the difference on a busy machine.
        diffs = [x - y for x, y in zip(times[example], times[null])]
        q1, q2, q3 = statistics.quantiles(diffs, n=4)
        share = (med[example] - med[null]) / med[example]
        print("%-24s library share   %+.1f %%  (difference of the medians %.1f us; paired "
              "differences: median %.1f us, quartiles %.1f .. %.1f us)" %
              (op, share * 100, (med[example] - med[null]) * 1e6, q2 * 1e6, q1 * 1e6, q3 * 1e6),
              flush=True)


if __name__ == "__main__":
    main()
