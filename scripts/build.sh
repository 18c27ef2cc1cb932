#!/usr/bin/env bash
# Builds the page and the program. Usage: scripts/build.sh BUILD_DIR [cmake options...]
# The page is rebuilt only when what it is made from changed (its sources, configuration,
# lock file or the Node.js version); the program's build is incremental (Ninja).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
shift
. "$root/scripts/node-env.sh"
sweepwell_node_setup

ui="$root/ui"
npm_ci_if_changed "$ui"

page_stamp() {
  (
    cd "$ui"
    # Only the inputs that exist: a missing one (say, no public/ folder) must not fail the build.
    local inputs=() f
    for f in src public index.html package.json package-lock.json vite.config.ts svelte.config.js tsconfig.json; do
      [ -e "$f" ] && inputs+=("$f")
    done
    find "${inputs[@]}" -type f ! -name '*.test.ts' ! -name '*.bench.ts' -print0 | sort -z | xargs -0 sha256sum
    echo "node $SWEEPWELL_NODE_VERSION"
  )
}
# The stamp sits outside dist/, whose every file is compiled into the program.
stamp="$ui/node_modules/.sweepwell-page-stamp"
if [ ! -f "$ui/dist/index.html" ] || ! page_stamp | cmp -s - "$stamp"; then
  rm -f "$stamp"
  (cd "$ui" && npm run build)
  page_stamp >"$stamp"
fi

# Configure only when the options differ from the last configuration; otherwise Ninja
# re-runs CMake by itself when a CMakeLists.txt changed.
options=(-G Ninja -DSWEEPWELL_UI_DIST="$root/ui/dist" "$@")
if [ ! -f "$build/build.ninja" ] || [ "$(printf '%s\n' "${options[@]}")" != "$(cat "$build/.sweepwell-options" 2>/dev/null)" ]; then
  rm -f "$build/.sweepwell-options"
  cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
  printf '%s\n' "${options[@]}" >"$build/.sweepwell-options"
fi
ninja -C "$build"
