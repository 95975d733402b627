#!/usr/bin/env bash
# Writes the image cache target's seed plates into fuzz/imagecache/corpus/
# with netpbm, libtiff's tiffcp and ImageMagick: 1-bit plates in G4 strips,
# one G4 strip, G4 and PackBits tiles and uncompressed strips; 8-bit LZW
# contone (predictor 2 in strips, tiles, one tall strip); CMYK in one plane
# and in separate planes (which the TIFF reader refuses). A few KB each;
# two 8-bit LZW plates of two prefetch groups each (joined block rows of
# about 5,000,000 bytes; the target reads plates of at most 4 Mpixels, and
# only 8-bit ones reach two groups unless the input sizes the groups), 16
# and 40 KB: 2443 x 1700 in strips (groups of 1024 lines) and 4900 x 850 in
# 512 x 512 tiles (512 lines); ramps in strips of 12 and 8 lines, 9 and 5 KB.
# Then inputs with a header (fuzz_input.h) in front of a plate: the
# shared fixtures' plates at the parameters of pictures that went wrong,
# plates that load from further down first, and areas read just above the
# rows loaded first (later rows in, earlier ones not). The other files there are
# inputs the target found (kept by hand).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus"
# The shared test plates: beside the checkout, or where VELQOR_FIXTURES says.
fixtures="${VELQOR_FIXTURES:-$here/../../../shared/fixtures}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
pgmramp -diag 203 157 | pamditherbw -cluster4 |
  pnmtotiff -g4 -rowsperstrip 16 -xresolution 254 -yresolution 254 -resolutionunit inch \
    >bw_g4_strips.tif
tiffcp -c g4 -t -w 64 -l 64 bw_g4_strips.tif bw_g4_tiles.tif
tiffcp -c none -r 40 bw_g4_strips.tif bw_none_strips.tif
tiffcp -c packbits -t -w 32 -l 32 bw_g4_strips.tif bw_packbits_tiles.tif
tiffcp -c g4 -r 157 bw_g4_strips.tif bw_g4_onestrip.tif
convert -size 1100x900 xc:white +antialias -fill black -draw 'polygon 0,0 1099,899 0,899' \
  -draw 'circle 800,200 800,320' -units PixelsPerCentimeter -density 100 -monochrome \
  -compress Group4 bw_g4_large.tif
tiffcp -c g4 -r 128 bw_g4_large.tif bw_g4_large_strips.tif
convert -size 97x71 gradient:white-black -colorspace Gray -type Grayscale -depth 8 \
  -units PixelsPerCentimeter -density 40 -compress LZW -define tiff:predictor=2 \
  -define tiff:rows-per-strip=16 g8_lzw_pred.tif
tiffcp -c lzw -t -w 32 -l 32 g8_lzw_pred.tif g8_lzw_tiles.tif
convert -size 600x500 xc:white -fill gray40 -draw 'rectangle 50,60 400,300' -fill gray80 \
  -draw 'circle 450,350 450,460' -colorspace Gray -type Grayscale -depth 8 \
  -units PixelsPerInch -density 300 -compress LZW g8_lzw_large.tif
convert -size 16x12 gradient:cyan-black -colorspace CMYK -depth 8 -units PixelsPerInch \
  -density 72 -compress None cmyk_contig.tif
convert -size 41x29 gradient:cyan-black -colorspace CMYK -depth 8 -units PixelsPerInch \
  -density 72 -compress None cmyk_source.tif
tiffcp -c lzw -p separate cmyk_source.tif cmyk_separate_lzw.tif
rm cmyk_source.tif
convert -size 2443x1700 xc:gray85 -fill gray30 -draw 'rectangle 200,900 2000,1200' \
  -fill gray60 -draw 'rectangle 1000,100 2400,500' -fill black -draw 'rectangle 0,1500 2443,1700' \
  -colorspace Gray -type Grayscale -depth 8 -units PixelsPerInch -density 600 -compress LZW \
  -define tiff:rows-per-strip=256 g8_groups.tif
convert -size 4900x850 xc:gray20 -fill gray70 -draw 'rectangle 1500,300 4000,700' \
  -fill white -draw 'rectangle 300,450 1200,820' -colorspace Gray -type Grayscale -depth 8 \
  -units PixelsPerInch -density 600 -compress LZW -define tiff:tile-geometry=512x512 \
  g8_groups_tiles.tif
