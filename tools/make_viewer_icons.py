#!/usr/bin/env python3
"""Makes the playback button pictures of the record viewer's controls.

Writes into resources/images, as 24 x 24 PNG files with transparency:
rw_icon.png (rewind), bw_icon.png (play backwards), step_back_icon.png (one
frame backward), stop_icon.png, step_fw_icon.png (one frame forward),
play_icon.png and ff_icon.png (fast forward). Each is drawn from triangles
and bars, so the tool needs nothing but Python itself.

Run from anywhere: python3 tools/make_viewer_icons.py
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 24
INK = (32, 48, 64, 255)      # the shapes
EDGE = (200, 210, 220, 255)  # a light rim so the shapes read on dark buttons too
CLEAR = (0, 0, 0, 0)


def blank():
    return [[CLEAR] * SIZE for _ in range(SIZE)]


def inside_triangle(px, py, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((px, py), a, b), side((px, py), b, c), side((px, py), c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def triangle(img, x0, x1, pointing_right):
    # A triangle between columns x0 and x1 over the middle rows, its tip
    # at x1 (pointing right) or at x0 (pointing left).
    top, bottom, middle = 5.0, 18.0, 11.5
    if pointing_right:
        a, b, c = (x0, top), (x0, bottom), (x1, middle)
    else:
        a, b, c = (x1, top), (x1, bottom), (x0, middle)
    for y in range(SIZE):
        for x in range(SIZE):
            if inside_triangle(x + 0.5, y + 0.5, a, b, c):
                img[y][x] = INK


def bar(img, x0, x1, y0=5, y1=18):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = INK


def rim(img):
    # Every clear pixel next to ink becomes the light rim.
    out = [row[:] for row in img]
    for y in range(SIZE):
        for x in range(SIZE):
            if img[y][x] != CLEAR:
                continue
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    ny, nx = y + dy, x + dx
                    if 0 <= ny < SIZE and 0 <= nx < SIZE and img[ny][nx] == INK:
                        out[y][x] = EDGE
    return out


def icons():
    shapes = {}
    img = blank()
    triangle(img, 2, 11, False)
    triangle(img, 11, 20, False)
    shapes['rw_icon'] = img
    img = blank()
    triangle(img, 6, 17, False)
    shapes['bw_icon'] = img
    img = blank()
    bar(img, 4, 6)
    triangle(img, 8, 18, False)
    shapes['step_back_icon'] = img
    img = blank()
    bar(img, 6, 17, 6, 17)
    shapes['stop_icon'] = img
    img = blank()
    triangle(img, 5, 15, True)
    bar(img, 17, 19)
    shapes['step_fw_icon'] = img
    img = blank()
    triangle(img, 6, 17, True)
    shapes['play_icon'] = img
    img = blank()
    triangle(img, 3, 12, True)
    triangle(img, 12, 21, True)
    shapes['ff_icon'] = img
    return {name: rim(img) for name, img in shapes.items()}


def png(img):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    raw = b''.join(b'\x00' + bytes(v for px in row for v in px) for row in img)
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) +
            chunk(b'IEND', b''))


def main():
    images = Path(__file__).resolve().parent.parent / 'resources' / 'images'
    for name, img in icons().items():
        (images / (name + '.png')).write_bytes(png(img))
    return 0


if __name__ == '__main__':
    sys.exit(main())
