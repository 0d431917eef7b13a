#!/usr/bin/env python3
"""The settings file as the program reads it, in real runs.

Usage: settings_file_test.py path/to/orlix

- `--simulate --settings` reads through the program's own reader: a FIFO,
  a device and a directory are refused at once, and journalled;
- an unreadable file (run as `nobody`, mode 000) is journalled with its cause;
- of many bad lines, twenty are journalled, then their count;
- a run stopped by another instance still journals the file's problems,
  and exits with status 1;
- SIGHUP (`systemctl reload orlix`) reads the settings again: a burst of them
  neither stops the program nor crashes it, the new trace level and the new
  port (a pty) take effect, and SIGTERM still stops it.

The real program runs without CAP_SYS_TIME (it cannot touch this machine's
clock); the simulation never sets it.
"""
import fcntl
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ORLIX = os.path.abspath(sys.argv[1])
HEADER = ('Windows Registry Editor Version 5.00\n\n'
          '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n')
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("settings_file_test: FAIL: " + message)


def without_clock_right(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all", "--"] + command


def journal_of(directory):
    try:
        return open(os.path.join(directory, "ORLIX.txt"), errors="replace").read()
    except FileNotFoundError:
        return ""


def simulated_refusals(work):
    """A FIFO held open by nobody used to block the start for ever (SIGTERM
    ignored); /dev/zero aborted it."""
    fifo = os.path.join(work, "fifo.reg")
    os.mkfifo(fifo)
    folder = os.path.join(work, "folder.reg")
    os.mkdir(folder)
    for path in (fifo, "/dev/zero", folder):
        journal = os.path.join(work, "sim-journal-" + os.path.basename(path))
        start = time.monotonic()
        try:
            # In real time: a fast run can end before the journal gets the
            # settings file's lines.
            run = subprocess.run([ORLIX, "--simulate", "--no-gui", "--for", "1",
                                  "--settings", path, "--journal-dir", journal],
                                 env=dict(os.environ, XDG_RUNTIME_DIR=work),
                                 capture_output=True, text=True, timeout=20)
        except subprocess.TimeoutExpired:
            check(False, f"--simulate --settings {path} still ran after 20 s")
            continue
        took = time.monotonic() - start
        check(run.returncode == 0, f"{path}: exit status {run.returncode}: {run.stderr}")
        line = (f"Settings file {path}: not a regular file (a FIFO, a device or a directory); "
                "not used, the defaults are used")
        check(line in journal_of(journal), f"{path}: no line '{line}' in:\n{journal_of(journal)}")
        check(f"orlix: {path} cannot be read; the simulation uses its own settings"
              in run.stderr, f"{path}: standard error: {run.stderr}")
        print(f"settings_file_test: --simulate --settings {path}: refused, run took {took:.1f} s")


def real_run(work, name, settings, seconds, user=None):
    """The real program headless with no port for `seconds`; its journal."""
    journal = os.path.join(work, name + "-journal")
    runtime = os.path.join(work, name + "-run")
    os.mkdir(runtime, 0o700)
    command = [ORLIX, "--no-gui", "--for", str(seconds), "--settings", settings,
               "--journal-dir", journal]
    if user is not None:
        os.mkdir(journal, 0o700)
        for path in (journal, runtime):
            os.chown(path, user.pw_uid, user.pw_gid)
        command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                   "--clear-groups", "--inh-caps=-all", "--bounding-set=-all", "--"] + command
    else:
        command = without_clock_right(command)
    # A lock of its own (root's is /run/orlix, shared with any other run).
    run = subprocess.run(command, env=dict(os.environ, RUNTIME_DIRECTORY=runtime),
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, f"{name}: exit status {run.returncode}: {run.stderr}")
    return journal_of(journal)


def unreadable_file(work):
    if os.geteuid() != 0:
        print("settings_file_test: SKIP unreadable file (not root: cannot run as nobody)")
        return 1
    settings = os.path.join(work, "secret.reg")
    with open(settings, "w") as f:
        f.write(HEADER + '"COMPort"=dword:00000005\n')
    os.chmod(settings, 0)
    os.chmod(work, 0o755)
    journal = real_run(work, "unreadable", settings, 4, pwd.getpwnam("nobody"))
    line = (f"Settings file {settings}: cannot be read (Permission denied); "
            "not used, the defaults are used")
    check(line in journal, f"no line '{line}' in:\n{journal}")
    check(os.stat(settings).st_size > 0, "the unreadable file was replaced")
    return 0


