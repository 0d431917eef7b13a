#!/usr/bin/env python3
"""The program as its systemd unit runs it, without systemd.

Usage: service_test.py path/to/orlix

`orlix --service` runs as an unprivileged user (nobody, group dialout) with
every capability dropped, CAP_SYS_TIME included: it can never step this
machine's clock. It is given what the unit gives: NOTIFY_SOCKET (a datagram
socket this test listens on), RUNTIME_DIRECTORY, the settings file and the
journal directory. Checked:

- READY=1 arrives, the lock sits in the runtime directory, a second
  instance fails with a non-zero status and never reports ready;
- SIGTERM gives STOPPING=1, a clean exit and the stop line in the journal;
  the journal lines also went to standard error (the system journal);
- the same once more in a private mount namespace where the whole file
  system is read-only but for the unit's writable paths, as
  ProtectSystem=strict leaves it.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ORLIX = os.path.abspath(sys.argv[1])
TIMEOUT = 60.0  # the machine may be busy building

SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]
"COMPort"=dword:00000000
"TraceLevel"=dword:00000003
"""


def fail(message):
    print("service_test: FAIL: " + message)
    sys.exit(1)


class Notifications:
    """The service manager's end of NOTIFY_SOCKET."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        os.chmod(path, 0o777)  # the service user must be able to send
        self.sock.settimeout(0.2)
        self.received = []

    def wait_for(self, message, process, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(message in m for m in self.received):
                return True
            try:
                data = self.sock.recv(4096).decode(errors="replace")
                self.received.extend(data.split("\n"))
            except socket.timeout:
                if process is not None and process.poll() is not None:
                    # Read what is left, then give up.
                    self.sock.settimeout(0)
                    try:
                        while True:
                            self.received.extend(self.sock.recv(4096).decode().split("\n"))
                    except (BlockingIOError, socket.timeout):
                        pass
                    self.sock.settimeout(0.2)
                    return any(message in m for m in self.received)
        return False

    def close(self):
        self.sock.close()


def unprivileged(command):
    """The command as nobody, in the dialout group, with no capability at all."""
    groups = ["--groups", "dialout"]
    return (["setpriv", "--reuid", "nobody", "--regid", "nogroup"] + groups +
            ["--bounding-set", "-all", "--inh-caps", "-all", "--no-new-privs"] + command)


def run_service(work, wrap, label):
    for name in ("run", "state", "log"):
        path = os.path.join(work, name)
        os.makedirs(path, exist_ok=True)
        os.chown(path, 65534, 65534)
        os.chmod(path, 0o750)
    settings = os.path.join(work, "state", "orlix.reg")
    with open(settings, "w") as f:
        f.write(SETTINGS)
    os.chown(settings, 65534, 65534)
    notify_path = os.path.join(work, "notify")
    if os.path.exists(notify_path):
        os.unlink(notify_path)
    notes = Notifications(notify_path)
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "NOTIFY_SOCKET": notify_path,
        "RUNTIME_DIRECTORY": os.path.join(work, "run"),
        "ORLIX_SETTINGS": settings,
        "ORLIX_JOURNAL_DIR": os.path.join(work, "log"),
        "LANG": "C.UTF-8",
    }
    stderr_path = os.path.join(work, label + ".stderr")
    with open(stderr_path, "w") as err:
        process = subprocess.Popen(wrap(unprivileged([ORLIX, "--service"])), env=env,
                                   stdout=subprocess.DEVNULL, stderr=err)
    try:
        if not notes.wait_for("READY=1", process):
            fail(f"{label}: no READY=1 (got {notes.received}); stderr:\n" +
                 open(stderr_path).read())
        lock = os.path.join(work, "run", "orlix.lock")
        if not os.path.exists(lock):
            fail(f"{label}: no lock file in the runtime directory")
        if open(lock).read().strip() == "":
            fail(f"{label}: the lock file names no process")

        # A second instance: refused, with a failing status, never ready.
        notes.received.clear()
        second = subprocess.run(wrap(unprivileged([ORLIX, "--service"])), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=TIMEOUT, text=True)
        if second.returncode == 0:
            fail(f"{label}: a second instance ended with status 0")
        if "already" not in second.stderr:
            fail(f"{label}: the second instance did not say why: {second.stderr!r}")
        notes.wait_for("READY=1", None, timeout=0.5)
        if any("READY=1" in m for m in notes.received):
            fail(f"{label}: the second instance reported ready")

        process.send_signal(15)
        if not notes.wait_for("STOPPING=1", process):
            fail(f"{label}: no STOPPING=1 after SIGTERM (got {notes.received})")
        code = process.wait(timeout=TIMEOUT)
        if code != 0:
            fail(f"{label}: exit status {code} after SIGTERM; stderr:\n" +
                 open(stderr_path).read())
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        notes.close()

    journal = open(os.path.join(work, "log", "ORLIX.txt"), errors="replace").read()
    if "ORLIX for m410 STOPPED" not in journal:
        fail(f"{label}: the journal has no stop line:\n{journal}")
    stderr = open(stderr_path, errors="replace").read()
    if "ORLIX for m410 STOPPED" not in stderr or "Thread() started Cur ComPort 0" not in stderr:
        fail(f"{label}: the journal lines did not reach standard error:\n{stderr}")
    print(f"service_test: {label}: READY=1, lock, second instance refused, "
          f"STOPPING=1, exit 0")


def read_only_namespace(work):
    """Wraps a command into a private mount namespace: / read-only, the
    unit's writable paths (here under work) writable."""
    def wrap(command):
        writable = " ".join(f"mount --bind {os.path.join(work, d)} {os.path.join(work, d)} &&"
                            for d in ("run", "state", "log"))
        script = (f"{writable} mount -o remount,bind,ro / && "
                  f"if touch /orlix-ro-check 2>/dev/null; then echo 'not read-only' >&2; exit 99; fi && "
                  'exec "$@"')
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"] + command
    return wrap


def main():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("service_test: SKIP (needs root to become nobody, and setpriv)")
        return 77
    work = tempfile.mkdtemp(prefix="orlix-service-")
    try:
        os.chmod(work, 0o755)
        plain = os.path.join(work, "plain")
        ns = os.path.join(work, "namespace")
        for path in (plain, ns):
            os.makedirs(path)
            os.chmod(path, 0o755)
        run_service(plain, lambda c: c, "plain")
        if shutil.which("unshare") is None:
            print("service_test: no unshare: the read-only run is left out")
        else:
            run_service(ns, read_only_namespace(ns), "read-only")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("service_test: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
