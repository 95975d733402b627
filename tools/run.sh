#!/usr/bin/env bash
# The main job: builds (when needed) and shows what the system delivers.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d build ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build >/dev/null
echo "Built into build/bin:"
ls -1 build/bin 2>/dev/null || true
