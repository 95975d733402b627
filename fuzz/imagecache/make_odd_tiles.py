#!/usr/bin/env python3
"""Writes a tiled TIFF whose tiles are not a multiple of 16 lines tall.

libtiff's tools refuse to write such tiles ("Nonstandard tile length"), and
the image cache target needs them: block rows of 13 or 7 lines end off the
borders of every coarse level's lines. Usage:

  make_odd_tiles.py OUT DEPTH WIDTH HEIGHT TILE_WIDTH TILE_HEIGHT

DEPTH 1: uncompressed, a black wedge and bars on white (WhiteIsZero), so
that a changed byte still makes a plate the reader takes. DEPTH 8: PackBits,
grey that changes every line and every tile column (BlackIsZero). 300 dpi.
"""
import struct
import sys


def packbits(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        start = i
        while i < len(data) and i - start < 128 and (i + 1 >= len(data) or data[i + 1] != data[i]):
            i += 1
        out += bytes([i - start - 1]) + data[start:i]
    return bytes(out)


def pixel(depth, x, y, width, height):
    if depth == 8:
        return 40 + (y * 3 + (x // 64) * 37) % 180
    wedge = x * height < y * width * 0.8
    bar = (x // 40) % 5 == 0 and (y // 3) % 4 != 0
    return 1 if wedge or bar else 0


def tile_bytes(depth, tx, ty, tw, th, width, height):
    data = bytearray()
    for y in range(ty, ty + th):
        if depth == 8:
            data += bytes(pixel(8, x, y, width, height) if x < width and y < height else 0
                          for x in range(tx, tx + tw))
        else:
            line = bytearray((tw + 7) // 8)
            for x in range(tx, tx + tw):
                if x < width and y < height and pixel(1, x, y, width, height):
                    line[(x - tx) // 8] |= 0x80 >> ((x - tx) % 8)
            data += line
    return packbits(bytes(data)) if depth == 8 else bytes(data)


def main():
    out, depth, width, height, tw, th = sys.argv[1], *map(int, sys.argv[2:7])
    tiles = [tile_bytes(depth, tx, ty, tw, th, width, height)
             for ty in range(0, height, th) for tx in range(0, width, tw)]
    n = len(tiles)
    header = 8
    data_at = header
    offsets = []
    for t in tiles:
        offsets.append(data_at)
        data_at += len(t)
    extra = data_at + (data_at & 1)
    offsets_at, counts_at = extra, extra + 4 * n
    resolution_at = counts_at + 4 * n
    ifd_at = resolution_at + 8
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, depth),
        (259, 3, 1, 32773 if depth == 8 else 1), (262, 3, 1, 1 if depth == 8 else 0),
        (277, 3, 1, 1), (282, 5, 1, resolution_at), (283, 5, 1, resolution_at),
        (296, 3, 1, 2), (322, 4, 1, tw), (323, 4, 1, th),
        (324, 4, n, offsets[0] if n == 1 else offsets_at),
        (325, 4, n, len(tiles[0]) if n == 1 else counts_at),
    ]
    blob = bytearray(b"II*\x00" + struct.pack("<I", ifd_at))
    for t in tiles:
        blob += t
    blob += b"\x00" * (extra - len(blob))
    blob += struct.pack(f"<{n}I", *offsets) + struct.pack(f"<{n}I", *map(len, tiles))
    blob += struct.pack("<II", 300, 1)
    blob += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            blob += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            blob += struct.pack("<HHII", tag, kind, count, value)
    blob += struct.pack("<I", 0)
    with open(out, "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main()
