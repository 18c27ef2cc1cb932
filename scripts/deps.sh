#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is already there.
# Usage: scripts/deps.sh [--test]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here"/apt-packages-core.txt "$here"/apt-packages-shell.txt)
[ "${1:-}" = "--test" ] && [ -f "$here/apt-packages-test.txt" ] && lists+=("$here/apt-packages-test.txt")

wanted=()
for list in "${lists[@]}"; do
  [ -f "$list" ] || continue
  while read -r pkg; do
    [ -n "$pkg" ] || continue
    case "$pkg" in \#*) continue ;; esac
    wanted+=("$pkg")
  done < "$list"
done
# One query for every package (one per package costs a second on each start); a package
# dpkg has never heard of is simply missing from its answer.
declare -A installed=()
while read -r pkg status; do
  [ "$status" = "install ok installed" ] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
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
