#!/usr/bin/env python3
"""A run by root over the service's files, as an attacker holding the
service's account would meet it.

Usage: root_files_test.py path/to/orlix

Root (uid 0, but never the right to set the clock: CAP_SYS_TIME leaves the
bounding set) runs orlix in a private mount namespace where scratch
directories stand for the package's /var/lib/orlix and /var/log/orlix, owned
by the service's user (here nobody), and for /run (root's, mode 0755). The
attacker is that user: it plants links in those directories. Checked:

- a simulated run creates and changes nothing through the links (journal,
  lock, settings), says why on standard error, and exits non-zero (no
  lock);
- without links, a simulated run becomes the service's user and says so in
  its journal, whose file is that user's;
- a real run (no receiver on COM port 0) runs as that user with only
  CAP_SYS_NICE left (CAP_SYS_TIME was never granted), no new privileges,
  takes its lock in /run/orlix, given to that user, and leaves the settings file
  with its owner and mode;
- directories of two different users: refused, non-zero status;
- a user with nowhere to put the lock but /tmp/orlix-<uid> uses it, and
  when that is taken too, says why and exits non-zero.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ORLIX = os.path.abspath(sys.argv[1])
TIMEOUT = 60.0
NOBODY = 65534
CAP_SYS_NICE = 23

SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]
"COMPort"=dword:00000000
"TraceLevel"=dword:00000003
"""


def fail(message):
    print("root_files_test: FAIL: " + message)
    sys.exit(1)


def as_attacker(command):
    """A command run by the service's user, with no capability."""
    subprocess.run(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
                    "--bounding-set", "-all", "--inh-caps", "-all"] + command, check=True)


def package_layout(work):
    """Scratch state/ and log/ owned by the service's user, as postinst
    makes them, with its settings file."""
    for name in ("state", "log"):
        path = os.path.join(work, name)
        os.makedirs(path)
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0o750)
    settings = os.path.join(work, "state", "orlix.reg")
    with open(settings, "w") as f:
        f.write(SETTINGS)
    os.chown(settings, NOBODY, NOBODY)
    os.chmod(settings, 0o640)
    return settings


