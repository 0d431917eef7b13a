#!/usr/bin/env python3
"""The real program with a port chosen by its path that is no serial port.

Usage: port_device_test.py path/to/orlix

`orlix --no-gui` runs as the user nobody (no right to set the clock, and
its lock in a scratch XDG_RUNTIME_DIR), twice for 3 s: once with PortDevice
in the settings file naming a regular file, once with --port naming
/dev/null over it. Checked in its journal: nothing is opened, the program
keeps retrying, and each refusal is one level-2 line with its cause for the
whole streak (not one per retry); --port wins over PortDevice.
"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

ORLIX = os.path.abspath(sys.argv[1])
KEPT = "; the program keeps trying"


def fail(message):
    print("port_device_test: FAIL: " + message)
    sys.exit(1)


def run(work, name, extra, settings_text):
    settings = os.path.join(work, name + ".reg")
    with open(settings, "w") as f:
        f.write(settings_text)
    journal_dir = os.path.join(work, name)
    os.mkdir(journal_dir)
    nobody = pwd.getpwnam("nobody")
    os.chown(journal_dir, nobody.pw_uid, nobody.pw_gid)
    command = ["setpriv", "--reuid", str(nobody.pw_uid), "--regid", str(nobody.pw_gid),
               "--clear-groups", "--inh-caps", "-all", "--", ORLIX, "--no-gui", "--for", "3",
               "--settings", settings, "--journal-dir", journal_dir] + extra
    env = dict(os.environ, XDG_RUNTIME_DIR=journal_dir, HOME=journal_dir)
    env.pop("ORLIX_PORT_MAP", None)
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        fail(f"{name}: exit status {result.returncode}:\n{result.stderr}")
    return open(os.path.join(journal_dir, "ORLIX.txt"), errors="replace").read()


def main():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("port_device_test: SKIP (needs root and setpriv to run the program as nobody)")
        return 77
    work = tempfile.mkdtemp(prefix="orlix-portdev-")
    try:
        os.chmod(work, 0o755)
        plain = os.path.join(work, "plain")
        with open(plain, "w") as f:
            f.write("not a port\n")
        header = ('Windows Registry Editor Version 5.00\n\n'
                  '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n'
                  '"TraceLevel"=dword:00000003\n'
                  f'"PortDevice"="{plain}"\n')
        cases = [
            ("setting", [], f"PortDevice {plain} cannot be opened: {plain} is a regular file, "
                            "not a character device" + KEPT),
            ("option", ["--port", "/dev/null"],
             "PortDevice /dev/null cannot be opened: /dev/null is a character device (1:3) but "
             "no serial port: /sys/class/tty has no tty with a device for it" + KEPT),
        ]
        for name, extra, expected in cases:
            journal = run(work, name, extra, header)
            told = re.findall(r"PortDevice .*", journal)
            retries = re.findall(r"InitSerie failed 2", journal)
            if told != [expected]:
                fail(f"{name}: expected the one line\n  {expected}\ngot {told}:\n{journal}")
            if len(retries) < 2:
                fail(f"{name}: {len(retries)} retries in 3 s:\n{journal}")
            if re.search(r"open completed successfully", journal):
                fail(f"{name}: a port was opened:\n{journal}")
            print(f"port_device_test: {name}: one line for {len(retries)} failed openings")
        print("port_device_test: PASS")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
