#!/usr/bin/env python3
"""Runs a command and prints its wall time and the peak memory of its whole process tree.

    treepeak.py OUT-FILE COMMAND ARGS...

The command's standard output goes to OUT-FILE; it reads this script's standard input. Prints "wall_ms=... peak_mb=..." on standard
output; the resident set of every process below the command is summed every 20 ms (its
children, such as a browser's renderer processes, included).
"""
import os
import subprocess
import sys
import time


def children():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(pid))
        except OSError:
            pass
    return kids


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


out = open(sys.argv[1], "w")
start = time.monotonic()
proc = subprocess.Popen(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
peak = 0
while proc.poll() is None:
    kids = children()
    tree, todo = [], [proc.pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    peak = max(peak, sum(rss_kb(p) for p in tree))
    time.sleep(0.02)
wall = (time.monotonic() - start) * 1000
print(f"wall_ms={wall:.0f} peak_mb={peak / 1024:.0f} rc={proc.returncode}")
