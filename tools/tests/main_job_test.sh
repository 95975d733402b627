#!/usr/bin/env bash
# Tests of the main job (tools/run.sh) against a build, as a newcomer runs
# it: the file its reply's URL names is the preview it made, a coarse fast
# preview is followed by one with hq=1 and the shown one is said, and the
# JVM writes nothing outside the build folder.
#   main_job_test.sh <build folder> preview    the preview cases
#   main_job_test.sh <build folder> packages   the package check runs once
#   main_job_test.sh <build folder> configure  configured as tools/test.sh does
set -euo pipefail
build="$(realpath "$1")"
source="$(cd "$(dirname "$0")/../.." && pwd)"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

case_preview() {
  local work="$build/run/main-job-test"
  rm -rf "$work"
  mkdir -p "$work"
  # Made by netpbm and libtiff's tiff2ps: a screened 1-bit plate as CCITT
  # Group 4 TIFF, and the same plate as an EPS (whose reader writes its
  # warnings into the diagnostic logs of the current folder).
  # The TIFF is the sample plate (9449 pixels square, fitted into 1000): a
  # fast read usually shows coarser lines, so the hq=1 path is taken.
  pgmramp -lr 9449 9449 | pamditherbw -cluster8 |
    pnmtotiff -g4 -xresolution 2400 -yresolution 2400 -resolutionunit inch >"$work/plate.tif"
  pgmramp -lr 1200 800 | pamditherbw -cluster4 |
    pnmtotiff -g4 -xresolution 1200 -yresolution 1200 -resolutionunit inch >"$work/small.tif"
  tiff2ps -e "$work/small.tif" >"$work/plate.eps"
  local marker="$work/started"
  : >"$marker"
  for image in plate.tif plate.eps; do
    local output
    # Named relative to the caller's folder, as a newcomer types it.
    if ! output="$(cd "$work" && VELQOR_BUILD_DIR="$build" VELQOR_NO_BUILD=1 "$source/tools/run.sh" "$image" 2>&1)"; then
      fail "$image: the main job failed: $output"
      continue
    fi
    local preview
    preview="$(printf '%s\n' "$output" | sed -n 's/^Preview file: //p')"
    if [ -z "$preview" ] || [ ! -s "$preview" ]; then
      fail "$image: no preview file named: $output"
    elif [ "$(dirname "$preview")" != "$build/run/web/PreviewImages" ]; then
      fail "$image: the preview lies outside the sample's preview folder: $preview"
    fi
    # The fast reply's quality decides whether an hq=1 reply follows and
    # which one is shown.
    local fast quality shown
    fast="$(printf '%s\n' "$output" | sed -n 's/^GetPreviewURL: //p')"
    quality="$(printf '%s\n' "$fast" | sed -n 's|.*<quality>\([0-9-]*\)</quality>.*|\1|p')"
    shown="$(printf '%s\n' "$output" | sed -n 's/^Shown (\([^)]*\)).*/\1/p')"
    if [ -z "$fast" ]; then
      fail "$image: no GetPreviewURL reply: $output"
    elif [ -z "$quality" ] || [ "$quality" = 0 ]; then
      case "$shown" in "the fast preview"*) ;; *) fail "$image: quality 0, shown: '$shown'" ;; esac
      printf '%s\n' "$output" | grep -q '^GetPreviewURL hq=1: ' &&
        fail "$image: hq=1 asked after a fast preview of quality 0"
    else
      printf '%s\n' "$output" | grep -q '^GetPreviewURL hq=1: .*<file>' ||
        fail "$image: quality $quality but no hq=1 preview: $output"
      case "$shown" in "the hq=1 preview"*) ;; *) fail "$image: quality $quality, shown: '$shown'" ;; esac
    fi
  done
  # A file the reader refuses (16-bit grey, made by ImageMagick): no preview
  # is shown, the reply's error is, and the job fails.
  convert -size 64x32 gradient:white-black -depth 16 -compress none "$work/grey16.tif"
  local refused
  if refused="$(VELQOR_BUILD_DIR="$build" VELQOR_NO_BUILD=1 "$source/tools/run.sh" "$work/grey16.tif" 2>&1)"; then
    fail "grey16.tif: the main job succeeded: $refused"
  fi
  printf '%s\n' "$refused" | grep -q '^Shown (no preview: the request failed): .*bit depth 16' ||
    fail "grey16.tif: the failure is not shown: $refused"

  # The codecs' diagnostic logs land in the JVM's folder under the build.
  for log in stdout.txt stderr.txt; do
    if [ -e "$source/$log" ] && [ "$source/$log" -nt "$marker" ]; then
      fail "$log written into the source folder"
    fi
  done
  if ! { [ -e "$build/run/stdout.txt" ] && [ "$build/run/stdout.txt" -nt "$marker" ]; }; then
    fail "the EPS preview's diagnostic log is not in $build/run"
  fi
}