def as_root_in_layout(work, command):
    """root, without CAP_SYS_TIME, in a namespace where state/ is
    /var/lib/orlix, log/ is /var/log/orlix and run/ (root's, empty) is
    /run."""
    run = os.path.join(work, "run")  # /run as it is: root's, mode 0755
    os.makedirs(run, exist_ok=True)
    os.chmod(run, 0o755)
    script = (f"mount --bind {run} /run && "
              f"mount -t tmpfs tmpfs /var/lib && mkdir /var/lib/orlix && "
              f"mount --bind {work}/state /var/lib/orlix && "
              f"mount -t tmpfs tmpfs /var/log && mkdir /var/log/orlix && "
              f"mount --bind {work}/log /var/log/orlix && "
              'exec "$@"')
    return (["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             "setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all", "--"] + command)


ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root"}


def planted_links(work):
    settings = package_layout(work)
    victim = os.path.join(work, "victim")
    os.makedirs(victim)
    os.chmod(victim, 0o755)
    secret = os.path.join(victim, "root-only")
    with open(secret, "w") as f:
        f.write("root's own\n")
    os.chmod(secret, 0o600)
    os.unlink(settings)
    links = {
        "log/ORLIX.txt": os.path.join(victim, "created-by-journal"),
        "log/ORLIX.old.txt": os.path.join(victim, "created-by-rotation"),
        "log/orlix-simulation.lock": os.path.join(victim, "created-by-lock"),
        "state/orlix.reg": secret,
    }
    for name, target in links.items():
        as_attacker(["ln", "-s", target, os.path.join(work, name)])
    result = subprocess.run(
        as_root_in_layout(work, [ORLIX, "--simulate", "--fast", "--for", "5", "--no-gui"]),
        env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
    for name in os.listdir(victim):
        if name != "root-only":
            fail(f"links: root created {name} through a planted link")
    if open(secret).read() != "root's own\n" or os.stat(secret).st_mode & 0o777 != 0o600:
        fail("links: the root-only file was changed")
    for name in links:
        if not os.path.islink(os.path.join(work, name)):
            fail(f"links: {name} is no longer the planted link")
    if result.returncode == 0:
        fail(f"links: status 0 without a lock; stderr:\n{result.stderr}")
    expected = [
        "orlix: cannot create the lock file /var/log/orlix/orlix-simulation.lock: "
        "a symbolic link; not followed; the single-instance check failed",
        "orlix: cannot write the journal in /var/log/orlix "
        "(/var/log/orlix/ORLIX.txt: a symbolic link; not followed)",
    ]
    for line in expected:
        if line not in result.stderr:
            fail(f"links: standard error lacks {line!r}:\n{result.stderr}")
    print(f"root_files_test: links: nothing made or changed through "
          f"{len(links)} planted links, status {result.returncode}, causes said")


def simulated_run(work):
    package_layout(work)
    result = subprocess.run(
        as_root_in_layout(work, [ORLIX, "--simulate", "--fast", "--for", "5", "--no-gui"]),
        env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        fail(f"simulated: status {result.returncode}; stderr:\n{result.stderr}")
    journal = os.path.join(work, "log", "ORLIX.txt")
    if not os.path.exists(journal):
        fail(f"simulated: no journal; stderr:\n{result.stderr}")
    text = open(journal, errors="replace").read()
    line = ("ORLIX for m410 runs as nobody (uid 65534), the owner of its files, "
            "groups nogroup; rights kept: CAP_SYS_NICE")
    if line not in text:
        fail(f"simulated: the journal lacks {line!r}:\n{text[:3000]}")
    for path in (journal, os.path.join(work, "log", "orlix-simulation.lock")):
        info = os.stat(path)
        if (info.st_uid, info.st_gid) != (NOBODY, NOBODY):
            fail(f"simulated: {path} belongs to {info.st_uid}:{info.st_gid}")
    print("root_files_test: simulated: ran as nobody, journal and lock are its own")


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def real_run(work):
    settings = package_layout(work)
    stderr_path = os.path.join(work, "real.stderr")
    with open(stderr_path, "w") as err:
        process = subprocess.Popen(
            as_root_in_layout(work, [ORLIX, "--no-gui", "--for", "3"]), env=ENV,
            stdout=subprocess.DEVNULL, stderr=err)
    seen = None
    try:
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end and process.poll() is None:
            try:
                fields = status_fields(process.pid)
            except OSError:
                break
            if fields.get("Name") == ["orlix"] and fields["Uid"][0] != "0":
                seen = fields
                break
            time.sleep(0.02)
        code = process.wait(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    stderr = open(stderr_path, errors="replace").read()
    if seen is None:
        fail(f"real: the program was never seen as another user; stderr:\n{stderr}")
    if seen["Uid"] != [str(NOBODY)] * 4 or seen["Gid"] != [str(NOBODY)] * 4:
        fail(f"real: Uid {seen['Uid']} Gid {seen['Gid']}")
    nice = f"{1 << CAP_SYS_NICE:016x}"
    for key in ("CapEff", "CapPrm", "CapBnd"):
        if seen[key] != [nice]:
            fail(f"real: {key} {seen[key]}, expected only CAP_SYS_NICE ({nice})")
    if seen["CapInh"] != ["0" * 16] or seen["CapAmb"] != ["0" * 16]:
        fail(f"real: inheritable {seen['CapInh']} ambient {seen['CapAmb']}")
    if seen["NoNewPrivs"] != ["1"]:
        fail(f"real: NoNewPrivs {seen['NoNewPrivs']}")
    if code != 0:
        fail(f"real: status {code}; stderr:\n{stderr}")
    info = os.stat(settings)
    if (info.st_uid, info.st_gid, info.st_mode & 0o7777) != (NOBODY, NOBODY, 0o640):
        fail(f"real: the settings file is now {info.st_uid}:{info.st_gid} "
             f"{info.st_mode & 0o7777:o}")
    runtime = os.stat(os.path.join(work, "run", "orlix"))
    lock = os.stat(os.path.join(work, "run", "orlix", "orlix.lock"))
    if ((runtime.st_uid, runtime.st_gid, runtime.st_mode & 0o7777, lock.st_uid) !=
            (NOBODY, NOBODY, 0o750, NOBODY)):
        fail(f"real: /run/orlix is {runtime.st_uid}:{runtime.st_gid} "
             f"{runtime.st_mode & 0o7777:o}, its lock {lock.st_uid}'s")
    journal = open(os.path.join(work, "log", "ORLIX.txt"), errors="replace").read()
    if "ORLIX for m410 runs as nobody (uid 65534)" not in journal:
        fail(f"real: no line of the change of user:\n{journal[:3000]}")
    print("root_files_test: real: Uid/Gid nobody, CapEff/CapPrm/CapBnd only CAP_SYS_NICE, "
          "NoNewPrivs, settings kept nobody:nogroup 640, /run/orlix and its lock nobody's, exit 0")


def two_owners(work):
    package_layout(work)
    os.chown(os.path.join(work, "log"), NOBODY - 1, NOBODY - 1)
    result = subprocess.run(
        as_root_in_layout(work, [ORLIX, "--simulate", "--fast", "--for", "5", "--no-gui"]),
        env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
    if result.returncode == 0 or "belong to two different users" not in result.stderr:
        fail(f"two owners: status {result.returncode}; stderr:\n{result.stderr}")
    if os.listdir(os.path.join(work, "log")):
        fail("two owners: files were made in the journal directory")
    print(f"root_files_test: two owners: refused, status {result.returncode}")


def no_place_for_the_lock(work):
    """A user with no home, a runtime directory and a journal directory it
    cannot write: the private /tmp/orlix-<uid> serves; when someone else has
    taken that name, the program says why and exits non-zero."""
    # Outside /tmp, which the namespace replaces: root's /, and a directory
    # that cannot be made.
    runtime, journal = "/", "/proc/orlix-none"
    env = {"PATH": ENV["PATH"], "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": runtime,
           "ORLIX_JOURNAL_DIR": journal, "ORLIX_SETTINGS": journal + "/orlix.reg"}
    results = {}
    for label, plant in (("private", ""), ("taken", "mkdir -m 0700 /tmp/orlix-65534 && ")):
        script = f"mount -t tmpfs tmpfs /tmp && {plant}exec \"$@\""
        command = (["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                    "setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
                    "--bounding-set", "-all", "--inh-caps", "-all", "--no-new-privs",
                    ORLIX, "--no-gui", "--for", "2"])
        results[label] = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, timeout=TIMEOUT)
    if results["private"].returncode != 0:
        fail(f"no place: with /tmp/orlix-65534 free, status {results['private'].returncode}:\n"
             f"{results['private'].stderr}")
    taken = results["taken"]
    line = (f"orlix: no place for the lock: $XDG_RUNTIME_DIR ({runtime}), the journal directory "
            f"({journal}) and /tmp/orlix-65534 cannot be written; the single-instance check failed")
    if taken.returncode == 0 or line not in taken.stderr:
        fail(f"no place: status {taken.returncode}, expected {line!r} in:\n{taken.stderr}")
    print(f"root_files_test: no place: the private directory serves; without it, "
          f"status {taken.returncode} and the cause")


def main():
    if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("unshare"):
        print("root_files_test: SKIP (needs root, setpriv and unshare for the namespace)")
        return 77
    work = tempfile.mkdtemp(prefix="orlix-root-files-")
    try:
        os.chmod(work, 0o755)  # the service's user must reach its directories
        for name, check in (("links", planted_links), ("simulated", simulated_run),
                            ("real", real_run), ("two-owners", two_owners),
                            ("no-place", no_place_for_the_lock)):
            path = os.path.join(work, name)
            os.makedirs(path)
            os.chmod(path, 0o755)
            check(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("root_files_test: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
