#!/usr/bin/env python3
"""The real program headless on a silent pty.

Usage: pty_link_test.py path/to/orlix

`orlix --no-gui` runs on a pty that sends nothing, without CAP_SYS_TIME (it
cannot touch this machine's clock; and a silent port gives no time anyway).
Checked in its journal:

- a pty has no modem lines: the CTS wait fails, and a level-2 line says so
  at every opening of the port;
- the link watchdog runs without the status view: the silent link is reset
  and the next speed is tried.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ORLIX = os.path.abspath(sys.argv[1])
CAP_SYS_TIME = 25


def fail(message):
    print("pty_link_test: FAIL: " + message)
    sys.exit(1)


def without_clock_right(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all", "--"] + command


def main():
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        print("pty_link_test: SKIP (root without setpriv: the clock right cannot be dropped)")
        return 77
    # Make sure the right really is gone before the program runs.
    status = subprocess.run(without_clock_right(["cat", "/proc/self/status"]),
                            capture_output=True, text=True, check=True).stdout
    effective = int(re.search(r"CapEff:\s*([0-9a-f]+)", status).group(1), 16)
    if effective & (1 << CAP_SYS_TIME):
        fail("CAP_SYS_TIME is still effective; the program is not run")

    work = tempfile.mkdtemp(prefix="orlix-pty-")
    master, slave = os.openpty()
    try:
        path = os.ttyname(slave)
        os.close(slave)
        settings = os.path.join(work, "orlix.reg")
        with open(settings, "w") as f:
            f.write('Windows Registry Editor Version 5.00\n\n'
                    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n'
                    '"COMPort"=dword:00000005\n"TraceLevel"=dword:00000003\n')
        env = dict(os.environ, ORLIX_PORT_MAP=f"5={path}", XDG_RUNTIME_DIR=work,
                   RUNTIME_DIRECTORY=work)  # root's lock too, never /run/orlix
        run = subprocess.run(
            without_clock_right([ORLIX, "--no-gui", "--for", "9", "--settings", settings,
                                 "--journal-dir", os.path.join(work, "journal")]),
            env=env, capture_output=True, text=True, timeout=120)
        journal = open(os.path.join(work, "journal", "ORLIX.txt"), errors="replace").read()
        if run.returncode != 0:
            fail(f"exit status {run.returncode}:\n{run.stderr}")
        cts = re.findall(r"CTS wait failed on " + re.escape(path) +
                         r" cause 25 \([^)]*\): no pulse per second, the clock is not set",
                         journal)
        openings = re.findall(r"open completed successfully", journal)
        resets = re.findall(r"COM inactivity during \d+ ms -> Reset COM port\.", journal)
        if len(openings) < 2:
            fail(f"the port was opened {len(openings)} time(s) in 9 s:\n{journal}")
        if len(cts) != len(openings):
            fail(f"{len(cts)} CTS line(s) for {len(openings)} opening(s):\n{journal}")
        if not resets:
            fail(f"the watchdog never reset the silent link:\n{journal}")
        print(f"pty_link_test: PASS ({len(openings)} openings, {len(cts)} CTS lines, "
              f"{len(resets)} watchdog resets)")
        return 0
    finally:
        os.close(master)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
