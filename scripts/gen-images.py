#!/usr/bin/env python3
"""Draws the pictures of setup's resources and writes them with the resource
script that names them:

    gen-images.py OUT_DIR

    side.low.bmp, side.bmp              the pages' side picture (bitmaps 24002,
                                        24003: 16 colours and true colour)
    side-shell.low.bmp, side-shell.bmp  the same for an installation with the
                                        shell extension (24005, 24006)
    tree-checks.bmp                     the tree's check icons (24004)
    icon.<id>.ico                       the program icon (1), the install types
                                        (135 custom, 136 minimal, 137 typical),
                                        the maintenance entries (138 uninstall,
                                        139 change, 140 repair) and update (145)
    images.rc                           the resource statements

Everything is drawn here from simple shapes, so the build needs no artwork."""

import math
import os
import struct
import sys

SIDE_SIZE = (168, 302)


def bmp24(width, height, pixel):
    """A bottom-up 24-bit bitmap file; pixel(x, y) gives (r, g, b)."""
    row_size = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0, 14 + len(header)) + header + data


# The 16 colours of the standard palette, for displays of 256 colours or fewer.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
       (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def nearest(colour):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(VGA[i], colour)))


def bmp4(width, height, pixel):
    """A bottom-up 4-bit bitmap of the standard palette."""
    row_size = ((width + 1) // 2 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        indices = [nearest(pixel(x, y)) for x in range(width)]
        if len(indices) % 2:
            indices.append(0)
        row = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, len(indices), 2))
        rows.append(row + b"\0" * (row_size - len(row)))
    data = b"".join(rows)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 16)
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


def in_shield(x, y, cx, top, width, height):
    """Whether (x, y) lies in a shield: a rectangle that runs into a point."""
    dx = abs(x - cx)
    if y < top or y > top + height:
        return False
    straight = top + height * 0.45
    if y <= straight:
        return dx <= width / 2
    return dx <= (width / 2) * (1 - (y - straight) / (top + height - straight))


def side_picture(tint):
    width, height = SIDE_SIZE

    def pixel(x, y):
        t = y / height
        base = [int(20 + 40 * t), int(40 + 90 * t), int(110 + 120 * t)]
        if tint == "green":
            base = [base[0], int(base[1] * 1.25), int(base[2] * 0.7)]
        # Soft diagonal bands.
        band = 0.5 + 0.5 * math.sin((x + y) / 18.0)
        colour = [min(255, int(c + 18 * band)) for c in base]
        cx, top, w, h = width / 2, 60, 80, 100
        if in_shield(x, y, cx, top, w + 8, h + 10):
            colour = [255, 255, 255]
        if in_shield(x, y, cx, top + 5, w, h):
            colour = [200, 40, 40] if tint != "green" else [40, 150, 60]
            # A white "v" on the shield.
            vx = abs(x - cx)
            vy = y - (top + 25)
            if 0 <= vy <= 45 and abs(vx - (22 - vy * 0.45)) < 5:
                colour = [255, 255, 255]
        return tuple(colour)

    return pixel


def tree_checks():
    """Five 16 x 16 images: none, unchecked, checked, grey unchecked, grey checked."""
    def pixel(x, y):
        image, px, py = x // 16, x % 16, y
        if image == 0 or not (2 <= px <= 13 and 2 <= py <= 13):
            return (255, 255, 255)
        grey = image >= 3
        border = px in (2, 13) or py in (2, 13)
        if border:
            return (128, 128, 128) if grey else (0, 0, 0)
        checked = image in (2, 4)
        # The tick: down from (4, 7) to (6, 10), then up to (11, 4).
        if checked:
            on_first = 4 <= px <= 6 and abs(py - (px + 3)) <= 1
            on_second = 6 <= px <= 11 and abs(py - (16 - px)) <= 1
            if on_first or on_second:
                return (128, 128, 128) if grey else (0, 0, 0)
        return (224, 224, 224) if grey else (255, 255, 255)
    return bmp24(80, 16, pixel)


