#!/usr/bin/env python3
"""Draws the Kelvora brand images in ui/public/ with the standard library alone.

The mark is a rounded tile in the brand's blue-to-teal gradient carrying a white "K" built
from three strokes, the upper arm ending in a teal signal dot. Shapes are drawn as signed
distance fields, so edges are smooth at every size. Run from anywhere:

    python3 ui/scripts/make-artwork.py

and commit the PNGs it writes; the build copies them as they are.
"""

import math
import struct
import zlib
from pathlib import Path

PUBLIC = Path(__file__).resolve().parent.parent / "public"

BLUE = (7, 86, 175)
TEAL = (11, 174, 180)
MINT = (52, 215, 191)
WHITE = (255, 255, 255)


def png_bytes(width, height, rows):
    """Encodes 8-bit RGBA rows (bytes of width*4 each) as a PNG file."""
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def rounded_box(px, py, half, radius):
    """Signed distance to a square of half-size `half` with corner radius, centred at 0."""
    qx = abs(px) - half + radius
    qy = abs(py) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(px, py, ax, ay, bx, by, radius):
    """Signed distance to a stroke from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - radius


def coverage(distance, pixel):
    """Share of a pixel covered by the inside of a shape, from its signed distance."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def over(top, alpha, bottom):
    return tuple(t * alpha + b * (1.0 - alpha) for t, b in zip(top, bottom))


def mark_pixel(u, v, pixel):
    """Colour and opacity of the mark at unit coordinates (u, v) in [0, 1]^2."""
    x, y = u - 0.5, v - 0.5
    tile = coverage(rounded_box(x, y, 0.5, 0.22), pixel)
    if tile <= 0.0:
        return (0, 0, 0, 0)
    g = max(0.0, min(1.0, (u + v) / 2.0))
    colour = tuple(b + (t - b) * g for b, t in zip(BLUE, TEAL))

    stroke = 0.058
    k = max(
        coverage(capsule(u, v, 0.35, 0.27, 0.35, 0.73, stroke), pixel),
        coverage(capsule(u, v, 0.35, 0.60, 0.57, 0.36, stroke), pixel),
        coverage(capsule(u, v, 0.46, 0.48, 0.67, 0.73, stroke), pixel),
    )
    colour = over(WHITE, k, colour)
    dot = coverage(math.hypot(u - 0.69, v - 0.25) - 0.065, pixel)
    colour = over(MINT, dot, colour)
    return (*[round(c) for c in colour], round(255 * tile))


def draw(width, height, mark_left, mark_top, mark_size):
    """An RGBA canvas, transparent except for the mark in the given square."""
    pixel = 1.0 / mark_size
    clear = bytes(4)
    rows = []
    for py in range(height):
        row = bytearray(clear * width)
        v = (py + 0.5 - mark_top) / mark_size
        if 0.0 <= v <= 1.0:
            for px in range(mark_left, mark_left + mark_size):
                u = (px + 0.5 - mark_left) / mark_size
                row[px * 4 : px * 4 + 4] = bytes(mark_pixel(u, v, pixel))
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


def main():
    PUBLIC.mkdir(parents=True, exist_ok=True)
    # The official logo is shown cropped to a square from its centre, so the mark sits there.
    images = {
        "kelvora-official-logo.png": (1536, 1024, 388, 132, 760),
        "kelvora-icon-source.png": (1024, 1024, 64, 64, 896),
        "kelvora-mark.png": (512, 512, 0, 0, 512),
    }
    for name, (width, height, left, top, size) in images.items():
        (PUBLIC / name).write_bytes(draw(width, height, left, top, size))
        print(f"wrote {name} ({width}x{height})")


if __name__ == "__main__":
    main()
