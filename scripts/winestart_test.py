#!/usr/bin/env python3
"""Tests of winestart.py against a stand-in for Wine that plays, one start
after another, the runs a plan lists: which starts are taken for ones that
Wine could not make, which are passed on as they are."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WINESTART = os.path.join(HERE, "winestart.py")

# The stand-in for Wine: `fakewine PLAN ARGS...` plays the plan's next run
# (its status, or the signal that ends it, and its output), then records
# that it ran; a run with "sleep" writes its pid to PLAN.pid and waits.
FAKE_WINE = r"""#!/usr/bin/env python3
import json, os, signal, sys, time
plan = sys.argv[1]
runs = json.load(open(plan))
count = plan + ".runs"
n = len(open(count).read()) if os.path.exists(count) else 0
open(count, "a").write("x")
run = runs[n]
sys.stdout.write(run.get("out", "").replace("ARGS", " ".join(sys.argv[2:])))
sys.stdout.flush()
if run.get("sleep"):
    open(plan + ".pid", "w").write(str(os.getpid()))
    time.sleep(60)
if "signal" in run:
    os.kill(os.getpid(), run["signal"])
sys.exit(run.get("status", 0))
"""

PASSED = "[==========] Running 1 test from 1 test suite.\r\n[  PASSED  ] 1 test.\r\n"
FAILED = "[==========] Running 1 test from 1 test suite.\r\n[  FAILED  ] 1 test, listed below:\r\n"
AGAIN = "winestart: Wine could not start t.exe (exit status {}, nothing printed); starting it again\n"


def read(path):
    with open(path) as f:
        return f.read()


class WinestartTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.wine = os.path.join(self.dir.name, "fakewine")
        with open(self.wine, "w") as f:
            f.write(FAKE_WINE)
        os.chmod(self.wine, 0o755)
        self.plan = os.path.join(self.dir.name, "t.exe")

    def start(self, runs, *args):
        with open(self.plan, "w") as f:
            json.dump(runs, f)
        return subprocess.Popen([sys.executable, WINESTART, self.wine, self.plan, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def starts(self):
        return len(read(self.plan + ".runs"))

    def test_which_starts_are_made_again(self):
        rows = [
            # (case, the runs Wine plays, status, output, starts)
            ("a program that ran and passed, its arguments passed on",
             [{"out": "ARGS\n" + PASSED}], 0, "--a b\n" + PASSED, 1),
            ("a program that ran and failed", [{"status": 1, "out": FAILED}], 1, FAILED, 1),
            ("a start that Wine could not make, then one that ran",
             [{"status": 1}, {"out": PASSED}], 0, AGAIN.format(1) + PASSED, 2),
            ("Wine's server gone at the start: status 0 and nothing printed",
             [{"status": 0}, {"out": PASSED}], 0, AGAIN.format(0) + PASSED, 2),
            ("only Wine's own lines", [{
                "status": 1, "out": "wine: could not load kernel32.dll, status c0000135\n"
            }, {"status": 1, "out": FAILED}], 1,
             "wine: could not load kernel32.dll, status c0000135\n" +
             "winestart: Wine could not start t.exe (exit status 1, Wine printed " +
             "\"wine: could not load kernel32.dll, status c0000135\"); starting it again\n" +
             FAILED, 2),
            ("never started, although Wine's second status says 0", [{"status": 1}, {"status": 0}], 1,
             AGAIN.format(1) +
             "winestart: Wine could not start t.exe the second time either " +
             "(exit status 0, nothing printed)\n", 2),
            ("another status with nothing printed: the program's own", [{"status": 53}], 53, "", 1),
            ("a program that a signal ended", [{"out": "[ RUN      ] A.B\n", "signal": 11}],
             -signal.SIGSEGV, "[ RUN      ] A.B\n", 1),
        ]
        for case, runs, status, output, starts in rows:
            with self.subTest(case):
                if os.path.exists(self.plan + ".runs"):
                    os.unlink(self.plan + ".runs")
                p = self.start(runs, "--a", "b")
                out, _ = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out.decode(), self.starts()),
                                 (status, output, starts))

    def test_the_program_ends_with_the_script(self):
        # CTest ends a test at its time-out by killing the process it started.
        p = self.start([{"out": "[ RUN      ] A.B\n", "sleep": True}])
        pidfile = self.plan + ".pid"
        end = time.monotonic() + 60
        while not os.path.exists(pidfile) or not read(pidfile):
            self.assertLess(time.monotonic(), end, "the program never started")
            time.sleep(0.05)
        pid = int(read(pidfile))
        p.kill()
        p.communicate()
        while os.path.exists(f"/proc/{pid}") and read(f"/proc/{pid}/stat").split()[2] != "Z":
            self.assertLess(time.monotonic(), end, "the program outlived the script")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
