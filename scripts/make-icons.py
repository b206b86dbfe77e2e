#!/usr/bin/env python3
"""Draws the program's mark (a white Q-ring on an indigo rounded square) at every size the
program and its installer use, with 4x4 supersampling. Run it again after changing the drawing:
  python3 scripts/make-icons.py"""
import math, os, struct, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INDIGO = (79, 70, 229)

def coverage(x, y):
    """0..1 cover of the white mark at (x, y) in a 1x1 square; None outside the rounded square."""
    r = 0.22
    dx, dy = max(abs(x - 0.5) - (0.5 - r), 0), max(abs(y - 0.5) - (0.5 - r), 0)
    if dx * dx + dy * dy > r * r:
        return None
    d = math.hypot(x - 0.47, y - 0.47)
    ring = 0.20 <= d <= 0.30
    # The Q's tail: a short stroke down and to the right.
    tx, ty = x - 0.62, y - 0.62
    along, across = (tx + ty) / math.sqrt(2), abs(tx - ty) / math.sqrt(2)
    tail = -0.02 <= along <= 0.17 and across <= 0.05
    return 1.0 if ring or tail else 0.0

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
            rgb = [round(INDIGO[i] * (1 - w) + 255 * w) for i in range(3)]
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