def capped_problems(work):
    settings = os.path.join(work, "bad.reg")
    with open(settings, "w") as f:
        f.write(HEADER + '"TraceLevel"=dword:00000002\n' + "[no end\n" * 1000)
    # Long enough for a sanitizer build under load to reach the point where
    # the file's lines are journalled (after the start-up flow).
    journal = real_run(work, "capped", settings, 4)
    shown = re.findall(r"Settings file .*$", journal, re.M)
    expected = [f"Settings file {settings} line {n}: key name without its closing ']'; "
                "ignored, defaults kept for it" for n in range(5, 25)]
    expected.append(f"Settings file {settings}: 980 more problem lines not shown")
    got = [re.sub(r"^.*?(Settings file )", r"\1", line) for line in shown]
    check(got == expected, "problem lines:\n" + "\n".join(got))


def another_instance(work):
    """A run that ends before its status view (another instance holds the
    lock) still journals what it found wrong in the settings file, and exits
    with status 1, as --help says."""
    settings = os.path.join(work, "held.reg")
    with open(settings, "w") as f:
        f.write(HEADER + '"PPSaccuracy"=dword:00000000\n' + "[no end\n")
    journal = os.path.join(work, "held-journal")
    runtime = os.path.join(work, "held-run")
    os.mkdir(runtime, 0o700)
    lock = open(os.path.join(runtime, "orlix.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        run = subprocess.run(without_clock_right(
            [ORLIX, "--no-gui", "--for", "4", "--settings", settings, "--journal-dir", journal]),
            env=dict(os.environ, RUNTIME_DIRECTORY=runtime), capture_output=True, text=True,
            timeout=60)
    finally:
        lock.close()
    check(run.returncode == 1, f"another instance: exit status {run.returncode}, not 1")
    check("already a ORLIX instance running" in run.stderr,
          f"another instance: standard error: {run.stderr}")
    text = journal_of(journal)
    for line in (f"Settings file {settings} line 5: key name without its closing ']'; "
                 "ignored, defaults kept for it",
                 "Registry PPSaccuracy 0 us: outside 1 to 100000 us, 1000 is used"):
        check(line in text, f"another instance: no line '{line}' in:\n{text}")


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def reload_on_sighup(work):
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    settings = os.path.join(work, "reload.reg")
    with open(settings, "w") as f:
        f.write(HEADER + '"COMPort"=dword:00000000\n"TraceLevel"=dword:00000002\n')
    journal = os.path.join(work, "reload-journal")
    runtime = os.path.join(work, "reload-run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, ORLIX_PORT_MAP=f"5={path}", RUNTIME_DIRECTORY=runtime)
    process = subprocess.Popen(
        without_clock_right([ORLIX, "--no-gui", "--for", "60", "--settings", settings,
                             "--journal-dir", journal]),
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        started = wait_for(lambda: "The Initial Host Configuration" in journal_of(journal), 10)
        check(started, "the program did not start:\n" + journal_of(journal))
        time.sleep(0.5)
        with open(settings, "w") as f:
            f.write(HEADER + '"COMPort"=dword:00000005\n"TraceLevel"=dword:00000003\n')
        for _ in range(20):  # a burst
            process.send_signal(signal.SIGHUP)
        reread = f"Settings re-read from {settings}"
        opened = lambda: re.search(reread + r"(.|\n)*open completed successfully",
                                   journal_of(journal)) is not None
        check(wait_for(opened, 10), "the port named by the re-read settings was not opened:\n" +
              journal_of(journal))
        text = journal_of(journal)
        check(process.poll() is None, f"SIGHUP stopped the program (status {process.poll()})")
        count = text.count(reread)
        check(1 <= count <= 20, f"{count} re-reading lines for a burst of 20")
        after = text[text.find(reread):]
        check("Registry TraceLevel 3" in text and "Changing COM port from 0 to 5" in after,
              "the new trace level did not take effect:\n" + text)
        check(re.search(r"CTS wait failed on " + re.escape(path), after) is not None,
              "no level-3 or port line after the re-reading:\n" + after)
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=20)
        check(status == 0, f"SIGTERM after the reloads: status {status}: {process.stderr.read()}")
        print(f"settings_file_test: SIGHUP burst: {count} re-reading(s), port {path} opened")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def main():
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        print("settings_file_test: SKIP (root without setpriv: the clock right cannot be dropped)")
        return 77
    work = tempfile.mkdtemp(prefix="orlix-settings-")
    skipped = 0
    try:
        simulated_refusals(work)
        skipped += unreadable_file(work)
        capped_problems(work)
        another_instance(work)
        reload_on_sighup(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"settings_file_test: {len(failures)} failure(s)")
        return 1
    print(f"settings_file_test: PASS ({skipped} case(s) skipped)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
