#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is already there.
# Usage: scripts/deps.sh [--test]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here"/apt-packages-core.txt "$here"/apt-packages-shell.txt)
[ "${1:-}" = "--test" ] && [ -f "$here/apt-packages-test.txt" ] && lists+=("$here/apt-packages-test.txt")

missing=()
for list in "${lists[@]}"; do
  [ -f "$list" ] || continue
  while read -r pkg; do
    [ -n "$pkg" ] || continue
    case "$pkg" in \#*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$list"
done
# npm installs the pinned Node.js (scripts/node-env.sh); any node the system has runs it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  # Another apt run (an update, a second build) may hold the lock for a while: wait for it.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq "${missing[@]}"
fi
