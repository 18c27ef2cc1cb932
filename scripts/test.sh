#!/usr/bin/env bash
# Installs what is missing, builds the test build, and runs every test: the native core
# and shell (CTest, the shell's under Xvfb), the page (Vitest), and the whole program
# driven end to end.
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

# The core's tests again under the sanitizers, each in a build folder of its own that holds
# only the core, the headless driver and the tests.
for san in address thread; do
  echo "== native core tests, sanitizer: $san"
  dir="$root/build-sanitize-$san"
  { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSWEEPWELL_SANITIZE=$san \
      -DSWEEPWELL_BUILD_SHELL=OFF -DSWEEPWELL_AUTOMATION=OFF -DSWEEPWELL_BUILD_TESTS=ON >/dev/null &&
    ninja -C "$dir" core_tests sweepwell-invoke &&
    (cd "$dir" && ASAN_OPTIONS=abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=second_deadlock_stack=1 \
      ctest --output-on-failure --timeout 900 -j2); } || status=1
done

if [ -x "$root/tests/e2e/run.sh" ]; then
  echo "== end-to-end tests"
  "$root/tests/e2e/run.sh" "$build" || status=1
fi
exit $status
