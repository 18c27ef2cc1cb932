#!/usr/bin/env bash
# Runs the whole-scan benchmark end to end: builds the driver (Release) and the walker, makes
# the trees it needs when they are missing, then runs
#   1. the realistic tree, cold cache (3 rounds; needs root, drops the page cache each run),
#   2. the realistic tree, warm cache (5 rounds, with du and find),
#   3. the 3-million-file tree, warm cache (3 rounds).
# The realistic tree is 21 real npm installs (bench/make_npm_tree.sh); when the npm registry
# cannot be reached it falls back to the synthetic tree of bench/make_tree.py and says so.
#
#   bash bench/run_all.sh [--no-cold]
#
# Trees (kept between runs; remove them to rebuild): $REAL_TREE (default
# /tmp/sweepwell-npm-tree), $SYNTH_TREE (/tmp/sweepwell-tree), $BIG_TREE (/tmp/sweepwell-tree-3m).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
real=${REAL_TREE:-/tmp/sweepwell-npm-tree}
synth=${SYNTH_TREE:-/tmp/sweepwell-tree}
big=${BIG_TREE:-/tmp/sweepwell-tree-3m}
do_cold=1
[[ "${1:-}" == --no-cold ]] && do_cold=0

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSWEEPWELL_BUILD_SHELL=OFF \
    -DSWEEPWELL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" sweepwell-invoke >/dev/null
cc -O2 -Wall -pthread -o "$build/walker" "$here/walker.c"

# A tree counts as made only when its generator finished (the stamp beside it).
make_once() {
    local tree=$1
    shift
    [[ -e "$tree.made" ]] && return 0
    rm -rf "$tree"
    "$@" && touch "$tree.made"
}

if make_once "$real" bash "$here/make_npm_tree.sh" "$real"; then
    realistic=$real
    echo "realistic tree: $real (21 real npm installs)"
else
    echo "realistic tree: the npm installs failed; using the synthetic tree $synth instead" >&2
    make_once "$synth" python3 "$here/make_tree.py" "$synth"
    realistic=$synth
fi
make_once "$big" bash "$here/make_big_tree.sh" "$big"

status=0
if [[ $do_cold -eq 1 ]]; then
    echo
    echo "=== realistic tree, cold cache ==="
    bash "$here/scan_bench.sh" --cold "$realistic" || status=1
fi
echo
echo "=== realistic tree, warm cache ==="
bash "$here/scan_bench.sh" "$realistic" || status=1
echo
echo "=== 3-million-file tree, warm cache ==="
ROUNDS=${BIG_ROUNDS:-3} NO_DU=1 bash "$here/scan_bench.sh" "$big" || status=1
exit $status
