#!/usr/bin/env python3
"""The program feeding a real chronyd.

Usage: ntp_feed_test.py path/to/orlix

`orlix --host-clock 250` runs the simulated receiver on this machine's own
clock, 250 us ahead of it, and feeds chronyd's SOCK socket and the NTP
shared-memory unit 2. chronyd is started here, never as the system's
service: `chronyd -x -d -f CONFIG` in a private directory (mode 0700), with
`-x` so that it never touches this machine's clock, its command socket in
that directory and no NTP port; everything runs in a private IPC namespace,
so the SHM units of this machine are not touched. Checked:

- chrony absent: the feed's journal line, and the program runs on;
- chronyd selects the SOCK reference clock (`*`) within 30 s and measures
  the fed offset within 10 us; the same for the SHM unit 2;
- the socket removed mid-run: the journal line again, no crash;
- a segment owned by another user (unit 3, root's with mode 0600, fed by a
  program running as nobody), and a root's unit asked for by nobody: their
  journal lines, no crash.

Exit 77 (skipped) when chronyd is not installed.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ORLIX = os.path.abspath(sys.argv[1])
OFFSET_US = 250
TOLERANCE = 10e-6
NOBODY = 65534


def fail(message):
    print("ntp_feed_test: FAIL: " + message, flush=True)
    sys.exit(1)


def note(message):
    print("ntp_feed_test: " + message, flush=True)


def find(program):
    for where in (shutil.which(program), "/usr/sbin/" + program, "/usr/bin/" + program):
        if where and os.access(where, os.X_OK):
            return where
    return None


CHRONYD = find("chronyd")
CHRONYC = find("chronyc")


def without_clock_right(command, user=None):
    """Never with the right to set the clock, whatever the program does."""
    if os.geteuid() != 0:
        return command
    prefix = ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all"]
    if user is not None:
        prefix += ["--reuid", str(user), "--regid", str(user), "--clear-groups"]
    return prefix + ["--"] + command


def settings_file(path, lines):
    with open(path, "w") as f:
        f.write('Windows Registry Editor Version 5.00\n\n'
                '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n'
                '"COMPort"=dword:00000003\n"TraceLevel"=dword:00000002\n' + "".join(lines))


def journal(directory):
    try:
        with open(os.path.join(directory, "ORLIX.txt"), errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for(what, check, seconds, process=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = check()
        if result:
            return result
        if process is not None and process.poll() is not None:
            fail(f"the program ended ({process.returncode}) while waiting for {what}")
        time.sleep(0.5)
    return None


class Orlix:
    def __init__(self, work, name, lines, user=None, seconds=300):
        self.journal_dir = os.path.join(work, name)
        os.mkdir(self.journal_dir)
        self.settings = os.path.join(work, name + ".reg")
        settings_file(self.settings, lines)
        if user is not None:
            os.chown(self.journal_dir, user, user)
            os.chmod(self.settings, 0o644)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.journal_dir)
        self.process = subprocess.Popen(
            without_clock_right([ORLIX, "--host-clock", str(OFFSET_US), "--no-gui", "--for",
                                 str(seconds), "--settings", self.settings, "--journal-dir",
                                 self.journal_dir], user),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def journal(self):
        return journal(self.journal_dir)

    def wait_line(self, line, seconds=40, count=1):
        found = wait_for(line, lambda: self.journal().count(line) >= count, seconds, self.process)
        if not found:
            fail(f"no journal line '{line}' (x{count}) in {self.journal_dir}:\n" +
                 self.journal()[-3000:])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("the program did not stop on SIGTERM")
        if code != 0:
            fail(f"the program ended with {code}")


class Chronyd:
    def __init__(self, work, name, refclock):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir, 0o700)
        self.command = os.path.join(self.dir, "chronyd.sock")
        config = os.path.join(self.dir, "chrony.conf")
        with open(config, "w") as f:
            f.write(f"user root\n{refclock}\n"
                    f"bindcmdaddress {self.command}\ncmdport 0\nport 0\n"
                    f"pidfile {self.dir}/chronyd.pid\ndriftfile {self.dir}/drift\n"
                    f"dumpdir {self.dir}\nlogdir {self.dir}\n")
        self.log = open(os.path.join(self.dir, "chronyd.log"), "w")
        self.process = subprocess.Popen([CHRONYD, "-x", "-d", "-f", config],
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def sources(self):
        run = subprocess.run([CHRONYC, "-h", self.command, "-c", "-n", "sources"],
                             capture_output=True, text=True)
        return [line.split(",") for line in run.stdout.splitlines() if line.count(",") >= 9]

    def selected(self, refid):
        for fields in self.sources():
            if fields[2] == refid and fields[1] == "*":
                return fields
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def check_selected(chronyd, refid, started):
    fields = wait_for(f"{refid} selected", lambda: chronyd.selected(refid), 40, chronyd.process)
    took = time.monotonic() - started
    if not fields:
        with open(os.path.join(chronyd.dir, "chronyd.log")) as f:
            log = f.read()
        fail(f"chronyd did not select {refid} within 40 s: {chronyd.sources()}\n{log}")
    if took > 30:
        fail(f"chronyd selected {refid} only after {took:.1f} s")
    # The fields: mode, state, name, stratum, poll, reach, last rx, adjusted
    # offset, measured offset, error. chronyd gives the local clock against
    # the source: the clock is 250 us behind the fed GNSS time.
    measured = float(fields[8])
    note(f"{refid} selected after {took:.1f} s, measured offset {measured * 1e6:+.3f} us")
    if abs(measured + OFFSET_US * 1e-6) > TOLERANCE:
        fail(f"chronyd measures {measured * 1e6:+.3f} us for {refid}, fed -{OFFSET_US} us")
    stats = subprocess.run([CHRONYC, "-h", chronyd.command, "sourcestats"],
                           capture_output=True, text=True).stdout
    note("chronyc sourcestats:\n" + stats.strip())


def shm_segment(key, mode):
    libc = ctypes.CDLL(None, use_errno=True)
    ipc_creat = 0o1000
    segment = libc.shmget(ctypes.c_int(key), ctypes.c_size_t(96), ctypes.c_int(ipc_creat | mode))
    if segment < 0:
        fail(f"shmget: errno {ctypes.get_errno()}")


def main():
    if CHRONYD is None or CHRONYC is None:
        print("ntp_feed_test: SKIP (chronyd is not installed: Debian's chrony)")
        return 77
    if os.geteuid() != 0:
        print("ntp_feed_test: SKIP (chronyd and the private IPC namespace need root)")
        return 77
    if os.environ.get("ORLIX_NTP_FEED_TEST_IPC") != "private":
        # A private IPC namespace: the SHM units seen here are this test's.
        env = dict(os.environ, ORLIX_NTP_FEED_TEST_IPC="private")
        os.execvpe("unshare", ["unshare", "--ipc", "--", sys.executable] + sys.argv, env)

    work = tempfile.mkdtemp(prefix="orlix-ntp-feed-")
    os.chmod(work, 0o711)
    socket_path = os.path.join(work, "feed.sock")
    started = []
    try:
        # chrony absent: the feeds say so and the program runs on.
        orlix = Orlix(work, "fed", [f'"ChronySocket"="{socket_path}"\n',
                                    '"NtpShmUnit"=dword:00000002\n'])
        started.append(orlix)
        missing = (f"NTP feed: chronyd's socket {socket_path} cannot be written cause 2 "
                   f"(No such file or directory): tried again at the next pulse")
        orlix.wait_line(missing)
        orlix.wait_line("NTP feed: SHM unit 2 receives the time of each pulse")
        orlix.wait_line("NTP feed: the NTP server fed by ORLIX keeps the clock; ORLIX does not "
                        "set it (FeedAndSet 1 sets it too)")
        if orlix.journal().count(missing) != 1:
            fail("the missing socket is journalled more than once in one streak")

        # chronyd with the SOCK reference clock.
        begin = time.monotonic()
        sock = Chronyd(work, "chrony-sock",
                       f"refclock SOCK {socket_path} refid GNSS poll 2 precision 1e-6")
        started.append(sock)
        orlix.wait_line(f"NTP feed: chronyd's socket {socket_path} receives the time of each "
                        f"pulse")
        check_selected(sock, "GNSS", begin)

        # The socket removed mid-run: journalled again, the program runs on.
        os.unlink(socket_path)
        orlix.wait_line(missing, seconds=10, count=2)
        sock.stop()

        # chronyd with the SHM unit 2, which the program made (mode 0666).
        begin = time.monotonic()
        shm = Chronyd(work, "chrony-shm", "refclock SHM 2:perm=0666 refid SHM2 poll 2 "
                                          "precision 1e-6")
        started.append(shm)
        check_selected(shm, "SHM2", begin)
        shm.stop()
        if orlix.process.poll() is not None:
            fail(f"the fed program ended ({orlix.process.returncode})")

        # Segments that are not the program's to write.
        shm_segment(0x4e545033, 0o600)
        other = Orlix(work, "nobody3", ['"NtpShmUnit"=dword:00000003\n'], user=NOBODY)
        root_unit = Orlix(work, "nobody0", ['"NtpShmUnit"=dword:00000000\n'], user=NOBODY)
        started += [other, root_unit]
        other.wait_line(f"NTP feed: SHM unit 3 cannot be written cause 13 (the segment is "
                        f"another user's, not open to uid {NOBODY}): tried again at the next "
                        f"pulse")
        root_unit.wait_line(f"NTP feed: SHM unit 0 cannot be written cause 1 (units 0 and 1 are "
                            f"root's, this program runs as uid {NOBODY}: use unit 2 or 3): "
                            f"tried again at the next pulse")
        for program in (orlix, other, root_unit):
            program.stop()
        note("passed")
        return 0
    finally:
        for thing in started:
            try:
                if thing.process.poll() is None:
                    thing.process.kill()
                    thing.process.wait()
            except Exception:
                pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