# The main job checks its packages once: dpkg is asked on the first run
# only, and again when the package list changes.
case_packages() {
  local work
  work="$(mktemp -d "$build/main-job-packages.XXXXXX")"
  mkdir -p "$work/path"
  cat >"$work/path/dpkg" <<'SHIM'
#!/bin/sh
echo "$*" >>"$DPKG_CALLS"
exit 0
SHIM
  chmod +x "$work/path/dpkg"
  local calls="$work/calls"
  for run in 1 2; do
    : >"$calls"
    DPKG_CALLS="$calls" PATH="$work/path:$PATH" VELQOR_BUILD_DIR="$work/build" \
      "$source/tools/install-packages.sh" --main-job
    local count
    count=$(wc -l <"$calls")
    if [ "$run" = 1 ] && ! grep -q '^-s openjdk-17-jdk-headless$' "$calls"; then
      fail "first run: the JDK was not checked"
    fi
    if [ "$run" = 1 ] && grep -q '^-s xvfb$' "$calls"; then
      fail "first run: a test-only package (xvfb) was checked"
    fi
    if [ "$run" = 2 ] && [ "$count" != 0 ]; then
      fail "second run: dpkg asked $count times"
    fi
  done
  rm -rf "$work"
}

# The main job configures its build folder as tools/test.sh configures its
# normal build in the same folder, so neither compiles again what the other
# built: a new folder and one configured otherwise (an older main job's) are
# configured with test.sh's options; one configured so is left as it is.
# cmake and dpkg are stand-ins that record their calls.
case_configure() {
  local work
  work="$(mktemp -d "$build/main-job-configure.XXXXXX")"
  # Removed also when a step below fails.
  trap "rm -rf '$work'" EXIT
  mkdir -p "$work/path"
  cat >"$work/path/dpkg" <<'SHIM'
#!/bin/sh
exit 0
SHIM
  # Configuring writes build.ninja and a cache holding the -D values given.
  cat >"$work/path/cmake" <<'SHIM'
#!/bin/sh
echo "$*" >>"$CMAKE_CALLS"
if [ "$1" = -S ]; then
  dir=$4
  mkdir -p "$dir"
  : >"$dir/build.ninja"
  : >"$dir/CMakeCache.txt"
  for arg in "$@"; do
    case "$arg" in
      -D*=*) name=${arg#-D}; echo "${name%%=*}:BOOL=${arg#*=}" >>"$dir/CMakeCache.txt" ;;
    esac
  done
fi
exit 0
SHIM
  chmod +x "$work/path/dpkg" "$work/path/cmake"
  local options
  options="$(sed -n 's/^build_and_test build \(.*\)$/\1/p' "$source/tools/test.sh")"
  if [ -z "$options" ]; then
    fail "tools/test.sh has no normal build of the folder build"
    return
  fi
  local calls="$work/calls"
  # The build folder's state before the main job: none, configured without
  # warnings as errors, configured as the tests configure it.
  local state configured folder
  for state in new other same; do
    folder="$work/build-$state"
    case "$state" in
      other)
        mkdir -p "$folder"
        : >"$folder/build.ninja"
        echo "VELQOR_WERROR:BOOL=OFF" >"$folder/CMakeCache.txt"
        ;;
      same)
        mkdir -p "$folder"
        : >"$folder/build.ninja"
        echo "VELQOR_WERROR:BOOL=ON" >"$folder/CMakeCache.txt"
        ;;
    esac
    : >"$calls"
    # The stand-in builds nothing, so the job stops for the missing ini.
    CMAKE_CALLS="$calls" PATH="$work/path:$PATH" VELQOR_BUILD_DIR="$folder" \
      "$source/tools/run.sh" >/dev/null 2>&1 || true
    configured="$(grep -c '^-S ' "$calls" || true)"
    if [ "$state" = same ]; then
      [ "$configured" = 0 ] || fail "$state: configured again: $(cat "$calls")"
    elif ! grep -qxF -- "-S . -B $folder -G Ninja $options" "$calls"; then
      fail "$state: not configured as tools/test.sh does ($options): $(cat "$calls")"
    fi
    grep -q '^--build ' "$calls" || fail "$state: nothing built: $(cat "$calls")"
    # The library and every library its natives load at run time from its
    # folder: the output drivers, the alignment library (GetImageInfo) and
    # the file information panel (ShowFileInfoInit).
    local target
    for target in Velqor driver_jpeg driver_png driver_zrl tovrin pelvanda; do
      grep -Eq -- "^--build .*--target( [^ ]+)* $target( |\$)" "$calls" ||
        fail "$state: $target is not built: $(cat "$calls")"
    done
  done
}

case "${2:-}" in
  preview) case_preview ;;
  packages) case_packages ;;
  configure) case_configure ;;
  *) echo "usage: $0 <build folder> preview|packages|configure" >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "passed"
