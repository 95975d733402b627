#!/usr/bin/env bash
# Formats the C and C++ sources of the tree with clang-format (.clang-format
# at the root). Seed inputs of the fuzz targets (fuzz/*/corpus*) are data and
# are left as they are.
#   tools/format.sh           reformat in place
#   tools/format.sh --check   only report files that differ (exit 1 if any)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run --Werror)
find . -path './build*' -prune -o -path './.git' -prune -o -path './fuzz/*/corpus*' -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' \) -print0 |
  xargs -0 clang-format "${mode[@]}"
