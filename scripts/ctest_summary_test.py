#!/usr/bin/env python3
"""Tests of ctest-summary.py: what CTest's JUnit file says of each kind of
entry, counted as cases passed, failed and skipped."""
import importlib.util
import os
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("ctest_summary",
                                              os.path.join(HERE, "ctest-summary.py"))
summary = importlib.util.module_from_spec(spec)
spec.loader.exec_module(summary)

# A whole GoogleTest program as one entry (the Windows build): a case
# passed, one skipped with its reason, one failed, one disabled.
PROGRAM = """[==========] Running 3 tests from 2 test suites.
[ RUN      ] A.Passes
[       OK ] A.Passes (0 ms)
[ RUN      ] A.Skips
Z:\\src\\t.cpp:3: Skipped
no /usr/bin/minisign
[  SKIPPED ] A.Skips (0 ms)\r
[ RUN      ] B.Fails
t.cpp:5: Failure
[  FAILED  ] B.Fails (0 ms)
[  PASSED  ] 1 test.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] A.Skips
[  FAILED  ] 1 test, listed below:
[  FAILED  ] B.Fails
  YOU HAVE 1 DISABLED TEST
"""
NODE = """# Subtest: a
ok 1 - a
# Subtest: b
ok 2 - b # SKIP no chromium
# tests 2
# pass 1
# fail 0
# skipped 1
"""
# What scripts/winestart.py adds to a Windows program's output when Wine
# could not start it, the first time and the second time too.
AGAIN = ("winestart: Wine could not start copytable_test.exe (exit status 1, nothing printed); "
         "starting it again\n")
NOT_AGAIN = ("winestart: Wine could not start copytable_test.exe the second time either "
             "(exit status 0, nothing printed)\n")
CASE_SKIPPED = """[ RUN      ] Real.Logs
real_logs_test.cpp:22: Skipped
../shared/testdata/real-logs is missing
[  SKIPPED ] Real.Logs (0 ms)
"""


def entry(name, status, out="", extra=""):
    out = out.replace("&", "&amp;").replace("<", "&lt;")
    return (f'<testcase name="{name}" classname="{name}" status="{status}">{extra}'
            f"<system-out>{out}</system-out></testcase>")


class SummaryTest(unittest.TestCase):
    def count(self, *entries):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write('<?xml version="1.0"?><testsuite>' + "".join(entries) + "</testsuite>")
        try:
            with unittest.mock.patch("builtins.print") as printed:
                self.assertEqual(summary.main(["ctest-summary.py", f.name]), 0)
            return [c.args[0] for c in printed.call_args_list]
        finally:
            os.unlink(f.name)

    def test_each_kind_of_entry(self):
        rows = [
            ("a case that passed", [entry("t.A.Passes", "run", "[  PASSED  ] 1 test.\n")],
             ["1 0 0 0"]),
            ("a case that skipped", [
                entry("t.Real.Logs", "notrun", CASE_SKIPPED,
                      '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>')
            ], ["0 0 1 0", "t.Real.Logs: ../shared/testdata/real-logs is missing"]),
            ("a program with a skipped and a failed case", [entry("base_test", "fail", PROGRAM)],
             ["1 1 1 0", "base_test: A.Skips: no /usr/bin/minisign"]),
            ("a program that crashed before its end",
             [entry("shell_test", "fail", "[ RUN      ] A.B\n")], ["0 1 0 0"]),
            ("a Node test file", [entry("ui_page_test", "run", NODE)],
             ["1 0 1 0", "ui_page_test: b: no chromium"]),
            ("a script that skipped by its exit code", [
                entry("winrun_test", "notrun", "skipped: the log is missing\n",
                      '<skipped message="SKIP_RETURN_CODE=77"/>')
            ], ["0 0 1 0", "winrun_test: skipped: the log is missing"]),
            ("a program that Wine started the second time", [
                entry("copytable_test", "run", AGAIN + "[  PASSED  ] 5 tests.\n")
            ], ["5 0 0 1", "started again: copytable_test: exit status 1, nothing printed; "
                "started the second time"]),
            ("a program that Wine could not start twice, although its last status was 0",
             [entry("copytable_test", "fail", AGAIN + NOT_AGAIN)], [
                 "0 1 0 1", "started again: copytable_test: exit status 1, nothing printed; "
                 "not started the second time either (exit status 0, nothing printed)"
             ]),
            ("a script that passed, a disabled case",
             [entry("check_includes_test", "run", "OK\n"), entry("t.C.DISABLED_X", "disabled")],
             ["1 0 0 0"]),
        ]
        for name, entries, want in rows:
            with self.subTest(name):
                self.assertEqual(self.count(*entries), want)


if __name__ == "__main__":
    unittest.main()
