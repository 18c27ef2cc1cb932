#!/usr/bin/env bash
# Installs what is missing, builds the test build, and runs every test: the native core
# and shell (CTest, the shell's under Xvfb), the page (Vitest), the whole program driven
# end to end, the native tests again under the sanitizers, and the Release build as
# installed and packaged (the build run.sh uses).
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

# The native tests again under the sanitizers, each build in a folder of its own:
# AddressSanitizer with UndefinedBehaviorSanitizer for the core and the shell (the shell's
# tests start the instrumented program under Xvfb), ThreadSanitizer for the core. oneTBB
# comes uninstrumented from Debian, so ThreadSanitizer cannot see its hand-offs between
# threads and reports each one as a race: the removal tests, which run on oneTBB, are left
# to the other two runs.
sanitizer_env=(
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  TSAN_OPTIONS=second_deadlock_stack=1:halt_on_error=1
)
echo "== native tests, AddressSanitizer + UndefinedBehaviorSanitizer"
if "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSWEEPWELL_SANITIZE=address \
  -DSWEEPWELL_AUTOMATION=ON -DSWEEPWELL_BUILD_SHELL=ON -DSWEEPWELL_BUILD_TESTS=ON; then
  (cd "$root/build-asan" && env "${sanitizer_env[@]}" ctest --output-on-failure --timeout 900 -j2) || status=1
else
  status=1
fi
echo "== core tests, ThreadSanitizer"
if "$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DSWEEPWELL_SANITIZE=thread \
  -DSWEEPWELL_AUTOMATION=OFF -DSWEEPWELL_BUILD_SHELL=OFF -DSWEEPWELL_BUILD_TESTS=ON; then
  (cd "$root/build-tsan" && env "${sanitizer_env[@]}" ctest --output-on-failure --timeout 900 -j2 -E '^Delete\.') || status=1
else
  status=1
fi

echo "== install and package"
if "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DSWEEPWELL_AUTOMATION=OFF \
  -DSWEEPWELL_BUILD_SHELL=ON -DSWEEPWELL_SANITIZE= -DSWEEPWELL_BUILD_TESTS=OFF; then
  "$root/scripts/package-check.sh" "$root/build" || status=1
else
  status=1
fi
exit $status
