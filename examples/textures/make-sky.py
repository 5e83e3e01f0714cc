#!/usr/bin/env python3
"""Writes sky.png, a small latitude-longitude environment for the examples.

u is longitude (0.5 looks along -z, 0.75 along +x), v is latitude (0 the
bottom pole, 1 the top): a blue sky fading to white at the horizon, a sun, a
chequered ground, and coloured posts at the four compass points so that the
orientation of a render can be read off. Uses only the standard library.
"""
import math
import struct
import sys
import zlib

W, H = 256, 128


def pixel(u, v):
    lon = (u - 0.5) * 2 * math.pi          # 0 ahead (-z), +pi/2 toward +x
    lat = (v - 0.5) * math.pi              # +pi/2 straight up
    d = (math.sin(lon) * math.cos(lat), math.sin(lat), -math.cos(lat) * math.cos(lon))
    # Posts: red ahead, green to +x, blue behind, yellow to -x.
    posts = [(0.0, (230, 40, 40)), (0.5 * math.pi, (40, 200, 60)),
             (math.pi, (40, 80, 230)), (-0.5 * math.pi, (240, 210, 40))]
    for angle, colour in posts:
        delta = math.atan2(math.sin(lon - angle), math.cos(lon - angle))
        if abs(delta) < 0.06 and -0.35 < lat < 0.25:
            return colour
    if lat < 0:
        # Chequered ground, darker toward the nadir.
        t = 1.0 / max(math.tan(-lat), 1e-3)
        gx, gz = d[0] * t, d[2] * t
        check = (math.floor(gx) + math.floor(gz)) % 2
        shade = 0.55 + 0.45 * (1 - min(1.0, -lat / (0.5 * math.pi)))
        base = (150, 120, 90) if check else (90, 70, 55)
        return tuple(int(c * shade) for c in base)
    sun = (math.cos(0.6) * math.sin(0.8), math.sin(0.6), -math.cos(0.6) * math.cos(0.8))
    glow = max(0.0, sum(a * b for a, b in zip(d, sun)))
    h = min(1.0, lat / (0.5 * math.pi))
    sky = [255 * (1 - h) + 60 * h, 255 * (1 - h) + 120 * h, 255 * (1 - h) + 220 * h]
    if glow > 0.995:
        return (255, 250, 220)
    boost = glow ** 40 * 120
    return tuple(int(min(255, c + boost)) for c in sky)


def write_png(path):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        v = 1 - (y + 0.5) / H               # the top row is the top of the sky
        for x in range(W):
            rows.extend(pixel((x + 0.5) / W, v))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "sky.png")
