#!/usr/bin/env bash
# Builds the large tree of the scan benchmark: one tree from make_tree.py (about 316,000
# files) and hard-linked copies of it (`cp -al`), about 3.2 million file entries with the
# default 10 copies. The copies share their files' inodes, so the tree costs about one tree of
# disk space; a scan still counts every link of a file (its size once per entry), as the
# walker does.
#
#   bash bench/make_big_tree.sh ROOT [COPIES] [FILES_PER_COPY]   (defaults 10 and 316000)
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$1
copies=${2:-10}
files=${3:-316000}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -d "$root" && -n "$(ls -A "$root")" ]]; then
    echo "make_big_tree.sh: $root is not empty; remove it first" >&2
    exit 1
fi
mkdir -p "$root"
python3 "$here/make_tree.py" "$root/copy-00" --files "$files"
for ((i = 1; i < copies; i++)); do
    cp -al "$root/copy-00" "$(printf '%s/copy-%02d' "$root" "$i")"
done
echo "$copies copies of $files files under $root"
