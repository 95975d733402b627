#!/usr/bin/env python3
"""Writes qzf_builtin_tables.inc: the QZF decoding table text built into QZFc.

The text has the same form as a "__QZF_tables.ini" file. Run from this folder:
    python3 make_builtin_tables.py > ../qzf_builtin_tables.inc
"""

EXTRA_STEPS = (37, 54, 72, 89, 106)


def grey_value(c):
    if c == 0:
        return 1
    if c <= 19:
        return 2 * c - 2
    return 39 + 2 * (c - 20) + sum(1 for s in EXTRA_STEPS if s <= c)


LEVELS = [1, 0, 8, 20, 47, 74, 101, 128, 155, 182, 209, 236, 255]
VEC800 = [0x3333, 0x00FF, 0xCCCC, 0xFF00, 0xCC00, 0x3300, 0x0033, 0x00CC, 0x33FF, 0xCCFF,
          0xFFCC, 0xFF33, 0x8888, 0x1111, 0x0F00, 0x00F0, 0x7777, 0xEEEE, 0xF0FF, 0xFF0F,
          0x3F33, 0xCFCC, 0x88F8, 0x11F1, 0xE0EE, 0x7077, 0x7707, 0xEE0E, 0x1F11, 0x8F88,
          0x33CC, 0xCC33]
VEC600 = [0o444, 0o700, 0o111, 0o007, 0o333, 0o077, 0o666, 0o770, 0o330, 0o033, 0o066,
          0o660, 0o447, 0o744, 0o711, 0o117]


# The 1200 dpi code book. A quadrant code stands for one 3x3 fragment (nine
# bits, top row in bits 8-6, most significant bit leftmost); the decoder draws
# the first nine-bit value listed with the code, and the section lists every
# value in order, so each code's drawn fragment is the smallest value given it.
#
# The fixed points: 0 gives 0, 1 to 3 give 1, 4 gives 3, 511 gives 56.
# Our choice for the rest:
# - The 64 representatives are the fragments a dot growing from one corner of
#   the quadrant covers (the staircases anchored at a corner, 66 of them) less
#   the eight two-pixel dominoes at the corners (3 must give 1, so none of them
#   is kept), plus six centred fragments: the middle pixel, the middle row, the
#   middle column, the cross, the ring and the four corners.
# - Empty, 1, 4 and full keep the codes 0, 1, 3 and 56; the other
#   representatives take the codes 2, 4..55, 57..63 in ascending value order.
# - Every other fragment takes the code of the nearest representative that has
#   a smaller value (so that the representative stays the first value listed),
#   never the empty one when it has ink: nearest by 9 times the pixels that
#   differ plus the difference of both fragments blurred over 3x3 (edges
#   repeated); between equals the larger value.


def fragment_bits(v):
    return [(v >> (8 - i)) & 1 for i in range(9)]


def fragment(rows):
    v = 0
    for row in rows:
        for ch in row:
            v = (v << 1) | (ch == "#")
    return v


def mirror_h(v):
    b = fragment_bits(v)
    return sum(b[r * 3 + 2 - c] << (8 - r * 3 - c) for r in range(3) for c in range(3))


def mirror_v(v):
    b = fragment_bits(v)
    return sum(b[(2 - r) * 3 + c] << (8 - r * 3 - c) for r in range(3) for c in range(3))


def staircases():
    found = set()
    for a in range(4):
        for b in range(a + 1):
            for c in range(b + 1):
                v = fragment(["#" * n + "." * (3 - n) for n in (a, b, c)])
                found |= {v, mirror_h(v), mirror_v(v), mirror_h(mirror_v(v))}
    return found


CORNER_DOMINOES = {3, 6, 9, 36, 72, 192, 288, 384}
CENTRED = [fragment(["...", ".#.", "..."]), fragment(["...", "###", "..."]), fragment([".#.", ".#.", ".#."]),
           fragment([".#.", "###", ".#."]), fragment(["###", "#.#", "###"]), fragment(["#.#", "...", "#.#"])]
FIXED_CODES = {0: 0, 1: 1, 4: 3, 511: 56}


def blurred(v):
    b = fragment_bits(v)
    return [sum(b[min(2, max(0, r + dr)) * 3 + min(2, max(0, c + dc))] for dr in (-1, 0, 1) for dc in (-1, 0, 1))
            for r in range(3) for c in range(3)]


def distance(a, b):
    return 9 * bin(a ^ b).count("1") + sum(abs(x - y) for x, y in zip(blurred(a), blurred(b)))


def codebook1200():
    reps = sorted((staircases() - CORNER_DOMINOES) | set(CENTRED))
    assert len(reps) == 64
    free = [c for c in range(64) if c not in FIXED_CODES.values()]
    code = dict(zip([r for r in reps if r not in FIXED_CODES], free))
    code.update(FIXED_CODES)
    six = []
    for v in range(512):
        if v in code:
            six.append(code[v])
            continue
        nearest = min((r for r in reps if r < v and (r or not v)), key=lambda r: (distance(v, r), -r))
        six.append(code[nearest])
    return six


def main():
    out = []
    w = out.append
    w("# QZF decoding tables (built-in copy).")
    w("# A file __QZF_tables.ini in the working folder with the same sections replaces it.")
    w("")
    w("[CT_TO_128_GREY_LEVEL]")
    w("# code  contone values coded by it (the largest is decoded)")
    w("0 1")
    w("1 TR")
    prev = 1
    for c in range(2, 126):
        v = grey_value(c)
        w("%d %s" % (c, " ".join(str(x) for x in range(prev + 1, v + 1))))
        prev = v
    w("126 S600")
    w("127 S400")
    w("")
    w("[CT_EDGE_CODE_LEVELS]")
    w("# row  First Last Trans")
    w("0 0 1 0")
    w("1 TR")
    for k in range(2, 13):
        first = 2 if k == 2 else (LEVELS[k - 1] + LEVELS[k]) // 2 + 1
        last = 255 if k == 12 else (LEVELS[k] + LEVELS[k + 1]) // 2
        w("%d %d %d %d" % (k, first, last, LEVELS[k]))
    w("")
    w("[CT_EDGE_CODE_TABLE]")
    w("# pair  LowIndex HighIndex")
    n = 0
    for i in range(13):
        for j in range(i + 1, 13):
            w("%d %d %d" % (n, i, j))
            n += 1
    w("")
    w("[800_DPI_COMMON_EDGE]")
    for i, v in enumerate(VEC800):
        w("%d 0x%04X" % (i, v))
    w("")
    w("[400_DPI_BWTCT_EDGE_CODE_TABLE]")
    w("# pair  L1 L2")
    w("0 0 1")
    for k in range(1, 13):
        w("%d 12 %d" % (k, k - 1))
    w("")
    w("[600_DPI_COMMON_EDGE]")
    for i, v in enumerate(VEC600):
        w("%d 0%03o" % (i, v))
    w("")
    w("[BWT_1200DPI_9_TO_6]")
    w("# NineBit SixBit. Each code draws the first (smallest) value listed with it:")
    w("# the corner-grown and centred fragments chosen as representatives; every")
    w("# other fragment gives the code of its nearest smaller representative.")
    for v, code in enumerate(codebook1200()):
        w("%d %d" % (v, code))
    text = "\n".join(out) + "\n"
    print("// Generated by tools/make_builtin_tables.py: the built-in QZF table text.")
    print("// %d characters." % len(text))
    print('static const char kBuiltinTableText[] = R"QZFTABLES(' + text + ')QZFTABLES";')


main()
