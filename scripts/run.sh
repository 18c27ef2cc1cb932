#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sweepwell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DSWEEPWELL_AUTOMATION=OFF -DSWEEPWELL_BUILD_SHELL=ON -DSWEEPWELL_SANITIZE= -DSWEEPWELL_BUILD_TESTS=OFF
exec "$root/build/src/main/sweepwell"
