#!/usr/bin/env bash
# Writes the image cache target's seed plates into fuzz/imagecache/corpus/
# with netpbm, libtiff's tiffcp and ImageMagick: 1-bit plates in G4 strips,
# one G4 strip, G4 and PackBits tiles and uncompressed strips; 8-bit LZW
# contone (predictor 2 in strips, tiles, one tall strip); CMYK in one plane
# and in separate planes (which the TIFF reader refuses). A few KB each.
# The other files there are inputs the target found (kept by hand).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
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
mkdir -p "$out"
cp ./*.tif "$out"/
