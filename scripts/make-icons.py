#!/usr/bin/env python3
"""Draws the program's mark, a diamond inside a diamond in white on a teal-to-blue rounded square,
at every size the program and its installer use, with 4x4 supersampling. The tab icon of a portal
page whose section is not known yet (ui/icons.js) is the same shape. Run it again after changing
the drawing:
  python3 scripts/make-icons.py
It also draws the taskbar badges: a red disc with a white digit 1 to 9, or 9+, at 64 x 64."""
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

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def encode(size, rows):
    raw = b"".join(rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def png(size):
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

# The badges. Digits are strokes through points in a 1 x 1 box (y downwards), drawn with round ends.
RED = (211, 47, 47)

def arc(cx, cy, rx, ry, a0, a1, n=24):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]

GLYPHS = {
    "0": [arc(0.5, 0.5, 0.4, 0.5, 0, 360, 40)],
    "1": [[(0.25, 0.2), (0.58, 0.0), (0.58, 1.0)]],
    "2": [arc(0.5, 0.28, 0.42, 0.28, 190, 380) + [(0.05, 1.0), (0.97, 1.0)]],
    "3": [arc(0.5, 0.26, 0.4, 0.26, 200, 450), arc(0.5, 0.73, 0.45, 0.27, 270, 520)],
    "4": [[(0.72, 1.0), (0.72, 0.0), (0.03, 0.68), (0.98, 0.68)]],
    "5": [[(0.9, 0.0), (0.17, 0.0), (0.12, 0.46)] + arc(0.48, 0.68, 0.44, 0.32, 222, 500)],
    "6": [arc(0.5, 0.7, 0.42, 0.3, 0, 360, 40), arc(0.95, 0.7, 0.87, 0.7, 180, 250)],
    "7": [[(0.03, 0.0), (0.97, 0.0), (0.35, 1.0)]],
    "8": [arc(0.5, 0.25, 0.36, 0.25, 0, 360, 40), arc(0.5, 0.72, 0.44, 0.28, 0, 360, 40)],
    "+": [[(0.0, 0.5), (1.0, 0.5)], [(0.5, 0.0), (0.5, 1.0)]],
}
GLYPHS["9"] = [[(1 - x, 1 - y) for x, y in line] for line in GLYPHS["6"]]

def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0 if length == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / length))
    ex, ey = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(ex * ex + ey * ey)

def badge(text):
    """64 x 64 RGBA rows: the red disc, and the text's strokes in white."""
    size, n, stroke = 64, 4, 2.6
    # (glyph, left, top, width, height) in pixels
    if text == "9+":
        placed = [("9", 12, 16, 18, 32), ("+", 36, 25, 14, 14)]
    else:
        placed = [(text, 22, 16, 20, 32)]
    segments = []
    for glyph, left, top, width, height in placed:
        for line in GLYPHS[glyph]:
            points = [(left + x * width, top + y * height) for x, y in line]
            segments += list(zip(points, points[1:]))
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            disc = white = 0
            for sy in range(n):
                for sx in range(n):
                    x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
                    if (x - 32) ** 2 + (y - 32) ** 2 > 31.5 ** 2:
                        continue
                    disc += 1
                    if any(segment_distance(x, y, a[0], a[1], b[0], b[1]) <= stroke for a, b in segments
                           if min(a[0], b[0]) - stroke <= x <= max(a[0], b[0]) + stroke
                           and min(a[1], b[1]) - stroke <= y <= max(a[1], b[1]) + stroke):
                        white += 1
            a = disc / (n * n)
            w = white / disc if disc else 0
            rgb = [round(RED[i] * (1 - w) + 255 * w) for i in range(3)]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    return encode(size, rows)

for name in ["1", "2", "3", "4", "5", "6", "7", "8", "9", "9+"]:
    write(os.path.join(ROOT, "icons", "badge-" + name.replace("+", "plus") + ".png"), badge(name))
