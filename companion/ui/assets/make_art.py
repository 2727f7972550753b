#!/usr/bin/python3
"""Draws the page's five art files.

    make_art.py OUT_DIR CONVERT CWEBP [FONT]

The torn edges and the ornate frame are written as SVG; the leather tile
and the seal are drawn with ImageMagick (CONVERT) and encoded with webp's
cwebp (CWEBP); FONT is the face of the seal's letter. Everything is
deterministic: the same inputs give the same files.
"""
import os
import random
import subprocess
import sys
import tempfile

CHROME = "#241a12"
RIM = "#6b5643"


def tear(length, vertical, seed):
    """A torn edge 24 px deep along `length`: chrome leather on the sheet's
    side, a fibrous rim along the tear, nothing beyond it."""
    rnd = random.Random(seed)
    points = []
    pos = 0.0
    depth = 12.0
    while pos < length:
        depth += rnd.uniform(-2.2, 2.2)
        depth = min(17.0, max(7.0, depth))
        points.append((pos, depth))
        pos += rnd.uniform(5, 14)
    points.append((length, points[0][1]))  # ends meet, so the edge repeats
    points[-1] = (length, points[0][1])

    def xy(along, across):
        return (across, along) if vertical else (along, across)

    def path(offset):
        start = xy(0, 0)
        d = "M%.1f %.1f" % start
        for along, across in points:
            d += "L%.1f %.1f" % xy(along, across + offset)
        d += "L%.1f %.1fZ" % xy(length, 0)
        return d

    fibres = []
    for along, across in points[:-1]:
        if rnd.random() < 0.6:
            a2 = along + rnd.uniform(-3, 3)
            c2 = across + rnd.uniform(1.5, 4.5)
            fibres.append("M%.1f %.1fL%.1f %.1f" % (xy(along, across) + xy(a2, c2)))
    w, h = (24, length) if vertical else (length, 24)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
        '<path d="%s" fill="%s"/>\n'
        '<path d="%s" fill="%s"/>\n'
        '<path d="%s" fill="none" stroke="%s" stroke-width="0.8" stroke-linecap="round" opacity="0.8"/>\n'
        "</svg>\n" % (w, h, w, h, path(1.6), RIM, path(0), CHROME, "".join(fibres), RIM)
    )


def frame():
    """The ornate frame, 104 px square, sliced at 48: a gilt double rule
    and a filigree bracket with a gilt dot in each corner."""
    bracket = (
        "M6 40C6 22 12 12 22 8C30 5 36 6 40 6"
        "M12 34C12 22 18 16 26 14"
        "M14 28C18 28 22 25 22 20C22 16 19 14 16 15"
    )
    corner = (
        '<g>'
        '<path d="%s" fill="none" stroke="#0b0603" stroke-width="3.2" stroke-linecap="round" transform="translate(0.8 1.2)"/>'
        '<path d="%s" fill="none" stroke="#b8893c" stroke-width="2" stroke-linecap="round"/>'
        '<path d="%s" fill="none" stroke="#f3d99a" stroke-width="0.6" stroke-linecap="round" opacity="0.75" transform="translate(-0.4 -0.5)"/>'
        '<circle cx="17" cy="17" r="2.4" fill="#d8b25a"/>'
        "</g>" % (bracket, bracket, bracket)
    )
    corners = "".join(
        '<g transform="%s">%s</g>' % (t, corner)
        for t in ("", "translate(104 0) scale(-1 1)", "translate(0 104) scale(1 -1)", "translate(104 104) scale(-1 -1)")
    )
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="104" height="104" viewBox="0 0 104 104">\n'
        '<rect x="2.5" y="2.5" width="99" height="99" rx="6" fill="none" stroke="#d8b25a" stroke-width="1" opacity="0.85"/>\n'
        '<rect x="7.5" y="7.5" width="89" height="89" rx="3" fill="none" stroke="#d8b25a" stroke-width="1" opacity="0.55"/>\n'
        "%s\n</svg>\n" % corners
    )


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write("usage: make_art.py OUT_DIR CONVERT CWEBP [FONT]\n")
        return 2
    out, convert, cwebp = argv[1], argv[2], argv[3]
    font = argv[4] if len(argv) == 5 else ""
    book = os.path.join(out, "book")
    ledger = os.path.join(out, "ledger")
    os.makedirs(book, exist_ok=True)
    os.makedirs(ledger, exist_ok=True)
    for name, text in (
        (os.path.join(book, "tear-v.svg"), tear(2048, True, 11)),
        (os.path.join(book, "tear-h.svg"), tear(2048, False, 23)),
        (os.path.join(ledger, "frame-ornate.svg"), frame()),
    ):
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)

    with tempfile.TemporaryDirectory() as tmp:
        # Leather: two layers of tiling noise (grain and mottle) in the
        # chrome's browns; the tile repeats without a seam.
        leather = os.path.join(tmp, "leather.png")
        run(convert, "-seed", "7", "-size", "768x768", "xc:gray50",
            "(", "+clone", "+noise", "Random", "-virtual-pixel", "tile", "-blur", "0x14", "-auto-level", ")",
            "(", "-clone", "0", "+noise", "Random", "-virtual-pixel", "tile", "-blur", "0x1.2", "-auto-level", ")",
            "-delete", "0", "-compose", "blend", "-define", "compose:args=65", "-composite",
            "-colorspace", "gray", "-level", "20%,80%", "-colorspace", "sRGB",
            "+level-colors", "#1d140d,#2e2117", "-depth", "8", "PNG24:" + leather)
        run(cwebp, "-quiet", "-q", "82", leather, "-o", os.path.join(book, "leather.webp"))

        # Seal: a round gilt medallion with a raised rim and the letter Q.
        seal = os.path.join(tmp, "seal.png")
        cmd = [convert, "-size", "176x176", "radial-gradient:#e2bb6a-#5a3f1f",
               "(", "-size", "176x176", "xc:black", "-fill", "white", "-draw", "circle 88,88 88,3", ")",
               "-alpha", "off", "-compose", "CopyOpacity", "-composite",
               "-fill", "none", "-stroke", "#3b2e25", "-strokewidth", "5", "-draw", "circle 88,88 88,8",
               "-stroke", "#f3d99a", "-strokewidth", "2", "-draw", "circle 88,88 88,16"]
        if font:
            cmd += ["-stroke", "none", "-fill", "#3b2e25", "-font", font, "-pointsize", "104",
                    "-gravity", "center", "-annotate", "+0+6", "Q"]
        cmd += ["PNG32:" + seal]
        run(*cmd)
        run(cwebp, "-quiet", "-q", "90", "-alpha_q", "100", seal, "-o", os.path.join(book, "seal.webp"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
