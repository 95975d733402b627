#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt that are missing (when
# run as root; otherwise names them and fails), and the comma-decimal locale
# the locale-independence tests use. Shared by the main job (tools/run.sh)
# and the test command (tools/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in $(grep -vE '^\s*(#|$)' tools/packages.txt); do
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
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    locale-gen >/dev/null || true
  fi
fi
