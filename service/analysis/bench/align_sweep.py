#!/usr/bin/env python3
"""By-hand sweep of GetImageInfo's alignment ("opmask" 3): right, wrong and
none over plates made by outside tools, with windows at, finer and coarser
than the plates, with and without a repeat box, in the mirror modes.

Usage:
  align_sweep.py FOLDER make                 make the plates (netpbm, ImageMagick)
  align_sweep.py FOLDER run BENCH [BENCH..]  ask every request through each
                                             build's service_align_bench and
                                             print the counts side by side
Options after the command: --only TEXT (only the requests whose keys hold
TEXT, e.g. sr- or rd133), --list (every request with each build's answer).
The plates take about fifteen minutes to make (the round-dot screens are drawn
here, one picture at a time), a build about three minutes to ask (the mirror
modes at once).

A request is right when it is found within a window pixel of the truth (any
whole repeat of a step and repeat), and for windows finer than the plates
within a plate pixel; wrong when found farther; none when not found. Pairs
without a common offset (unrelated plates that share a screen) are right
only as none. Plates are 1600 x 1600 pixels at 2540 dpi (16 mm), the noise
plates of the README 2400 x 2400 at 600 dpi.
"""
import concurrent.futures
import math
import os
import subprocess
import sys

DPI = 2540
SIDE = 1600
PX = 25.4 / DPI  # millimetres of a plate pixel


def sh(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def read_pgm(path):
    with open(path, 'rb') as f:
        data = f.read()
    # P5 header: magic, width, height, maxval, one whitespace.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            while data[at:at + 1] != b'\n':
                at += 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height]


