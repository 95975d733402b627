#!/usr/bin/env bash
# Installs what is missing (when run as root), builds and runs every test:
# a normal build, the AddressSanitizer + UBSan build, the ThreadSanitizer
# build for the threaded tests (label "threads"), and a short run of every
# libFuzzer target.
#   tools/test.sh            everything
#   tools/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

install_missing() {
  local wanted missing=()
  wanted=$(grep -vE '^\s*(#|$)' tools/packages.txt)
  for p in $wanted; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
      echo "Installing: ${missing[*]}"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
      echo "Missing packages (run as root to install): ${missing[*]}" >&2
      exit 1
    fi
  fi
  # A comma-decimal locale for the locale-independence tests.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
    if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
      sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
      locale-gen >/dev/null || true
    fi
  fi
}

build_and_test() {
  local dir=$1; shift
  local ctest_args=()
  if [ "${1:-}" = "--label" ]; then ctest_args=(-L "$2"); shift 2; fi
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
}

install_missing
build_and_test build -DVELQOR_WERROR=ON
if [ "${1:-}" != "--quick" ]; then
  ASAN_OPTIONS=detect_leaks=1 build_and_test build-asan -DVELQOR_ASAN=ON -DVELQOR_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
  build_and_test build-tsan --label threads -DVELQOR_TSAN=ON -DVELQOR_BENCHMARKS=OFF
  tools/fuzz-smoke.sh
fi
echo "All tests passed."
