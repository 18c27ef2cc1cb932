#!/usr/bin/env bash
# Installs what is missing, builds the test build, and runs every test: the native core
# and shell (CTest, the shell's under Xvfb), the page (Vitest), the whole program driven
# end to end, and the Release build as installed and packaged (the build run.sh uses).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
"$root/scripts/deps.sh" --test
. "$root/scripts/node-env.sh"
sweepwell_node_setup
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWEEPWELL_AUTOMATION=ON -DSWEEPWELL_BUILD_SHELL=ON -DSWEEPWELL_BUILD_TESTS=ON -DSWEEPWELL_SANITIZE=

status=0
echo "== page tests"
(cd "$root/ui" && npm test) || status=1

echo "== native tests"
(cd "$build" && ctest --output-on-failure --timeout 600 -j2) || status=1

if [ -x "$root/tests/e2e/run.sh" ]; then
  echo "== end-to-end tests"
  "$root/tests/e2e/run.sh" "$build" || status=1
fi

echo "== install and package"
if "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DSWEEPWELL_AUTOMATION=OFF \
  -DSWEEPWELL_BUILD_SHELL=ON -DSWEEPWELL_SANITIZE= -DSWEEPWELL_BUILD_TESTS=OFF; then
  "$root/scripts/package-check.sh" "$root/build" || status=1
else
  status=1
fi
exit $status
