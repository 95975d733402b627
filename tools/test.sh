#!/usr/bin/env bash
# Installs what is missing (when run as root), builds and runs every test:
# a normal build, the AddressSanitizer + UBSan build, the ThreadSanitizer
# build for the threaded tests (label "threads"; built with clang and
# -Wthread-safety -Werror, so it also checks the lock marks), and a short run
# of every libFuzzer target.
#   tools/test.sh            everything
#   tools/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

build_and_test() {
  local dir=$1; shift
  local ctest_args=()
  if [ "${1:-}" = "--label" ]; then ctest_args=(-L "$2" -LE load); shift 2; fi
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
}

tools/install-packages.sh
# One format for the tree (.clang-format; seed inputs of the fuzz targets are
# data, not code). Reformat with tools/format.sh.
tools/format.sh --check
# The normal build is the main job's (tools/run.sh) folder with the main
# job's configuration: what one built the other does not compile again.
build_and_test build -DVELQOR_WERROR=ON
if [ "${1:-}" != "--quick" ]; then
  ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 build_and_test build-asan -DVELQOR_ASAN=ON -DVELQOR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
  # Only the tests labelled "threads" are built there (VELQOR_TEST_LABEL);
  # load tests (label "load") run in the two builds above, alone.
  CC=clang CXX=clang++ build_and_test build-tsan --label threads -DVELQOR_TSAN=ON -DVELQOR_BENCHMARKS=OFF \
    -DVELQOR_WERROR=ON -DVELQOR_TEST_LABEL=threads
  tools/fuzz-smoke.sh
fi
echo "All tests passed."
