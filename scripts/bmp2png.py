#!/usr/bin/env python3
"""Turns a Windows bitmap (24 or 32 bits a pixel, bottom-up or top-down, as
a screen capture writes it) into a PNG file:  bmp2png.py IN.bmp OUT.png"""

import struct
import sys
import zlib


def read_bmp(data):
    if data[:2] != b"BM":
        sys.exit("not a bitmap file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits not in (24, 32):
        sys.exit(f"{bits} bits a pixel: only 24 and 32 are read")
    step = bits // 8
    row_size = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        source = y if height < 0 else abs(height) - 1 - y
        start = offset + source * row_size
        row = bytearray()
        for x in range(width):
            b, g, r = data[start + x * step:start + x * step + 3]
            row += bytes((r, g, b))
        rows.append(bytes(row))
    return width, abs(height), rows


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        width, height, rows = read_bmp(f.read())
    with open(target, "wb") as f:
        f.write(png(width, height, rows))


if __name__ == "__main__":
    main()
