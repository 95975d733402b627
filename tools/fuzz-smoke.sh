#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan, undefined
# behaviour fatal) and runs each one briefly on its seed corpus (the folders
# listed in build-fuzz/fuzz-seeds/<target>), so that the targets keep
# building and no seed crashes or hangs (a target without seeds starts from
# nothing; the count is printed).
#
# Everything a run leaves lies under build-fuzz/smoke/ (the seeds are copied
# there, so runs never write to the checkout): <target>.log, the run's whole
# output, and crashes/<target>-crash-<sha1> (also -timeout-, -oom-, -leak-),
# every input that failed, kept after the run. A failed target prints its
# whole log (the sanitizer's report with every frame) and the files to
# reproduce it with:
#   build-fuzz/fuzz/<target> build-fuzz/smoke/crashes/<file>
# Each input has FUZZ_TIMEOUT seconds (default 20), so a hanging seed fails
# in seconds; FUZZ_RUNS (default 3000) inputs are tried per target, drawn
# from the seed FUZZ_SEED (default 1), so that a run can be repeated.
# Longer runs are done by hand:
#   build-fuzz/fuzz/<target> -max_total_time=600 <work copy of its seeds>
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-3000}
timeout=${FUZZ_TIMEOUT:-20}
seed=${FUZZ_SEED:-1}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELQOR_FUZZ=ON -DVELQOR_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzzers
smoke="$PWD/build-fuzz/smoke"
rm -rf "$smoke"
mkdir -p "$smoke/crashes"
failed=()
for fuzzer in build-fuzz/fuzz/*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$smoke/corpus/$name"
  mkdir -p "$corpus" "$smoke/run/$name"
  # Seed corpora live in fuzz/<module>/corpus*/; the build lists each
  # target's folders.
  list="build-fuzz/fuzz-seeds/$name"
  if [ -f "$list" ]; then
    while IFS= read -r seeds; do
      [ -n "$seeds" ] && [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    done <"$list"
  fi
  echo "== $name ($(ls -A "$corpus" | wc -l) seeds)"
  log="$smoke/$name.log"
  # Standard output too: a target's own messages never reach the CI log
  # unless the target fails. Each target runs in a folder of its own.
  if ! (cd "$smoke/run/$name" && "$OLDPWD/$fuzzer" -runs="$runs" -seed="$seed" -max_len=65536 \
    -rss_limit_mb=2048 -timeout="$timeout" -artifact_prefix="$smoke/crashes/$name-" \
    "$corpus" >"$log" 2>&1); then
    echo "---- $name: whole output ($log) ----"
    cat "$log"
    echo "---- $name failed; inputs kept:"
    ls -1 "$smoke/crashes/$name-"* 2>/dev/null || echo "(none written)"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets failed: ${failed[*]}"
  exit 1
fi
echo "All fuzz targets ran clean."
