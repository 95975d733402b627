#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan, undefined
# behaviour fatal) and runs each one briefly on its seed corpus (the folders
# listed in build-fuzz/fuzz-seeds/<target>), so that the targets keep
# building and no seed crashes (a target without seeds starts from
# nothing; the count is printed). The runs happen in a temporary folder
# that is removed afterwards; the targets themselves write no files.
# Longer runs are done by hand:
#   build-fuzz/fuzz/<target> -max_total_time=600 <work copy of its seeds>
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
  # Seed corpora live in fuzz/<module>/corpus*/ (copied, so runs never write
  # to the checkout); the build lists each target's folders.
  list="build-fuzz/fuzz-seeds/$name"
  if [ -f "$list" ]; then
    while IFS= read -r seeds; do
      [ -n "$seeds" ] && [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    done < "$list"
  fi
  echo "== $name ($(ls -A "$corpus" | wc -l) seeds)"
  (cd "$work" && "$OLDPWD/$fuzzer" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 "$corpus" 2>"$work/$name.log") || {
    tail -n 40 "$work/$name.log"; echo "Fuzz target $name failed"; exit 1; }
done
echo "All fuzz targets ran clean."
