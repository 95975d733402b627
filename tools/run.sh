#!/usr/bin/env bash
# The main job: builds (when needed), then starts a JVM on the server-side
# Java class (qz.imagebean.session.ImageBean), which loads build/bin/libVelqor.so.
#
#   tools/run.sh            prints the server description, then previews a
#                           sample 2400 dpi screened plate (made once with
#                           netpbm into build/run/images/sample-plate.tif)
#   tools/run.sh plate.tif  previews that file instead
#
# A preview asks as a viewer does: GetImageParams, then GetPreviewURL (the
# whole image fitted into 1000 x 1000 pixels), and when that reply carries a
# <quality> other than 0 (its lines came from a coarser level than asked),
# GetPreviewURL again with hq=1. It prints the replies, which preview it
# shows, and the file the shown reply's URL names.
# The library reads build/bin/Velqor.INI, a sample the first build writes,
# whose folders lie under build/run. The JVM runs in build/run too (the
# codecs' diagnostic logs stdout.txt and stderr.txt are written into the
# current folder): nothing is written outside the build folder (a
# Velqor.INI in the system folder or JBOSS_HOME is not consulted).
# Only what it and the README's Java examples run is built: the libraries,
# every library a native loads at run time (the output drivers jpeg, png and
# zrl, the stand-in alignment library tovrin.so and file information panel
# pelvanda.so) and the Java classes (no tests, no benchmarks), configured as
# tools/test.sh configures its normal build in the same folder. Its
# packages are checked on the first run only (tools/install-packages.sh
# --main-job).
#
# Environment (for its test): VELQOR_BUILD_DIR, the build folder (default
# build); VELQOR_NO_BUILD=1 runs what is built without checking packages or
# building.
set -euo pipefail
# The file and the build folder as named from the caller's folder.
image="${1:+$(realpath -m "$1")}"
build="$(realpath -m "${VELQOR_BUILD_DIR:-$(dirname "$0")/../build}")"
cd "$(dirname "$0")/.."
if [ "${VELQOR_NO_BUILD:-0}" != 1 ]; then
  VELQOR_BUILD_DIR="$build" tools/install-packages.sh --main-job
  # The same configuration as the normal build of tools/test.sh (warnings are
  # errors), so that neither compiles again what the other built. A build
  # folder configured otherwise (an older main job's) is configured again.
  if [ ! -f "$build/build.ninja" ] ||
    ! grep -qx 'VELQOR_WERROR:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S . -B "$build" -G Ninja -DVELQOR_WERROR=ON >/dev/null
  fi
  cmake --build "$build" --target Velqor driver_jpeg driver_png driver_zrl tovrin pelvanda \
    velqor_classes velqor_sample_ini >/dev/null
fi
if [ ! -f "$build/bin/Velqor.INI" ]; then
  echo "$build/bin/Velqor.INI is missing: the build writes it (cmake --build $build)" >&2
  exit 1
fi
unset JBOSS_HOME
run="$build/run"
mkdir -p "$run"
java_run() {
  (cd "$run" && java -Djava.library.path="$build/bin" -cp "$build/java/velqor.jar" \
    qz.imagebean.session.ImageBean "$@")
}

if [ -z "$image" ]; then
  echo "Server description from $build/bin/libVelqor.so (its log: $build/bin/Velqor.log):"
  java_run
  image="$run/images/sample-plate.tif"
  if [ ! -f "$image" ]; then
    # 100 x 100 mm at 2400 dpi: a grey ramp from black to white, screened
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
echo "Previewing $image"
output="$(java_run "$image")"
echo "$output"
# The shown reply's URL: a file:// URL names the preview file itself (XML
# entities and numeric character references undone).
url="$(printf '%s\n' "$output" | sed -n 's|^Shown [^:]*: .*<file>\(.*\)</file>.*|\1|p' |
  perl -CS -pe 's/&#(\d+);/chr($1)/ge; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/&/g')"
case "$url" in
  file://*)
    preview="${url#file://}"
    if [ -f "$preview" ]; then
      echo "Preview file: $preview"
    else
      echo "The reply's URL names no file: $url (HttpPath and PreviewFolderExt of $build/bin/Velqor.INI)" >&2
      exit 1
    fi
    ;;
  "")
    echo "No preview was made" >&2
    exit 1
    ;;
  *) echo "Preview URL: $url" ;;
esac
