#!/usr/bin/env bash
# The main job: builds (when needed), then starts a JVM on the server-side
# Java class (qz.imagebean.session.ImageBean), which loads build/bin/libVelqor.so.
#
#   tools/run.sh            prints the server description, then previews a
#                           sample 2400 dpi screened plate (made once with
#                           netpbm into build/run/images/sample-plate.tif)
#   tools/run.sh plate.tif  previews that file instead
#
# A preview asks GetImageParams and GetPreviewURL (the whole image fitted
# into 1000 x 1000 pixels) through the server class, prints both replies
# and the path of the preview file.
# The library reads build/bin/Velqor.INI, a sample the first build writes,
# whose folders lie under build/run: nothing is written outside the build
# folder (a Velqor.INI in the system folder or JBOSS_HOME is not consulted).
# Only what it runs is built: the libraries, the output drivers and the Java
# classes (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build --target Velqor driver_jpeg driver_png velqor_classes velqor_sample_ini >/dev/null
if [ ! -f build/bin/Velqor.INI ]; then
  echo "build/bin/Velqor.INI is missing: the build writes it (cmake --build build)" >&2
  exit 1
fi
unset JBOSS_HOME
java_run() {
  java -Djava.library.path=build/bin -cp build/java/velqor.jar qz.imagebean.session.ImageBean "$@"
}

image="${1:-}"
if [ -z "$image" ]; then
  echo "Server description from build/bin/libVelqor.so (its log: build/bin/Velqor.log):"
  java_run
  image=build/run/images/sample-plate.tif
  if [ ! -f "$image" ]; then
    # 100 x 100 mm at 2400 dpi: a grey ramp from white to black, screened
    # with netpbm's clustered-dot dither, stored as one-bit CCITT Group 4.
    echo "Making the sample plate $image (once)..."
    mkdir -p "$(dirname "$image")"
    pgmramp -lr 9449 9449 | pamditherbw -cluster8 |
      pnmtotiff -g4 -xresolution 2400 -yresolution 2400 -resolutionunit inch >"$image.part"
    mv "$image.part" "$image"
  fi
fi
if [ ! -f "$image" ]; then
  echo "No such file: $image" >&2
  exit 1
fi
image="$(realpath "$image")"
echo "Previewing $image"
output="$(java_run "$image")"
echo "$output"
name="$(printf '%s\n' "$output" | sed -n 's|^GetPreviewURL: .*<file>.*/\([^/<]*\)</file>.*|\1|p')"
preview="$(sed -n 's/^\[Setup\]//; s/^WebRootPath=\(.*\)\r\?$/\1/p' build/bin/Velqor.INI | tr -d '\r')"
if [ -n "$name" ] && [ -f "$preview/PreviewImages.war/$name" ]; then
  echo "Preview file: $preview/PreviewImages.war/$name"
else
  echo "No preview file was made" >&2
  exit 1
fi
