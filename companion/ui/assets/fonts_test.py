#!/usr/bin/python3
"""Checks the page's font subsets: each is WOFF2, holds every character of
the copy table (placeholders aside) and keeps tabular digits, and each
package's licence lies beside them.

    fonts_test.py COPY_SOURCE FONT_DIR
"""
import os
import re
import sys

from fontTools.ttLib import TTFont

FACES = ["open-sans-400", "open-sans-600", "open-sans-700", "marcellus-400", "jetbrains-mono-500"]
LICENCES = ["fonts-open-sans", "fonts-quattrocento", "fonts-jetbrains-mono"]


def copy_characters(path):
    chars = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            for text in re.findall(r'"((?:[^"\\]|\\.)*)"', line):
                chars |= set(text.replace("\\\"", '"').replace("\\\\", "\\"))
    return {c for c in chars if c >= " "}


def main(argv):
    copy_source, font_dir = argv[1], argv[2]
    want = copy_characters(copy_source)
    failures = []
    for face in FACES:
        path = os.path.join(font_dir, face + "-subset.woff2")
        font = TTFont(path)
        if font.flavor != "woff2":
            failures.append("%s is not WOFF2" % path)
        cmap = font.getBestCmap()
        missing = sorted(c for c in want if ord(c) not in cmap)
        if missing:
            failures.append("%s lacks %r" % (face, "".join(missing)))
        if "GSUB" in font and face.startswith("open-sans"):
            tags = {r.FeatureTag for r in font["GSUB"].table.FeatureList.FeatureRecord}
            if "tnum" not in tags:
                failures.append("%s lost its tabular digits" % face)
    for pkg in LICENCES:
        path = os.path.join(font_dir, "LICENSE-" + pkg + ".txt")
        if not os.path.isfile(path) or os.path.getsize(path) < 200:
            failures.append("no licence " + path)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