# Ramps with block rows of 12 and 8 lines (8-bit LZW, 1-bit G4): plates
# whose block rows need not end where a zoom's lines do.
pgmramp -diag 160 120 | pnmtotiff -lzw -rowsperstrip 12 -xresolution 300 -yresolution 300 \
  -resolutionunit inch >g8_ramp_strips12.tif
pgmramp -diag 300 200 | pamditherbw -cluster4 |
  pnmtotiff -g4 -rowsperstrip 8 -xresolution 300 -yresolution 300 -resolutionunit inch \
    >bw_ramp_strips8.tif
# Block rows that end off the borders of every coarse level's lines (levels
# of 4, 16 and 64 for 8-bit plates, 8, 32 and 128 for 1-bit ones; a level is
# made while the longer side exceeds 500 of its pixels): strips of 13, 7, 5
# and 3 lines, G4 tiles of 48 lines (off the 32-line borders) and tiles of
# 13 lines, which libtiff does not write (make_odd_tiles.py; uncompressed
# 1-bit, so that a changed byte is still a plate). A run of lines loaded
# from further down then starts inside a coarse line whose finer lines above
# it are missing. 520 x 510 (level 4) in 13-line strips, 8200 x 72 (4, 16,
# 64) in 7-line strips, 16400 x 96 (8, 32, 128) in 5-line strips, the large
# 1-bit plate in 3-line strips.
convert -size 520x510 gradient:white-black -fill gray40 -draw 'circle 260,255 260,400' \
  -colorspace Gray -type Grayscale -depth 8 -units PixelsPerInch -density 300 -compress LZW \
  -define tiff:predictor=2 -define tiff:rows-per-strip=13 g8_strips13.tif
convert -size 8200x72 gradient:gray90-gray10 -fill gray50 -draw 'rectangle 300,10 7000,40' \
  -fill black -draw 'circle 8000,36 8000,70' -colorspace Gray -type Grayscale -depth 8 \
  -units PixelsPerInch -density 600 -compress LZW -define tiff:predictor=2 \
  -define tiff:rows-per-strip=7 g8_wide_strips7.tif
# ImageMagick's pixel cache takes at most 16,000 pixels a side: two halves.
convert -size 8200x96 xc:white +antialias -fill black -draw 'polygon 0,0 8199,95 0,95' \
  -draw 'rectangle 3000,10 5000,30' -monochrome left.pbm
convert -size 8200x96 xc:white +antialias -fill black -draw 'polygon 0,0 8199,95 0,95' \
  -draw 'circle 4000,40 4000,90' -monochrome right.pbm
pnmcat -lr left.pbm right.pbm | pnmtotiff -g4 -rowsperstrip 5 -xresolution 1200 \
  -yresolution 1200 -resolutionunit inch >bw_wide_strips5.tif
rm left.pbm right.pbm
tiffcp -c g4 -r 3 bw_g4_large.tif bw_g4_large_strips3.tif
convert -size 4200x240 xc:white +antialias -fill black -draw 'polygon 0,0 4199,239 0,239' \
  -draw 'circle 3000,100 3000,200' -units PixelsPerInch -density 1200 -monochrome \
  -compress Group4 bw_source.tif
