#!/usr/bin/env python3
"""Runs one Windows test program under Wine for CTest, and starts it once
more when Wine could not start it.

    winestart.py WINE PROGRAM.exe [ARGUMENTS...]

Wine could not start a program when it ends with the status of Wine's own
loader (1 for its fatal errors, 0 when its Wine server closed the
connection at the start) and prints nothing of its own: nothing at all, or
only Wine's own lines ("wine: ...", "wine client error:...", "preloader:
...", a debug channel's "err:..."). A test program that ran always prints
something (GoogleTest's lines, a fuzz replay's "replayed N inputs"). Such a
program is started again once, after the line

    winestart: Wine could not start NAME (WHAT); starting it again

and when the second start fails the same way, the line

    winestart: Wine could not start NAME the second time either (WHAT)

ends the run with status 1, whatever Wine's status was: a program that
never ran is never counted as passed. WHAT is the exit status and what Wine
printed, if anything. scripts/ctest-summary.py reads both lines.

Otherwise the program's output (standard output and error in one pipe, in
the order written) is passed on as it comes, and its exit status, or the
signal that ended it, is this script's. The program ends with this script
(a parent-death signal): CTest ends a test at its time-out by killing the
process it started.
"""
import ctypes
import os
import re
import signal
import subprocess
import sys

# Wine's own lines, and a debug channel's (with or without WINEDEBUG's +pid
# and +tid prefixes).
WINE_LINE = re.compile(
    rb"^(?:wine: |wine client error:|preloader: |(?:[0-9a-f]{4}:)*(?:err|warn|fixme|trace):)")
# The exit statuses of Wine's loader when it cannot start a program.
LOADER_STATUSES = (0, 1)
# A program that printed more than this has run.
KEPT = 1 << 16
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def end_with_parent(parent):
    """Makes the child being started end with PARENT (in the child)."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:  # it ended before the signal was set
        os._exit(1)


def write_all(data):
    while data:
        data = data[os.write(1, data):]


def run(command):
    """Runs COMMAND, passing its output on as it comes; returns its status
    (negative: the signal that ended it) and the start of its output."""
    parent = os.getpid()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             preexec_fn=lambda: end_with_parent(parent))
    head = bytearray()
    with child.stdout:
        while chunk := os.read(child.stdout.fileno(), 1 << 16):
            write_all(chunk)
            if len(head) <= KEPT:
                head += chunk
    return child.wait(), bytes(head)


def wine_lines(head):
    """Wine's own lines of an output, or None when it holds anything else."""
    if len(head) > KEPT:
        return None
    lines = [line.rstrip(b"\r") for line in head.split(b"\n")]
    lines = [line for line in lines if line.strip()]
    if any(not WINE_LINE.match(line) for line in lines):
        return None
    return lines


def not_started(status, head):
    """What shows that Wine could not start the program, or None."""
    lines = wine_lines(head)
    if status not in LOADER_STATUSES or lines is None:
        return None
    if not lines:
        return f"exit status {status}, nothing printed"
    return f'exit status {status}, Wine printed "{lines[0].decode(errors="replace")}"'


def main(argv):
    if len(argv) < 3:
        print("usage: winestart.py WINE PROGRAM.exe [ARGUMENTS...]", file=sys.stderr)
        return 2
    # Ctrl-C reaches the program too; this script then ends as it would.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    command = argv[1:]
    name = os.path.basename(argv[2])
    status, head = run(command)
    why = not_started(status, head)
    if why:
        write_all(f"winestart: Wine could not start {name} ({why}); starting it again\n".encode())
        status, head = run(command)
        why = not_started(status, head)
        if why:
            write_all(
                f"winestart: Wine could not start {name} the second time either ({why})\n".encode())
            return 1
    if status < 0:
        try:
            signal.signal(-status, signal.SIG_DFL)
        except OSError:
            pass  # SIGKILL and SIGSTOP keep theirs
        os.kill(os.getpid(), -status)
        return 128 - status
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
