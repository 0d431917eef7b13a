#!/usr/bin/env python3
"""Counts what one configuration's ctest run really did, from its JUnit file.

Each GoogleTest case counts once, whether ctest ran it alone (a discovered
case) or inside a whole test program (the Windows programs under Wine); any
other ctest entry (a replay, the screen test, a set-up check) counts once.
Skipped tests are listed with their reason. With --ci, a skip that is not
named in the expected-skips file counts as a failure, and so does a run
that found no test at all.

  ctest-summary.py [--ci] CONFIG JUNIT_XML EXPECTED_SKIPS

Prints the list and a closing line "CONFIG: P passed, F failed, S skipped";
the last line of all is "COUNTS P F S" for the caller.
"""
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET

OK = re.compile(r"^\[       OK \] (\S+)", re.M)
FAILED = re.compile(r"^\[  FAILED  \] (\S+) \(", re.M)
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(", re.M)
RUNNING = re.compile(r"^\[==========\] Running \d+ tests?", re.M)


def skip_reason(output, name):
    """The message GoogleTest printed for a skipped case: the lines between
    its "Skipped" marker and its "[  SKIPPED ]" line."""
    end = output.find("[  SKIPPED ] " + name)
    start = output.rfind("[ RUN      ] " + name, 0, end)
    if start < 0 or end < 0:
        return ""
    block = output[start:end].splitlines()[1:]
    lines = [l for l in block if l.strip() and not l.rstrip().endswith("Skipped")]
    return " ".join(l.strip() for l in lines)[:200]


def load_expected(path, config):
    expected = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            if fnmatch.fnmatch(config, parts[0]):
                expected.append((parts[1], parts[2]))
    return expected


def main(argv):
    ci = False
    if argv and argv[0] == "--ci":
        ci = True
        argv = argv[1:]
    config, junit, expected_file = argv
    expected = load_expected(expected_file, config)
    passed, failed, skipped = [], [], []  # (name, note)
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"{config}: no test results ({error})")
        print("COUNTS 0 1 0")
        return 0
    for case in root.iter("testcase"):
        entry = case.get("name", "?")
        status = case.get("status", "")
        out_node = case.find("system-out")
        output = out_node.text or "" if out_node is not None else ""
        failure = case.find("failure") is not None or status == "fail"
        if RUNNING.search(output):
            oks = OK.findall(output)
            fails = FAILED.findall(output)
            skips = SKIPPED.findall(output)
            passed += [(n, entry) for n in oks]
            failed += [(n, entry) for n in dict.fromkeys(fails)]
            skipped += [(n, skip_reason(output, n)) for n in skips]
            if failure and not fails:
                # The program ended badly outside any case (a crash, a
                # time-out, a leak report): the entry itself failed.
                failed.append((entry, "the test program failed outside its cases"))
            continue
        if status in ("notrun", "disabled") or case.find("skipped") is not None:
            node = case.find("skipped")
            note = node.get("message", "") if node is not None else status
            skipped.append((entry, note))
        elif failure:
            failed.append((entry, ""))
        else:
            passed.append((entry, ""))

    unexpected = []
    for name, note in skipped:
        reason = next((r for p, r in expected if fnmatch.fnmatch(name, p)), None)
        if reason is None:
            unexpected.append((name, note))
            print(f"  SKIPPED {name}: {note}  (NOT EXPECTED on this machine)")
        else:
            print(f"  skipped {name}: {note}  (expected: {reason})")
    for name, note in failed:
        print(f"  FAILED  {name}" + (f" ({note})" if note and note != name else ""))
    n_failed = len(failed)
    if ci:
        n_failed += len(unexpected)
    if not passed and not failed and not skipped:
        print(f"  {config}: ctest found no tests")
        n_failed += 1
    print(f"{config}: {len(passed)} passed, {n_failed} failed, {len(skipped)} skipped")
    print(f"COUNTS {len(passed)} {n_failed} {len(skipped)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
