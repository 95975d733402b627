#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan) and runs each one
# briefly on its seed corpus (when it has one), so that the targets keep
# building and no seed crashes. Longer runs are done by hand:
#   build-fuzz/fuzz/<target> -max_total_time=600 fuzz/<module>/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-3000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELQOR_FUZZ=ON -DVELQOR_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzzers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in build-fuzz/fuzz/*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$work/$name"
  mkdir -p "$corpus"
  # Seed corpora live in fuzz/<module>/corpus*/ (copied, so runs never write to the checkout).
  src=$(grep -rl --include=CMakeLists.txt "velqor_add_fuzzer($name " fuzz | head -n 1 || true)
  if [ -n "$src" ]; then
    for seeds in "$(dirname "$src")"/corpus*; do
      [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true
    done
  fi
  echo "== $name"
  (cd "$work" && "$OLDPWD/$fuzzer" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 "$corpus" 2>"$work/$name.log") || {
    tail -n 40 "$work/$name.log"; echo "Fuzz target $name failed"; exit 1; }
done
echo "All fuzz targets ran clean."
