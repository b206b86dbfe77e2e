#!/usr/bin/env python3
"""Draws the program's mark, a diamond inside a diamond in white on a teal-to-blue rounded square,
at every size the program and its installer use, with 4x4 supersampling. The tab icon of a portal
page whose section is not known yet (ui/icons.js) is the same shape. Run it again after changing
the drawing:
  python3 scripts/make-icons.py"""
import math, os, struct, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEAL = (41, 198, 198)      # --teal of the pages
BLUE = (71, 163, 217)      # the blue of the title bar's bottom line
DEEP = (14, 127, 132)      # the icon ink of the pages, for the lower edge

def background(x, y):
    """The square's colour at (x, y): teal at the upper left to blue at the lower right, a little
    deeper towards the bottom."""
    t = min(max((x + y) / 2, 0), 1)
    rgb = [TEAL[i] * (1 - t) + BLUE[i] * t for i in range(3)]
    d = max(y - 0.55, 0) / 0.45 * 0.25
    return [rgb[i] * (1 - d) + DEEP[i] * d for i in range(3)]

def coverage(x, y):
    """0..1 cover of the white mark at (x, y) in a 1x1 square; None outside the rounded square."""
    r = 0.3
    dx, dy = max(abs(x - 0.5) - (0.5 - r), 0), max(abs(y - 0.5) - (0.5 - r), 0)
    if dx * dx + dy * dy > r * r:
        return None
    d = abs(x - 0.5) + abs(y - 0.5)
    outer = 0.245 <= d <= 0.335
    inner = d <= 0.12
    return 1.0 if outer or inner else 0.0

def render(size):
    rows = []
    n = 4
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            inside = white = 0
            for sy in range(n):
                for sx in range(n):
                    c = coverage((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        inside += 1
                        white += c
            a = inside / (n * n)
            w = white / inside if inside else 0
            bg = background((px + 0.5) / size, (py + 0.5) / size)
            rgb = [round(bg[i] * (1 - w) + 255 * w) for i in range(3)]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    return rows

def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(render(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def ico(sizes):
    images = [png(s) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

write(os.path.join(ROOT, "ui", "mark.png"), png(128))
write(os.path.join(ROOT, "icons", "32x32.png"), png(32))
write(os.path.join(ROOT, "icons", "128x128.png"), png(128))
write(os.path.join(ROOT, "icons", "128x128@2x.png"), png(256))
write(os.path.join(ROOT, "icons", "icon.ico"), ico([16, 24, 32, 48, 64, 256]))
