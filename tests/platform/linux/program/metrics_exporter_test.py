#!/usr/bin/env python3
"""The metrics file as monitoring reads it: the simulated program writes it
(MetricsFile in its settings), `promtool check metrics` accepts it, and a real
node_exporter (Debian's prometheus-node-exporter, its textfile collector
pointed at the file's directory, on a free loopback port, as `nobody` when
run by root) serves every sample of it with the same value.

Usage: metrics_exporter_test.py path/to/orlix

Runs `orlix --simulate --fast --no-gui --settings s.reg --for 60` in a
scratch directory without the right to set the clock; starts node_exporter
and stops it by its PID. Exit 77 when node_exporter or promtool is missing.
"""
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ORLIX = os.path.abspath(sys.argv[1])
EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
PROMTOOL = shutil.which("promtool")


def without_clock_right(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-all", "--"] + command


def as_nobody(command):
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + command


def samples(text):
    """The samples of an exposition text by name with labels."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        name, value = line.rsplit(" ", 1)
        found[name] = float(value)
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, deadline):
    url = f"http://127.0.0.1:{port}/metrics"
    while True:
        try:
            with urllib.request.urlopen(url, timeout=2) as response:
                return response.read().decode()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def main():
    if EXPORTER is None or PROMTOOL is None:
        print("SKIP: prometheus-node-exporter or promtool is not installed (scripts/setup.sh)")
        return 77
    began = time.monotonic()
    failures = []
    top = tempfile.mkdtemp(prefix="orlix-metrics-")
    exporter = None
    try:
        # node_exporter (nobody) reads the directory; only its owner writes it.
        os.chmod(top, 0o755)
        directory = os.path.join(top, "metrics")
        os.mkdir(directory, 0o755)
        os.mkdir(os.path.join(top, "journal"))
        path = os.path.join(directory, "orlix.prom")
        with open(os.path.join(top, "s.reg"), "w") as f:
            f.write('Windows Registry Editor Version 5.00\n\n'
                    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n'
                    '"COMPort"=dword:00000003\n'
                    f'"MetricsFile"="{path}"\n')
        env = dict(os.environ, ORLIX_JOURNAL_DIR=os.path.join(top, "journal"),
                   XDG_RUNTIME_DIR=top)
        run = subprocess.run(
            without_clock_right([ORLIX, "--simulate", "--fast", "--no-gui", "--settings", "s.reg",
                                 "--for", "60"]),
            cwd=top, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        if run.returncode != 0:
            failures.append(f"orlix exit {run.returncode}: {run.stderr.decode()[-500:]}")
        if sorted(os.listdir(directory)) != ["orlix.prom"]:
            failures.append(f"the directory holds {sorted(os.listdir(directory))}")
        with open(path) as f:
            text = f.read()
        written = samples(text)
        # After 60 s of program time the simulated receiver is in use.
        for name, value in {'orlix_state{state="synchronized"}': 1,
                            'orlix_receiver_info{port="COM3",profile="m400",protocol="NMEA",'
                            'speed="38400"}': 1}.items():
            if written.get(name) != value:
                failures.append(f"the file has {name} {written.get(name)}, expected {value}")
        for name in ("orlix_offset_seconds", "orlix_offset_rms_seconds",
                     "orlix_clock_settings_total", "orlix_satellites_in_use",
                     "orlix_last_pulse_age_seconds"):
            if name not in written:
                failures.append(f"the file has no {name}")

        with open(path, "rb") as f:
            check = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if check.returncode != 0 or check.stdout.strip():
            failures.append(f"promtool check metrics: exit {check.returncode}: "
                            f"{check.stdout.decode().strip()}")

        port = free_port()
        exporter = subprocess.Popen(
            as_nobody([EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                       "--collector.disable-defaults", "--collector.textfile",
                       f"--collector.textfile.directory={directory}"]),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        served = samples(fetch(port, time.monotonic() + 15))
        if served.get("node_textfile_scrape_error") != 0:
            failures.append(f"node_textfile_scrape_error {served.get('node_textfile_scrape_error')}")
        if f'node_textfile_mtime_seconds{{file="{path}"}}' not in served and \
                'node_textfile_mtime_seconds{file="orlix.prom"}' not in served:
            failures.append("node_exporter does not name orlix.prom")
        for name, value in written.items():
            got = served.get(name)
            if got is None:
                failures.append(f"node_exporter does not serve {name}")
            elif got != value and not (math.isnan(got) and math.isnan(value)):
                failures.append(f"node_exporter serves {name} {got}, the file {value}")
    finally:
        if exporter is not None:
            exporter.terminate()
            try:
                exporter.wait(timeout=10)
            except subprocess.TimeoutExpired:
                exporter.kill()
                exporter.wait()
        shutil.rmtree(top, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print(f"metrics exporter test: {time.monotonic() - began:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