def write_pbm(path, width, height, black):
    """black(x, y) -> bool for each pixel, as a raw PBM."""
    rows = []
    for y in range(height):
        row = bytearray((width + 7) // 8)
        for x in range(width):
            if black(x, y):
                row[x >> 3] |= 0x80 >> (x & 7)
        rows.append(bytes(row))
    with open(path, 'wb') as f:
        f.write(b'P4\n%d %d\n' % (width, height))
        f.write(b''.join(rows))


def round_dot(contone, width, height, lpi, degrees, out):
    """Round-dot screen of lpi lines per inch at degrees over the sheet."""
    period = DPI / lpi
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    table = [math.cos(2 * math.pi * k / 256) for k in range(256)]

    def black(x, y):
        u = int((c * x + s * y) / period * 256) & 255
        v = int((-s * x + c * y) / period * 256) & 255
        spot = (table[u] + table[v]) / 2  # 1 at the cell's centre
        ink = 1.0 - contone[y * width + x] / 255.0
        return (spot + 1.0) / 2.0 > 1.0 - ink
    write_pbm(out, width, height, black)


def tiff_g4(pbm, tif, dpi=DPI):
    sh(f"pnmtotiff -g4 -xresolution {dpi} -yresolution {dpi} -resolutionunit inch '{pbm}' > '{tif}'")


IM_TIFF = f" -units PixelsPerInch -density {DPI} "

# Screens: how a contone PGM becomes a plate.
SCREENS = {
    'rd133x45': ('dot', 133, 45),
    'rd200x0': ('dot', 200, 0),
    'rd100x45': ('dot', 100, 45),
    'rd85x15': ('dot', 85, 15),
    'rd150x75': ('dot', 150, 75),
    'rd120x30': ('dot', 120, 30),
    'rd65x45': ('dot', 65, 45),
    'rd175x60': ('dot', 175, 60),
    'h4x4a': ('im', '-ordered-dither h4x4a -type bilevel -compress group4'),
    'h6x6a': ('im', '-ordered-dither h6x6a -type bilevel -compress group4'),
    'h8x8a': ('im', '-ordered-dither h8x8a -type bilevel -compress group4'),
    'o4x4': ('im', '-ordered-dither o4x4 -type bilevel -compress group4'),
    'fs': ('im', '-dither FloydSteinberg -monochrome -compress group4'),
    'contone': ('im', '-depth 8 -compress lzw'),
}

# Content offsets in plate pixels (second against main).
MOVES = [(37, 23), (-131, 88), (262, 14), (-20, 275)]


def signed(v):
    """A number in a file name: p37, m131 (a + in a request would be a space)."""
    return ('p' if v >= 0 else 'm') + str(abs(v))


def contone(folder, name, seed, blur, roll=None, tile=None):
    path = os.path.join(folder, name + '.pgm')
    if tile:
        # A sheet of whole copies, so that a roll keeps the repeat.
        tw, th = tile
        sw, sh_ = tw * (SIDE // tw), th * (SIDE // th)
        make = (f"convert -limit thread 1 -size {tw}x{th} xc:gray50 -seed {seed} +noise Random -colorspace Gray "
                f"-blur 0x{blur} -auto-level -write mpr:t +delete -size {sw}x{sh_} tile:mpr:t")
    else:
        # One thread: with several, ImageMagick's noise repeats every
        # band of rows, and the picture would repeat along y.
        make = (f"convert -limit thread 1 -size {SIDE}x{SIDE} xc:gray50 -seed {seed} +noise Random -colorspace Gray "
                f"-blur 0x{blur} -auto-level")
    if roll:
        make += f" -roll {roll[0]:+d}{roll[1]:+d}"
    sh(f"{make} -depth 8 pgm:'{path}'")
    return path


def screen_plate(folder, kind, pgm, name):
    tif = os.path.join(folder, name + '.tif')
    spec = SCREENS[kind]
    if spec[0] == 'dot':
        width, height, pixels = read_pgm(pgm)
        pbm = os.path.join(folder, name + '.pbm')
        round_dot(pixels, width, height, spec[1], spec[2], pbm)
        tiff_g4(pbm, tif)
        os.remove(pbm)
    else:
        sh(f"convert '{pgm}' {spec[1]}{IM_TIFF}'{tif}'")
    return tif


def make(folder):
    os.makedirs(folder, exist_ok=True)
    # The README's noise plates.
    sh(f"cd '{folder}' && pgmnoise 2400 2400 -randomseed 7 | pnmsmooth -width 5 -height 5 | "
       "pamditherbw -threshold > noise.pbm && "
       "pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch noise.pbm > noise.tif && "
       "pnmpad -white -left 24 -top 12 noise.pbm | pamcut -left 0 -top 0 -width 2400 -height 2400 | "
       "pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch > noise-shifted.tif && "
       "rm noise.pbm")
    base = contone(folder, 'c-main', 21, 5)
    other = contone(folder, 'c-other', 22, 5)
    for kind in SCREENS:
        screen_plate(folder, kind, base, f'{kind}-main')
        screen_plate(folder, kind, other, f'{kind}-other')
        for dx, dy in MOVES:
            # The content moved under a screen that stays on the sheet.
            moved = contone(folder, 'c-moved', 21, 5, roll=(dx, dy))
            screen_plate(folder, kind, moved, f'{kind}-sheet{signed(dx)}{signed(dy)}')
            # The screened plate moved whole.
            main = os.path.join(folder, f'{kind}-main.tif')
            out = os.path.join(folder, f'{kind}-whole{signed(dx)}{signed(dy)}.tif')
            comp = '-depth 8 -compress lzw' if kind == 'contone' else '-type bilevel -compress group4'
            sh(f"convert '{main}' -roll {dx:+d}{dy:+d} {comp}{IM_TIFF}'{out}'")
    # A step and repeat of 191 x 173 pixels (8 x 9 copies) screened over
    # the sheet, moved 250, -200 pixels.
    tile = contone(folder, 'c-tile', 31, 2, tile=(191, 173))
    screen_plate(folder, 'rd133x45', tile, 'sr-main')
    tile_moved = contone(folder, 'c-tile', 31, 2, tile=(191, 173), roll=(250, -200))
    screen_plate(folder, 'rd133x45', tile_moved, 'sr-moved')
    for f in os.listdir(folder):
        if f.endswith('.pgm'):
            os.remove(os.path.join(folder, f))


# Requests: (keys, window pixel mm or None: computed, plate pixel mm).
def area(x1, y1, x2, y2):
    return f"&x1={x1}&y1={y1}&x2={x2}&y2={y2}"


PLATE_AREAS = [
    # (label, keys, window resolution in dots per mm)
    ('at:point', area(8, 8, 8, 8), 100.0),
    ('at:area5.12', area(5.44, 5.44, 10.56, 10.56), 100.0),
    ('coarse:area10', area(3, 3, 13, 13), 51.2),
    ('coarse:area14', area(1, 1, 15, 15), 512 / 14),
    ('coarse:area30', area(-7, -7, 23, 23), 512 / 30),
    ('fine:area3', area(6.5, 6.5, 9.5, 9.5), 512 / 3),
    ('fine:area0.5', area(7.75, 7.75, 8.25, 8.25), 1024.0),
    ('fine:point200', area(8, 8, 8, 8) + '&res=200', 200.0),
    ('fine:point400', area(8, 8, 8, 8) + '&res=400', 400.0),
    ('at:point+box', area(8, 8, 8, 8) + '&seamless=1&mx1=0&my1=0&mx2=16&my2=16', 100.0),
    ('coarse:area10+box', area(3, 3, 13, 13) + '&seamless=1&mx1=0&my1=0&mx2=16&my2=16', 51.2),
    ('fine:area3+box', area(6.5, 6.5, 9.5, 9.5) + '&seamless=1&mx1=0&my1=0&mx2=16&my2=16', 512 / 3),
]

NOISE_RES = 600 / 25.4
NOISE_AREAS = [
    ('at:point', area(50, 50, 50, 50), NOISE_RES),
    ('fine:area20', area(40, 40, 60, 60), 512 / 20),
    ('fine:area10', area(45, 45, 55, 55), 512 / 10),
    ('coarse:area40', area(30, 30, 70, 70), 512 / 40),
    ('coarse:plate', '', 512 / 101.6),
    ('fine:point50', area(50, 50, 50, 50) + '&res=50', 50.0),
    ('fine:area20+box', area(20, 20, 40, 40) +
     '&seamless=1&mx1=10.033&my1=10.2023&mx2=52.3663&my2=52.5357', 512 / 20),
    ('at:point+box', area(30, 30, 30, 30) +
     '&seamless=1&mx1=10.033&my1=10.2023&mx2=52.3663&my2=52.5357', NOISE_RES),
]
NOISE_DOX = [0, 5, 8.9, 9.1, 9.6, 10, 10.5, 11, 11.4, -9.3]

SR_AREAS = [
    ('at:point', area(8, 8, 8, 8), 100.0),
    ('at:point2', area(3, 12, 3, 12), 100.0),
    ('coarse:plate', '', 32.0),
    ('coarse:area10', area(3, 3, 13, 13), 51.2),
    ('coarse:area12', area(2, 2, 14, 14), 512 / 12),
    ('fine:area4', area(6, 6, 10, 10), 128.0),
    ('fine:area4+box', area(6, 6, 10, 10) + '&seamless=1&mx1=0&my1=0&mx2=1.91&my2=1.73', 128.0),
    ('coarse:area7+box', area(4.5, 4.5, 11.5, 11.5) + '&seamless=1&mx1=0&my1=0&mx2=1.91&my2=1.73',
     512 / 7),
    ('coarse:area12+box', area(2, 2, 14, 14) + '&seamless=1&mx1=0&my1=0&mx2=1.91&my2=1.73',
     512 / 12),
    ('coarse:area32+box', area(-8, -8, 24, 24) + '&seamless=1&mx1=0&my1=0&mx2=1.91&my2=1.73', 16.0),
]


MIRROR_AREAS = ('at:point', 'coarse:area10', 'fine:point200', 'coarse:area10+box')
MIRROR_KINDS = ('rd133x45', 'h6x6a', 'fs', 'contone')


def flipped(mode, dx, dy):
    return (-dx if mode & 8 else dx), (-dy if mode & 16 else dy)


def requests():
    """(mode, kind, label, keys, truth or None, window pixel, plate pixel, repeat or None)."""
    out = []
    for mode in (0, 8, 16, 24):
        for dox in NOISE_DOX if mode == 0 else [0, 9.1, 10.5]:
            for label, keys, res in NOISE_AREAS:
                # dox moves the second plate where it is placed, after
                # the mirror mode flipped both.
                flip = flipped(mode, 1.016, 0.508)
                truth = (flip[0] + dox, flip[1])
                out.append((mode, 'noise', label,
                            f"file=noise.tif&diff=noise-shifted.tif&opmask=3{keys}&dox={dox}",
                            truth, 1 / res, 25.4 / 600, None))
        for kind in SCREENS:
            for label, keys, res in PLATE_AREAS:
                if mode and (label not in MIRROR_AREAS or kind not in MIRROR_KINDS):
                    continue
                out.append((mode, kind + '-other', label,
                            f"file={kind}-main.tif&diff={kind}-other.tif&opmask=3{keys}",
                            None, 1 / res, PX, None))
                for dx, dy in MOVES:
                    truth = flipped(mode, dx * PX, dy * PX)
                    for how in ('sheet', 'whole') if mode == 0 else ('whole',):
                        out.append((mode, f'{kind}-{how}', label,
                                    f"file={kind}-main.tif&diff={kind}-{how}{signed(dx)}{signed(dy)}.tif"
                                    f"&opmask=3{keys}", truth, 1 / res, PX, None))
        if mode == 0:
            for label, keys, res in SR_AREAS:
                out.append((mode, 'sr', label, f"file=sr-main.tif&diff=sr-moved.tif&opmask=3{keys}",
                            (250 * PX, -200 * PX), 1 / res, PX, (191 * PX, 173 * PX)))
    return out


def value(reply, tag):
    at = reply.find(tag)
    if at < 0:
        return None
    return float(reply[at + len(tag):].split('<', 1)[0])


def judge(request, reply):
    mode, kind, label, keys, truth, wpx, ppx, repeat = request
    if '<autoalign>' not in reply:
        return 'none'
    dx, dy = value(reply, '<dx>'), value(reply, '<dy>')
    if truth is None:
        return 'wrong'
    tol = max(wpx, ppx) if label.startswith('fine') else wpx
    tol += 1e-6
    ex, ey = dx - truth[0], dy - truth[1]
    if repeat:
        ex -= round(ex / repeat[0]) * repeat[0]
        ey -= round(ey / repeat[1]) * repeat[1]
    return 'right' if abs(ex) <= tol and abs(ey) <= tol else 'wrong'


def ask(folder, bench, reqs):
    """Replies of one build, in request order."""
    replies = [None] * len(reqs)

    def one_mode(mode):
        idx = [i for i, r in enumerate(reqs) if r[0] == mode]
        text = '\n'.join(reqs[i][3] for i in idx) + '\n'
        proc = subprocess.run([bench, '--mode', str(mode)], input=text, capture_output=True,
                              text=True, cwd=folder, check=True)
        lines = proc.stdout.splitlines()
        got = [lines[k + 1].strip() for k in range(0, len(lines), 2)]
        for i, reply in zip(idx, got):
            replies[i] = reply
    # The mirror modes in processes of their own, at once.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        list(pool.map(one_mode, sorted({r[0] for r in reqs})))
    return replies


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    folder, command = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    only = None
    listing = False
    if '--only' in args:
        only = args[args.index('--only') + 1]
        del args[args.index('--only'):args.index('--only') + 2]
    if '--list' in args:
        listing = True
        args.remove('--list')
    if command == 'make':
        make(folder)
        return 0
    benches = [os.path.abspath(b) for b in args]
    reqs = [r for r in requests() if only is None or only in r[3]]
    answers = [ask(folder, b, reqs) for b in benches]
    results = [[judge(r, reply) for r, reply in zip(reqs, got)] for got in answers]
    if listing:
        for i, r in enumerate(reqs):
            print(f"mode {r[0]} {r[1]} {r[2]} truth {r[4]}  {r[3]}")
            for k in range(len(benches)):
                print(f"   [{k}] {results[k][i]:5s} {answers[k][i]}")
    # Counts by window kind (at, finer, coarser), boxed or not, and in all.
    groups = {}
    for i, r in enumerate(reqs):
        window = r[2].split(':')[0] + ('+box' if '+box' in r[2] else '')
        for key in (window, 'mode %d' % r[0], r[1].split('-')[0] if r[1] == 'sr' else
                    ('other' if r[1].endswith('other') else 'moved'), 'all'):
            groups.setdefault(key, [[0, 0, 0] for _ in benches])
            for k in range(len(benches)):
                groups[key][k][('right', 'wrong', 'none').index(results[k][i])] += 1
    print('%-12s %s' % ('group', '   '.join('right/wrong/none [%d]' % k for k in range(len(benches)))))
    for key in sorted(groups):
        print('%-12s %s' % (key, '   '.join('%5d %5d %5d      ' % tuple(c) for c in groups[key])))
    return 0


if __name__ == '__main__':
    sys.exit(main())
