#!/usr/bin/env python3
"""A private syslog sink for the real-CIMOM suite.

Binds a datagram socket at the given path (the suite's own /dev/log inside a private mount
namespace) and appends one line per message to the output file:

    <priority> <ident>[<pid>]: <message>

with the priority spelled debug, info, notice, warning, err, crit, alert or emerg. Messages of
any length are kept whole; a newline inside one is written as the two characters backslash n.
A message whose identity carries no pid (the process never opened syslog with LOG_PID, as in
OpenPegasus's provider agents) gets the sender's pid, which the kernel passes with each
datagram (SO_PASSCRED), as a system logger records it. It stops on SIGTERM or SIGINT.
"""
import os
import re
import signal
import socket
import struct
import sys

NAMES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
# glibc sends "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
FRAME = re.compile(rb"^<(\d{1,3})>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?(.*)$", re.S)
# An identity without "[pid]" before the first ": ".
NO_PID = re.compile(rb"^([^\s\[\]:]+): ")
UCRED = struct.Struct("iII")  # pid, uid, gid


def sender_pid(ancillary):
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS and len(data) >= UCRED.size:
            return UCRED.unpack(data[: UCRED.size])[0]
    return None


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: syslog-capture.py SOCKET OUTPUT\n")
        return 2
    path, output = sys.argv[1], sys.argv[2]
    if os.path.exists(path) or os.path.islink(path):
        os.unlink(path)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    sock.bind(path)
    os.chmod(path, 0o666)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    with open(output, "ab", buffering=0) as out:
        out.write(b"")  # the file exists once the socket is bound
        while True:
            data, ancillary, _, _ = sock.recvmsg(1 << 20, socket.CMSG_SPACE(UCRED.size))
            match = FRAME.match(data)
            if match:
                prio = NAMES[int(match.group(1)) & 7].encode()
                text = match.group(2)
            else:
                prio, text = b"unknown", data
            pid = sender_pid(ancillary)
            if pid is not None:
                text = NO_PID.sub(lambda m: m.group(1) + b"[%d]: " % pid, text, count=1)
            text = text.rstrip(b"\0\n").replace(b"\n", b"\\n")
            out.write(prio + b" " + text + b"\n")


if __name__ == "__main__":
    sys.exit(main())
