#!/usr/bin/env python3
"""Checks which file may include which, so that the portable engine stays
portable and its rooms read in one direction.

  src/portable/seams/*.h   the standard library and other seams only
  src/portable/core/<room> the standard library, the seams, its own room and
                           the rooms below it in ROOMS; never a backend
                           (platform/...), a relative path or a system header

A system header is any angle-bracket include that is not a standard C++
header: <windows.h>, <unistd.h>, <sys/...>, <linux/...> and the like.

The engine's inner parts are reached through core/app/engine_test_access.h
by the tests, tools, benches, fuzz targets and the simulated platform only:
no other file under src/ includes it.

Usage: include_rules.py [SRC_DIR]   (default: the src/ beside tests/)
       include_rules.py --self-test
Exit 0 when every include keeps the rules, 1 with one line per breach.
"""
import os
import re
import sys
import tempfile

# From the ground floor up: a room may include itself and what lies below it.
ROOMS = ["model", "journal", "settings", "hostconfig", "serial", "gnss", "clock", "app", "ui"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Standard C++ headers have no extension and no directory: <cstdint>, <mutex>.
STANDARD = re.compile(r"^[a-z_]+$")


def breaches_in(path, text, kind, room):
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        bracket, name = match.groups()
        where = f"{path}:{number}: "
        if bracket == "<":
            if not STANDARD.match(name):
                found.append(where + f"system header <{name}> in portable code")
            continue
        if ".." in name.split("/"):
            found.append(where + f'relative include "{name}"')
        elif name.startswith("platform/"):
            found.append(where + f'backend "{name}" included by portable code')
        elif name.startswith("seams/"):
            continue
        elif name.startswith("core/") and kind == "core":
            parts = name.split("/")
            target = parts[1] if len(parts) > 2 else ""
            if target not in ROOMS:
                found.append(where + f'"{name}" is in no room of the core')
            elif ROOMS.index(target) > ROOMS.index(room):
                found.append(where + f'"{name}": {room} may not include the room above it ({target})')
        elif name.startswith("core/"):
            found.append(where + f'seam includes the core ("{name}")')
        elif "/" not in name and kind == "core":
            continue  # a generated or sibling header by bare name
        else:
            found.append(where + f'"{name}" is neither a seam nor a room of the core')
    return found


TEST_ACCESS = "core/app/engine_test_access.h"


def test_access_breaches(src):
    """Product code reaches the engine through its actions and views."""
    found = []
    allowed = os.path.join(src, "platform", "sim")
    for root, _, files in os.walk(src):
        if os.path.commonpath([root, allowed]) == allowed:
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if match and match.group(2) == TEST_ACCESS:
                        found.append(f"{os.path.relpath(path, src)}:{number}: "
                                     f'"{TEST_ACCESS}" is for tests, tools and the simulation')
    return found


def naming_breaches(src):
    """Each header's name is its own in src/ (a tool or an editor that goes by
    the name finds the one meant), and the simulated platform's headers keep
    their classes in orlix::sim."""
    found = []
    seen = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(".h"):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            if name in seen:
                found.append(f"{path}: header name also used by {seen[name]}")
            else:
                seen[name] = path
    simulated = os.path.join(src, "platform", "sim")
    if os.path.isdir(simulated):
        for name in sorted(os.listdir(simulated)):
            if not name.endswith(".h"):
                continue
            with open(os.path.join(simulated, name), encoding="utf-8", errors="replace") as handle:
                spaces = re.findall(r"^namespace\s+([\w:]+)\s*\{", handle.read(), re.MULTILINE)
            if any(space != "orlix::sim" for space in spaces):
                found.append(f"platform/sim/{name}: declares outside namespace orlix::sim")
    return found


def check(src):
    portable = os.path.join(src, "portable")
    if not os.path.isdir(os.path.join(portable, "core")):
        return [f"{portable}/core: not found"]
    breaches = test_access_breaches(src) + naming_breaches(src)
    for root, _, files in os.walk(portable):
        relative = os.path.relpath(root, portable).split(os.sep)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(root, name)
            if relative[0] == "seams":
                kind, room = "seams", ""
            elif relative[0] == "core" and len(relative) > 1:
                kind, room = "core", relative[1]
                if room not in ROOMS:
                    breaches.append(f"{path}: room {room} is not in the list of rooms")
                    continue
            else:
                breaches.append(f"{path}: outside core/<room>/ and seams/")
                continue
            with open(path, encoding="utf-8", errors="replace") as handle:
                breaches += breaches_in(os.path.relpath(path, src), handle.read(), kind, room)
    return breaches


def self_test():
    """The checker catches each kind of breach on a small tree of its own."""
    cases = [
        ("core/clock/a.h", '#include "platform/linux/serial_device_linux.h"\n', "backend"),
        ("core/clock/a.h", "#include <windows.h>\n", "system header"),
        ("core/clock/a.cpp", "#include <unistd.h>\n", "system header"),
        ("core/clock/a.cpp", "#include <sys/ioctl.h>\n", "system header"),
        ("core/serial/a.h", '#include "core/app/engine.h"\n', "room above"),
        ("core/model/a.h", '#include "core/journal/journal.h"\n', "room above"),
        ("core/gnss/a.h", '#include "../app/x.h"\n', "relative"),
        ("seams/a.h", '#include "core/app/engine.h"\n', "seam includes"),
        ("core/a.cpp", "#include <string>\n", "outside"),
        ("core/extra/a.h", "#include <string>\n", "not in the list"),
        ("core/ui/a.cpp", '#include "core/app/engine_test_access.h"\n', "is for tests"),
        ("../platform/linux/program/a.cpp", '#include "core/app/engine_test_access.h"\n',
         "is for tests"),
        ("../platform/linux/fine.h", "#pragma once\n", "header name also used"),
        ("../platform/sim/clock.h", "namespace orlix {\nclass C;\n}\n", "outside namespace"),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as src:
        good = os.path.join(src, "portable", "core", "app", "fine.h")
        os.makedirs(os.path.dirname(good))
        with open(good, "w") as handle:
            handle.write('#include <mutex>\n#include "core/clock/x.h"\n#include "seams/registry.h"\n'
                         '#include "core/model/gnss_state.h"\n#include "build_date.h"\n')
        simulation = os.path.join(src, "platform", "sim", "simulation.cpp")
        os.makedirs(os.path.dirname(simulation))
        with open(simulation, "w") as handle:
            handle.write('#include "core/app/engine_test_access.h"\n')
        if check(src):
            print("self-test: a tree within the rules was refused:", check(src))
            failures += 1
        for relative, text, expected in cases:
            path = os.path.join(src, "portable", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as handle:
                handle.write(text)
            found = check(src)
            if not any(expected in line for line in found):
                print(f"self-test: {relative} with {text.strip()!r} not refused ({found})")
                failures += 1
            os.remove(path)
    print(f"self-test: {len(cases) + 1 - failures} of {len(cases) + 1} cases as expected")
    return 1 if failures else 0


def main(arguments):
    if arguments[:1] == ["--self-test"]:
        return self_test()
    here = os.path.dirname(os.path.abspath(__file__))
    src = arguments[0] if arguments else os.path.join(here, "..", "..", "src")
    breaches = check(os.path.normpath(src))
    for line in breaches:
        print(line)
    if breaches:
        print(f"{len(breaches)} include(s) break the layering rules")
        return 1
    print("includes keep the layering rules")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
