#!/usr/bin/env python3
"""Counts the test cases that one CTest run passed, failed and skipped,
from its JUnit file.

    python3 scripts/ctest-summary.py RESULTS.xml

(`ctest --output-junit RESULTS.xml --test-output-size-passed ...` writes
it, with the whole output of every entry.) Prints the counts as "P F S A"
on the first line, then one line per skipped case, "NAME: REASON", then
one line per entry started again, "started again: NAME: WHY".

An entry runs one GoogleTest case (the Linux builds), a whole program
(each Windows test program under Wine; a Node test file) or a script. Its
cases are read from its output: GoogleTest's closing "[  PASSED  ] N
tests." and "[  FAILED  ] N tests, listed below:" and each "[  SKIPPED ]
Suite.Case" with the message it gave, or the Node test runner's "# pass
N", "# fail N" and "# skipped N"; an entry that reports none counts as one
case, passed or failed as CTest saw it, and a failed entry whose output
names no failed case (a crash, a time-out) adds one failed case. An entry
that CTest did not run (a GoogleTest case that skipped, which CTest marks
through its skip expression, or a program that exited with its skip code)
counts as one skipped case. Disabled entries (GoogleTest's DISABLED_
cases) are not counted.

A Windows test program that Wine could not start was started again by
scripts/winestart.py, which says so in its output: such an entry counts
among the A started again, with what its first start showed, and its
cases are those of its second start; one that Wine could not start the
second time either failed (its one failed case).
"""
import re
import sys
import xml.etree.ElementTree as ET

GTEST_PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
GTEST_FAILED = re.compile(r"^\[  FAILED  \] (\d+) tests?, listed below:", re.M)
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)\r?$", re.M)
GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+?)\r?$", re.M)
NODE_COUNT = re.compile(r"^# (pass|fail|skip)(?:ped)? (\d+)\r?$", re.M)
NODE_SKIPPED = re.compile(r"^\s*ok \d+ - (.*?) # SKIP ?(.*?)\r?$", re.M)
STARTED_AGAIN = re.compile(r"^winestart: Wine could not start \S+ \((.*)\); starting it again$",
                           re.M)
NOT_STARTED_TWICE = re.compile(
    r"^winestart: Wine could not start \S+ the second time either \((.*)\)$", re.M)


def gtest_reason(out, case):
    """The message a GoogleTest case gave with its skip, or ""."""
    runs = [m for m in GTEST_RUN.finditer(out) if m.group(1) == case]
    if not runs:
        return ""
    body = out[runs[-1].end():]
    lines = body[:body.find("[  SKIPPED ] " + case)].strip().splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            return " ".join(l.strip() for l in lines[i + 1:]).strip()
    return ""


def cases(name, status, out):
    """(passed, failed, [(name, reason) of each skipped case]) of one entry
    that ran."""
    passed = sum(int(n) for n in GTEST_PASSED.findall(out))
    failed = sum(int(n) for n in GTEST_FAILED.findall(out))
    skipped = [(f"{name}: {c}", gtest_reason(out, c)) for c in GTEST_SKIPPED.findall(out)]
    reported = passed or failed or skipped or GTEST_PASSED.search(out)
    if not reported:
        node = {"pass": 0, "fail": 0, "skip": 0}
        for kind, n in NODE_COUNT.findall(out):
            node[kind] += int(n)
        if any(node.values()):
            reported = True
            passed, failed = node["pass"], node["fail"]
            skipped = [(f"{name}: {c}", why) for c, why in NODE_SKIPPED.findall(out)]
            skipped += [(name, "")] * max(0, node["skip"] - len(skipped))
    if not reported:
        passed, failed = (1, 0) if status == "run" else (0, 1)
    elif status == "fail" and failed == 0:
        failed = 1
    return passed, failed, skipped


def started_again(name, out):
    """(name, what its starts showed) of an entry that was started again,
    or None."""
    first = STARTED_AGAIN.search(out)
    if not first:
        return None
    second = NOT_STARTED_TWICE.search(out)
    if second:
        return name, f"{first.group(1)}; not started the second time either ({second.group(1)})"
    return name, f"{first.group(1)}; started the second time"


def main(argv):
    if len(argv) != 2:
        print("usage: ctest-summary.py RESULTS.xml", file=sys.stderr)
        return 2
    passed = failed = 0
    skipped = []
    again = []
    for case in ET.parse(argv[1]).getroot().iter("testcase"):
        name = case.get("name", "")
        status = case.get("status", "")
        out = case.findtext("system-out") or ""
        if status == "notrun":
            skip = case.find("skipped")
            message = skip.get("message", "") if skip is not None else ""
            found = GTEST_SKIPPED.findall(out)
            if found:
                why = gtest_reason(out, found[0])
            else:
                why = out.strip().splitlines()[-1] if out.strip() else message
            skipped.append((name, why))
        elif status in ("run", "fail"):
            p, f, s = cases(name, status, out)
            passed += p
            failed += f
            skipped += s
            restarted = started_again(name, out)
            if restarted:
                again.append(restarted)
    print(f"{passed} {failed} {len(skipped)} {len(again)}")
    for name, why in skipped:
        print(f"{name}: {why}" if why else name)
    for name, why in again:
        print(f"started again: {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
