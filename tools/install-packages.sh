#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt that are missing (when
# run as root; otherwise names them and fails), and the comma-decimal locale
# the locale-independence tests use. Shared by the main job (tools/run.sh)
# and the test command (tools/test.sh).
#   tools/install-packages.sh              every package, and the locale
#   tools/install-packages.sh --main-job   only the packages marked "main",
#       checked once: a stamp in the build folder (VELQOR_BUILD_DIR, default
#       build) keyed on that list skips the check until the list changes
#       (remove the stamp to check again)
set -euo pipefail
cd "$(dirname "$0")/.."

main_job=0
[ "${1:-}" = "--main-job" ] && main_job=1
packages=$(awk -v main="$main_job" '!/^[[:space:]]*(#|$)/ { if (!main || $2 == "main") print $1 }' \
  tools/packages.txt)
stamp=""
if [ "$main_job" = 1 ]; then
  stamp_dir="${VELQOR_BUILD_DIR:-build}"
  stamp="$stamp_dir/packages-$(printf '%s\n' "$packages" | sha256sum | cut -c1-16).stamp"
  [ -f "$stamp" ] && exit 0
fi

missing=()
for p in $packages; do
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
if [ -n "$stamp" ]; then
  mkdir -p "$stamp_dir"
  rm -f "$stamp_dir"/packages-*.stamp
  : >"$stamp"
  exit 0
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    locale-gen >/dev/null || true
  fi
fi
