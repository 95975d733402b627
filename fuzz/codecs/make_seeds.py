#!/usr/bin/env python3
"""Makes the seed inputs of the codec and line-source fuzz targets.

The coded data come from the TIFF seeds of fuzz/tiff/corpus (files written by
libtiff's tools and netpbm): the first strip of each, with the parameter
bytes each target reads from the front of its input (see the targets'
sources). Raw bitmaps for the CCITT round trip come from netpbm's pbmmake /
pgmramp + pamditherbw. Run from the repository root:

    python3 fuzz/codecs/make_seeds.py

It rewrites fuzz/codecs/corpus_<target>/ and fuzz/imagefiles_core/corpus/.
"""
import os
import shutil
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TIFFS = os.path.join(ROOT, "fuzz", "tiff", "corpus")

# TIFF compression -> index in the line-source target's table {1, 2, 3, 4, 5, 32773, 7}.
LINE_SOURCE_INDEX = {1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 32773: 5, 7: 6}


def tiff_first_strip(path):
    """The first strip and the tags that describe it, or None for tiled files."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    tags = {}
    for i in range(count):
        entry = data[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = sizes.get(kind, 1) * n
        raw = entry[8:12] if size <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:size]
        if kind == 3:
            values = struct.unpack(order + "%dH" % n, raw[:2 * n])
        elif kind == 4:
            values = struct.unpack(order + "%dI" % n, raw[:4 * n])
        else:
            values = ()
        tags[tag] = values
    if 273 not in tags:
        return None
    width, height = tags[256][0], tags[257][0]
    rows = tags.get(278, (height,))[0]
    strip = data[tags[273][0]:tags[273][0] + tags[279][0]]
    return {
        "width": width,
        "lines": min(rows, height),
        "bits": tags.get(258, (1,))[0],
        "compression": tags.get(259, (1,))[0],
        "t4": tags.get(292, (0,))[0],
        "predictor": tags.get(317, (1,))[0],
        "fill_order": tags.get(266, (1,))[0],
        "strip": strip,
    }


def write(folder, name, payload):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(payload)


def pbm_rows(command):
    """The packed rows of a raw PBM made by a netpbm pipeline, with its width."""
    out = subprocess.run(command, shell=True, check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 3:  # magic, width, height
        while out[at:at + 1].isspace():
            at += 1
        end = at
        while not out[end:end + 1].isspace():
            end += 1
        fields.append(out[at:end])
        at = end
    return int(fields[1]), out[at + 1:]


def main():
    codecs = os.path.join(ROOT, "fuzz", "codecs")
    core = os.path.join(ROOT, "fuzz", "imagefiles_core", "corpus")
    targets = ["ccitt_decode", "ccitt_roundtrip", "lzw_decode", "packbits", "file_routines"]
    for target in targets:
        shutil.rmtree(os.path.join(codecs, "corpus_" + target), ignore_errors=True)
    shutil.rmtree(core, ignore_errors=True)

    for name in sorted(os.listdir(TIFFS)):
        info = tiff_first_strip(os.path.join(TIFFS, name))
        if info is None:
            continue
        base = os.path.splitext(name)[0]
        width, lines, strip = info["width"], info["lines"], info["strip"]
        line_bytes = (width * info["bits"] + 7) // 8
        compression = info["compression"]
        # CCITT decoders: kind 0 T.6, 1 T.4 one-dimensional, 2 T.4 two-dimensional;
        # flags bit 1 byte-aligned, 8 two-dimensional.
        if compression in (3, 4):
            two_d = compression == 3 and info["t4"] & 1
            kind = 0 if compression == 4 else (2 if two_d else 1)
            flags = (1 if info["t4"] & 4 else 0) | (8 if two_d else 0)
            header = struct.pack(">BHBB", kind, width, lines - 1, flags)
            write(os.path.join(codecs, "corpus_ccitt_decode"), base, header + strip)
        if compression == 5:
            mode = 2 if info["predictor"] == 2 else 0
            header = struct.pack(">BHB", mode, line_bytes, lines - 1)
            write(os.path.join(codecs, "corpus_lzw_decode"), base, header + strip)
            # The same bytes through the EPS form, fed in pieces of 16 bytes.
            write(os.path.join(codecs, "corpus_lzw_decode"), base + "_eps",
                  struct.pack(">BHB", 31, line_bytes, lines - 1) + strip)
        if compression == 32773:
            write(os.path.join(codecs, "corpus_packbits"), base,
                  struct.pack(">H", line_bytes) + strip)
        if compression in LINE_SOURCE_INDEX:
            header = struct.pack(">BHHHBB", LINE_SOURCE_INDEX[compression], line_bytes + 1,
                                 width + 1, lines, info["t4"] & 7,
                                 1 if info["predictor"] == 2 else 0)
            write(core, base, header + strip)

    # The CCITT round trip: raw one-bit lines (type 0 T.6, 1 T.4 1D, 2 T.4 2D,
    # 3 T.4 with EOLs and fill).
    pictures = {
        "ramp": "pgmramp -lr 96 24 | pamditherbw -cluster4 | pamtopnm",
        "checker": "pbmmake -gray 61 20",
        "white": "pbmmake -white 40 8",
    }
    for name, command in pictures.items():
        width, rows = pbm_rows(command)
        for kind in range(4):
            write(os.path.join(codecs, "corpus_ccitt_roundtrip"), "%s_%d" % (name, kind),
                  struct.pack(">BHB", kind, width, 1) + rows)

    # Sniffing and keyword searches: the heads of one file of every format.
    opener = os.path.join(ROOT, "fuzz", "opener", "corpus")
    for name in sorted(os.listdir(opener)):
        write(os.path.join(codecs, "corpus_file_routines"), name,
              open(os.path.join(opener, name), "rb").read()[:2048])
    return 0


if __name__ == "__main__":
    sys.exit(main())
