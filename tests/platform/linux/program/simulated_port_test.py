#!/usr/bin/env python3
"""README's "Try it without a receiver" as written: a settings file holding
only the feed (COMPort left at its default, 0) still finds the simulated
receiver, because --host-clock (and --simulate) use the simulated receiver's
port whatever the settings say, and the journal says so once. A file that
names COM3 already gets no such line. The settings file is never changed.

Usage: simulated_port_test.py path/to/orlix

Runs `orlix --host-clock 250 --no-gui --settings feed.reg --for 3` in a
scratch directory (the journal there through ORLIX_JOURNAL_DIR), without the
right to set the clock when run as root; the feed's socket is a path in the
scratch directory that nobody serves.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ORLIX = os.path.abspath(sys.argv[1])
NOTE = "Simulated receiver on COM3: the settings' COMPort 0 is not used while simulating"
OPENED = "COM3 (speed 57600 Pilote m400): open completed successfully"


def without_clock_right(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all", "--"] + command


def start(work, extra):
    os.mkdir(os.path.join(work, "journal"))
    settings = ('Windows Registry Editor Version 5.00\n\n'
                '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n' + extra +
                '"ChronySocket"="%s/chrony.orlix.sock"\n' % work)
    with open(os.path.join(work, "feed.reg"), "w") as f:
        f.write(settings)
    env = dict(os.environ, ORLIX_JOURNAL_DIR=os.path.join(work, "journal"),
               XDG_RUNTIME_DIR=work)
    process = subprocess.Popen(
        without_clock_right([ORLIX, "--host-clock", "250", "--no-gui", "--settings", "feed.reg",
                             "--for", "3"]),
        cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, settings


def journal_lines(work):
    with open(os.path.join(work, "journal", "ORLIX.txt"), errors="replace") as f:
        return [line.rstrip("\n").split("\t", 3)[-1] for line in f]


def main():
    failures = []
    top = tempfile.mkdtemp(prefix="orlix-simulated-port-")
    try:
        cases = {"feed only": ("", 1), "COM3 named": ('"COMPort"=dword:00000003\n', 0)}
        runs = {}
        for name, (extra, _) in cases.items():
            work = os.path.join(top, name.replace(" ", "-"))
            os.mkdir(work)
            runs[name] = (work,) + start(work, extra)
        for name, (work, process, settings) in runs.items():
            try:
                code = process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                failures.append(f"{name}: still running after 30 s")
                continue
            lines = journal_lines(work)
            if code != 0:
                failures.append(f"{name}: exit {code}")
            if lines.count(NOTE) != cases[name][1]:
                failures.append(f"{name}: '{NOTE}' {lines.count(NOTE)} times, "
                                f"expected {cases[name][1]}")
            if OPENED not in lines:
                failures.append(f"{name}: no '{OPENED}'")
            with open(os.path.join(work, "feed.reg")) as f:
                if f.read() != settings:
                    failures.append(f"{name}: feed.reg was changed")
            if failures:
                print(f"--- journal of {name}:\n" + "\n".join(lines))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for failure in failures:
        print("simulated_port_test: FAIL: " + failure)
    if not failures:
        print("simulated_port_test: both runs found the simulated receiver on COM3")
    return 1 if failures else 0


sys.exit(main())
