#!/usr/bin/env python3
"""Every tool answers --help and -h with its usage on standard output and
exit 0, without running anything; an option it does not know gives the
usage on standard error and exit 2. Each run is bounded: a tool that starts
its work instead (an hour of program time) fails on the bound.

Usage: tool_usage_test.py TOOL...
"""
import os
import subprocess
import sys

BOUND_S = 10

# (arguments, exit status, where the usage goes)
CASES = [
    (["--help"], 0, "stdout"),
    (["-h"], 0, "stdout"),
    # Asked for after an argument, it still answers and runs nothing.
    (["7", "--help"], 0, "stdout"),
    (["--no-such-option"], 2, "stderr"),
]

failures = 0
for tool in sys.argv[1:]:
    name = os.path.basename(tool)
    for args, status, where in CASES:
        label = "%s %s" % (name, " ".join(args))
        try:
            run = subprocess.run([tool] + args, capture_output=True, text=True, timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            print("FAIL: %s: still running after %d s" % (label, BOUND_S))
            failures += 1
            continue
        usage, other = (run.stdout, run.stderr) if where == "stdout" else (run.stderr, run.stdout)
        problems = []
        if run.returncode != status:
            problems.append("exit %d, expected %d" % (run.returncode, status))
        if not usage.startswith("usage: " + name + " "):
            problems.append("%s does not start with 'usage: %s': %r" % (where, name, usage[:80]))
        if other:
            problems.append("the other stream is not empty: %r" % other[:80])
        if problems:
            print("FAIL: %s: %s" % (label, "; ".join(problems)))
            failures += 1
        else:
            print("ok: %s" % label)
sys.exit(1 if failures else 0)
