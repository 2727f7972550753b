#!/usr/bin/python3
"""Makes the page's WOFF2 font subsets from Debian's font packages.

    make_fonts.py COPY_SOURCE OUT_DIR

Each face is cut down to the characters the copy table uses, printable
ASCII, Latin-1 and Latin Extended-A (character and zone names arrive from
the game) and the typographic marks the page writes, keeping the OpenType
features (tabular digits among them). Each font's licence is written beside
it. Needs fontTools and Brotli (python3-fonttools, python3-brotli).
"""
import gzip
import os
import re
import sys

from fontTools import subset

FACES = [
    # (output file, source font, Debian package whose licence it carries)
    ("open-sans-400-subset.woff2", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", "fonts-open-sans"),
    ("open-sans-600-subset.woff2", "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf", "fonts-open-sans"),
    ("open-sans-700-subset.woff2", "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", "fonts-open-sans"),
    # Marcellus is not packaged by Debian; Quattrocento is the closest freely
    # licensed classical roman it packages. It is served under Marcellus'
    # file and family name.
    ("marcellus-400-subset.woff2", "/usr/share/fonts/opentype/quattrocento/Quattrocento-Regular.otf", "fonts-quattrocento"),
    ("jetbrains-mono-500-subset.woff2", "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf", "fonts-jetbrains-mono"),
]

EXTRA = "\u2026\u00b7\u2013\u2014\u2018\u2019\u201c\u201d\u2022\u2212\u00a0\u2190\u2192"


def characters(copy_source):
    with open(copy_source, encoding="utf-8") as f:
        text = f.read()
    chars = set(text) | set(EXTRA)
    chars |= {chr(c) for c in range(0x20, 0x7F)}
    chars |= {chr(c) for c in range(0xA0, 0x180)}
    return sorted(c for c in chars if c >= " ")


def licence(package):
    """The package's copyright file, followed by the full text of every
    common licence it only refers to."""
    path = os.path.join("/usr/share/doc", package, "copyright")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    else:
        with gzip.open(path + ".gz", "rt", encoding="utf-8", errors="replace") as f:
            text = f.read()
    for ref in sorted(set(re.findall(r"/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]", text))):
        if os.path.isfile(ref):
            with open(ref, encoding="utf-8", errors="replace") as f:
                text += "\n\n" + ref + ":\n\n" + f.read()
    return text


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_fonts.py COPY_SOURCE OUT_DIR\n")
        return 2
    copy_source, out_dir = argv[1], argv[2]
    os.makedirs(out_dir, exist_ok=True)
    text = "".join(characters(copy_source))
    done = set()
    for name, source, package in FACES:
        options = subset.Options()
        options.flavor = "woff2"
        options.layout_features = ["*"]
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.notdef_outline = True
        options.hinting = False
        font = subset.load_font(source, options)
        sub = subset.Subsetter(options)
        sub.populate(text=text)
        sub.subset(font)
        subset.save_font(font, os.path.join(out_dir, name), options)
        if package not in done:
            done.add(package)
            with open(os.path.join(out_dir, "LICENSE-" + package + ".txt"), "w", encoding="utf-8") as f:
                f.write(licence(package))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
