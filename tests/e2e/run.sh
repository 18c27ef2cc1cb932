#!/usr/bin/env bash
# Runs the end-to-end suite against a build made with -DSWEEPWELL_AUTOMATION=ON.
# Usage: tests/e2e/run.sh BUILD_DIR [TEST_FILE...]   (default: every tests/*.test.mjs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/node-env.sh"
sweepwell_node_setup
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
shift
program="$build/src/main/sweepwell"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
for tool in WebKitWebDriver xvfb-run xdotool node npm; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh --test installs it)" >&2; exit 2; }
done

# Test files may be named from the caller's folder or from this one.
files=()
for file in "$@"; do
  if [ -e "$file" ]; then files+=("$(realpath "$file")"); else files+=("$file"); fi
done
set -- ${files[@]+"${files[@]}"}

cd "$here"
timeout 300 bash -c '. ../../scripts/node-env.sh && npm_ci_if_changed .'
# Test files by name: some Node.js versions take a folder argument for a module to run.
[ $# -gt 0 ] || set -- tests/*.test.mjs

shots="${SWEEPWELL_SCREENSHOTS:-$(mktemp -d /tmp/sweepwell-e2e-screens-XXXXXX)}"
mkdir -p "$shots"
export SWEEPWELL_BUILD_DIR="$build" SWEEPWELL_PROGRAM="$program" SWEEPWELL_SCREENSHOTS="$shots"

status=0
# One display for the run; the tests run one after another (each starts its own program).
# The outer limit ends a hang that every inner time-out missed.
timeout --kill-after=20 900 xvfb-run -a -s "-screen 0 1280x1024x24" \
  node --test --test-concurrency=1 --test-timeout=150000 --test-reporter=spec "$@" || status=$?
[ $status -eq 124 ] && echo "end-to-end suite: overall time limit reached" >&2
echo "end-to-end screenshots: $shots"
exit $status
