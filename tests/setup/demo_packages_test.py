#!/usr/bin/env python3
"""scripts/demo.sh installs only what the Linux program needs and builds
only the program; scripts/test.sh keeps installing everything.

Usage: demo_packages_test.py SOURCE_DIR

Read from the scripts themselves (nothing is installed or built here):
- demo.sh runs `setup.sh --demo`, test.sh runs setup.sh without it;
- the demo's packages name no Windows, Wine, clang, emulator or test
  package, and are fewer than the full list;
- every command demo.sh runs is in the demo's command list, and every
  command of that list comes from a demo package or from a package that
  any Debian machine has (essential or required, as dpkg says here);
- demo.sh builds only the target orlix, in a preset without tests or
  benchmarks.
"""
import json
import os
import re
import shlex
import subprocess
import sys

SOURCE = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read(relative):
    with open(os.path.join(SOURCE, relative)) as f:
        return f.read()


def bash_array(text, name):
    match = re.search(r"^%s=\((.*?)\)\s*$" % re.escape(name), text, re.M | re.S)
    if not match:
        failures.append(f"setup.sh has no array {name}")
        return []
    body = "\n".join(line.split("#", 1)[0] for line in match.group(1).splitlines())
    return shlex.split(body)


setup = read("scripts/setup.sh")
demo = read("scripts/demo.sh")
test = read("scripts/test.sh")

# Which set-up each script runs.
setup_calls = re.findall(r'"\$root/scripts/setup\.sh"([^\n]*)', demo)
check(setup_calls == [" --demo"], f"demo.sh runs setup.sh as {setup_calls}, expected once with --demo")
check(re.findall(r'"\$root/scripts/setup\.sh"([^\n]*)', test) == [""],
      "test.sh must run the full setup.sh")

packages = bash_array(setup, "demo_packages")
full = bash_array(setup, "packages")
check(packages, "no demo packages")
for package in packages:
    check(not re.search(r"wine|mingw|clang|llvm|qemu|nsis|xvfb|gtest|googletest|gmock|benchmark|"
                        r"multilib|lintian|imagemagick|xdotool|chrony", package),
          f"the demo installs {package}, which the program does not need")
check(set(packages) <= set(full), "a demo package is not in the full list")
check(len(packages) < len(full) // 4, f"{len(packages)} demo packages of {len(full)}")

commands = {}
for entry in bash_array(setup, "demo_commands"):
    name, package = entry.split()
    commands[name] = package


def everywhere(package):
    """Essential or required: on every Debian machine."""
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Essential} ${Priority}", package],
                             capture_output=True, text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return False
    return out[:1] == ["yes"] or "required" in out


for name, package in sorted(commands.items()):
    check(package in packages or everywhere(package),
          f"command {name} comes from {package}, neither a demo package nor on every machine")

# The commands demo.sh runs: the first word of each simple command.
# Words after which the next word is the command, and builtins whose words
# are no command at all.
LEAD_IN = {"exec", "command", "if", "then", "else", "do", "while", "!", "{", "time"}
BUILTINS = {"set", "cd", "shift", "exit", "return", "local", "read", "trap", "export", "echo",
            "printf", "[", "[[", "true", "false", "test", "for", "case", "esac", "done", "fi",
            "}", "wait", "source", "."}
used = set()
for line in demo.splitlines():
    code = line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
    for part in re.split(r"\|\||&&|;|\||\$\(|\(|\)", code):
        words = [w.strip('"') for w in part.split()]
        words = [w for w in words if w]
        while words and (words[0] in LEAD_IN or re.match(r"^\w+=", words[0])):
            words = words[1:]
        if not words or words[0] in BUILTINS:
            continue
        if words[0].startswith("$") or not re.match(r"^[\w.+-]+$", words[0]):
            continue  # the project's own scripts, the program it built, a path's tail
        used.add(words[0])
check(used, "no command found in demo.sh")
for word in sorted(used):
    check(word in commands, f"demo.sh runs {word}, which the demo's command list lacks")

# Only the program is built, without tests or benchmarks.
builds = re.findall(r"cmake --build --preset (\S+)(.*)", demo)
check(len(builds) == 1 and [w for w in builds[0][1].split() if ">" not in w] == ["--target", "orlix"],
      f"demo.sh builds {builds}, expected the target orlix alone")
if builds:
    presets = json.loads(read("CMakePresets.json"))["configurePresets"]
    preset = next((p for p in presets if p["name"] == builds[0][0]), {})
    variables = preset.get("cacheVariables", {})
    check(variables.get("ORLIX_TESTS") == "OFF" and variables.get("ORLIX_BENCH") == "OFF",
          f"preset {builds[0][0]} builds tests or benchmarks: {variables}")

for failure in failures:
    print("demo_packages_test: FAIL: " + failure)
if not failures:
    print(f"demo_packages_test: {len(packages)} packages ({' '.join(packages)}), commands "
          f"{' '.join(sorted(used))} listed")
sys.exit(1 if failures else 0)