tiffcp -c g4 -t -w 512 -l 48 bw_source.tif bw_tiles48.tif
rm bw_source.tif
python3 "$here/make_odd_tiles.py" bw_tiles13_raw.tif 1 1024 39 128 13
python3 "$here/make_odd_tiles.py" g8_tiles13_packbits.tif 8 520 260 64 13
mkdir -p "$out"
cp ./*.tif "$out"/

# header FLAGS SCALE WIDTH HEIGHT LEFT_UM TOP_UM FIRST_READS HQ_STEP LOADS...
# (8 load counts): the 26 header bytes of fuzz_input.h; with flags bit 7 a
# ninth value after the load counts, the line where loading starts.
byte() { printf "\\x$(printf %02x $(($1 & 255)))"; }
header() {
  printf VQIC
  local v
  for v in "$1" "$2" $(($3 - 1)) $(($4 - 1)); do byte "$v"; done
  for v in "$5" "$6"; do
    byte "$v"; byte $((v >> 8)); byte $((v >> 16)); byte $((v >> 24))
  done
  shift 6
  for v in "$@"; do byte "$v"; done
}
# A PNG preview file of an unmirrored area at zoom 1.5 (its pixels are the
# pixel array's).
{ header 0x20 7 50 30 3000 2000 3 0 1 2 0 1 3 1 1 1; cat g8_lzw_pred.tif; } >"$out/preview_png.vqic"
# High-quality reads on a clock that runs 2,040 ms a reading: they give up
# and answer from a coarser level.
{ header 0 6 96 96 3000 2000 0 255 0 0 0 0 0 0 0 0; cat bw_g4_large_strips.tif; } \
  >"$out/hq_limit.vqic"
# Loading starts further down (flags bit 7): the middle of a 1-bit plate
# with a repeat region, zoom 1/2; 200/256 of an 8-bit one at zoom 1.
{ header 0x90 4 64 48 20000 30000 1 0 1 1 1 1 1 1 1 1 128; cat bw_g4_large_strips.tif; } \
  >"$out/start_middle_repeat.vqic"
{ header 0x80 6 96 96 20000 30000 1 0 2 1 2 1 2 1 2 1 200; cat g8_lzw_large.tif; } \
  >"$out/start_low_zoom1.vqic"
# Plates of several prefetch groups loading from a later group first, every
# queued block read done in the first step, one load step at a time: the
# 8-bit one from its last line (group 2 of 2), its fitted read over both
# groups and lines 980-1075 at zoom 1 across the border at 1024; the tiled
# one from line 664 (group 2), lines 400-687 at zoom 1/3 across the border
# at 512.
{ header 0x80 6 96 96 20000 41486 255 0 1 1 1 1 1 1 1 1 255; cat g8_groups.tif; } \
  >"$out/start_last_group_g8.vqic"
{ header 0x80 3 96 96 100000 16933 255 0 1 1 1 1 1 1 1 1 200; cat g8_groups_tiles.tif; } \
  >"$out/start_second_group_tiles.vqic"
# Areas anchored just above the rows loaded first (load counts' high bits,
# fuzz_input.h): prefetch groups of one block row (first load count 9),
# loading from the middle, the zoom 8/64 coarser (second load count
# 65), the top edge 6/32 of an output line above the loaded rows; zoom 1/2
# on the ramps.
{ header 0x80 4 64 32 2000 5 255 0 9 65 1 1 1 1 1 1 128; cat g8_ramp_strips12.tif; } \
  >"$out/anchored_g8_ramp.vqic"
{ header 0x80 4 64 32 2000 5 255 0 9 65 1 1 1 1 1 1 128; cat bw_ramp_strips8.tif; } \
  >"$out/anchored_bw_ramp.vqic"
# The same on the plates whose block rows end inside coarse lines: loading
# from the middle (the first group starts at line 247 of 510, 130 of 260 and
# 35 of 72: inside lines 61, 32 and 8 of the level of 4), the top edge just
# above it, so that the area's first coarse line is the one the loaded rows
# start inside; zoom 1/4 (level 4) on the 13-line strips and tiles, 1/16
# (level 16) on the 7-line strips.
{ header 0x80 2 64 16 2000 0 255 0 9 65 1 1 1 1 1 1 128; cat g8_strips13.tif; } \
  >"$out/anchored_g8_strips13.vqic"
{ header 0x80 2 64 16 2000 0 255 0 9 9 1 1 1 1 1 1 128; cat g8_tiles13_packbits.tif; } \
  >"$out/anchored_g8_tiles13.vqic"
{ header 0x80 0 64 16 2000 0 255 0 9 9 1 1 1 1 1 1 128; cat g8_wide_strips7.tif; } \
  >"$out/anchored_g8_wide_strips7.vqic"
if [ -f "$fixtures/mirror16-48x20-packbits.tif" ]; then
  # Mirror mode 16, zoom 1/16, 40 x 84 output pixels from (6.68, -0.107) mm:
  # x2 232.46, y2 474.03 mm. The first prefetch step loads one strip; one
  # load step at each of the walk's runs.
  { header 2 0 40 84 6680 -107 1 0 1 1 1 1 1 1 1 1
    cat "$fixtures/mirror16-48x20-packbits.tif"; } >"$out/mirror16_zoom16_area.vqic"
else
  echo "make_seeds.sh: no $fixtures/mirror16-48x20-packbits.tif; mirror16_zoom16_area.vqic kept" >&2
fi