def icon_shape(ident, size):
    """The icon of a resource id as a function (x, y) -> (r, g, b, a) at one size."""
    s = size / 32.0

    def box(x, y, x0, y0, x1, y1):
        return x0 * s <= x < x1 * s and y0 * s <= y < y1 * s

    def shape(x, y):
        if ident == 1:
            if in_shield(x, y, size / 2, 2 * s, 26 * s, 28 * s):
                inner = in_shield(x, y, size / 2, 4 * s, 22 * s, 24 * s)
                return (200, 40, 40, 255) if inner else (255, 255, 255, 255)
            return None
        if ident in (135, 136, 137):
            boxes = {136: [(10, 10, 22, 22)],
                     137: [(3, 12, 11, 20), (12, 12, 20, 20), (21, 12, 29, 20)],
                     135: [(3, 3, 14, 14), (18, 3, 29, 14), (3, 18, 14, 29), (18, 18, 29, 29)]}[ident]
            for x0, y0, x1, y1 in boxes:
                if box(x, y, x0, y0, x1, y1):
                    edge = not box(x, y, x0 + 1, y0 + 1, x1 - 1, y1 - 1)
                    return (20, 40, 120, 255) if edge else (90, 140, 230, 255)
            return None
        if ident == 138:
            if abs(x - y) <= 2.5 * s or abs(x + y - size) <= 2.5 * s:
                if 4 * s <= x <= 28 * s:
                    return (200, 30, 30, 255)
            return None
        if ident == 139:
            if box(x, y, 6, 14, 26, 18) or box(x, y, 14, 6, 18, 26):
                return (30, 120, 200, 255)
            if box(x, y, 4, 4, 28, 28) and not box(x, y, 5, 5, 27, 27):
                return (30, 60, 120, 255)
            return None
        if ident == 140:
            if abs(x - y) <= 2.5 * s and 6 * s <= x <= 26 * s:
                return (110, 110, 120, 255)
            if (x - 8 * s) ** 2 + (y - 8 * s) ** 2 <= (6 * s) ** 2:
                return (150, 150, 160, 255)
            return None
        if ident == 145:
            if box(x, y, 12, 4, 20, 17):
                return (30, 150, 50, 255)
            if 17 * s <= y <= 28 * s and abs(x - size / 2) <= (28 * s - y) * 1.1:
                return (30, 150, 50, 255)
            return None
        return None

    return shape


def ico(ident):
    """An icon file with 32 x 32 and 16 x 16 images in 32-bit colour."""
    images = []
    for size in (32, 16):
        shape = icon_shape(ident, size)
        xor = bytearray()
        and_rows = []
        mask_row = ((size + 31) // 32) * 4
        for y in range(size - 1, -1, -1):
            row_mask = bytearray(mask_row)
            for x in range(size):
                colour = shape(x + 0.5, y + 0.5)
                if colour is None:
                    xor += b"\0\0\0\0"
                    row_mask[x // 8] |= 0x80 >> (x % 8)
                else:
                    r, g, b, a = colour
                    xor += bytes((b, g, r, a))
            and_rows.append(bytes(row_mask))
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_rows) * mask_row,
                             0, 0, 0, 0)
        images.append((size, header + bytes(xor) + b"".join(and_rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(blob), offset + len(blobs))
        blobs += blob
    return directory + entries + blobs


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    width, height = SIDE_SIZE
    files = {
        "side.low.bmp": bmp4(width, height, side_picture("blue")),
        "side.bmp": bmp24(width, height, side_picture("blue")),
        "side-shell.low.bmp": bmp4(width, height, side_picture("green")),
        "side-shell.bmp": bmp24(width, height, side_picture("green")),
        "tree-checks.bmp": tree_checks(),
    }
    icons = [1, 135, 136, 137, 138, 139, 140, 145]
    for ident in icons:
        files[f"icon.{ident}.ico"] = ico(ident)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    rc = ["// Generated by scripts/gen-images.py; the pictures are language-neutral."]
    rc += [f'{ident} ICON "icon.{ident}.ico"' for ident in icons]
    rc += ['24002 BITMAP "side.low.bmp"', '24003 BITMAP "side.bmp"', '24004 BITMAP "tree-checks.bmp"',
           '24005 BITMAP "side-shell.low.bmp"', '24006 BITMAP "side-shell.bmp"', ""]
    with open(os.path.join(out, "images.rc"), "w") as f:
        f.write("\n".join(rc))


if __name__ == "__main__":
    main()
