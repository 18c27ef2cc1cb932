#!/usr/bin/env bash
# Builds the page and the program. Usage: scripts/build.sh BUILD_DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
shift

cd "$root/ui"
# Reinstall the page's packages only when the lock file changed.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.sweepwell-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.sweepwell-lock
fi
npm run build

cmake -S "$root" -B "$build" -G Ninja -DSWEEPWELL_UI_DIST="$root/ui/dist" "$@" >/dev/null
ninja -C "$build"
