#!/usr/bin/env python3
"""Checks the include rules of CONTRIBUTING.md over the whole tree.

- A header under a component's `internal/` folder is included only by that
  component's own files.
- Calls run one way: base/ includes nothing of ours; companion/platform/
  only base/ and other platform facilities; the engine (logs/engine/) never
  the companion; the program's components never test support (testing/).

Prints each breach as "file:line: message" and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".cpp", ".h", ".inc")
TOP = ("base", "logs", "companion", "testing", "tools", "bench", "fuzz")


def allowed(src, inc):
    """The reason `src` may not include `inc`, or None."""
    # companion/internal/ is a layer; a component's own internal/ folder
    # lies below it (base/internal/, companion/internal/client/internal/).
    owner, sep, _ = inc.rpartition("/internal/")
    if sep and owner != "companion":
        if not src.startswith(owner + "/"):
            return f"{inc} is private to {owner}/"
    if src.startswith("base/") and not inc.startswith("base/"):
        return "base/ includes nothing but base/"
    if src.startswith("companion/platform/") and not (
            inc.startswith("base/") or inc.startswith("companion/platform/")):
        return "a platform facility includes only base/ and companion/platform/"
    if src.startswith("logs/engine/") and inc.startswith("companion/"):
        return "the engine never includes the companion"
    is_test = (os.path.basename(src).split(".")[0].endswith("_test")
               or "/test/" in src or "test_" in os.path.basename(src)
               or "fixture" in os.path.basename(src))
    if inc.startswith("testing/") and not is_test and not src.startswith(
            ("testing/", "tools/", "bench/", "fuzz/")):
        return "test support is never included by the program"
    return None


def main():
    breaches = []
    for top in TOP:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = [d for d in dirs if d not in ("node_modules", "build")]
            for name in files:
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                src = os.path.relpath(path, ROOT).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or not m.group(1).startswith(TOP):
                            continue
                        why = allowed(src, m.group(1))
                        if why:
                            breaches.append(f"{src}:{n}: {why}")
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
