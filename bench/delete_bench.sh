#!/usr/bin/env bash
# Deletion benchmark: removes the node_modules folders of a tree through sweepwell-invoke
# (delete_node_modules) and with `rm -rf` over the same folders of an identical copy,
# interleaved, several rounds, and prints medians and the ratio. ROOT itself is never
# changed: each round makes two real copies beside it (cp -a, so the hard links inside the
# tree stay links and nothing is shared with ROOT: a copy that shared inodes with ROOT, as
# cp -al makes, would free nothing and unlink differently).
#
#   bash bench/delete_bench.sh ROOT          (ROUNDS=5 by default)
#   SWEEPWELL_INVOKE=path/to/sweepwell-invoke ROUNDS=3 bash bench/delete_bench.sh ROOT
set -euo pipefail

if [[ $# -ne 1 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$(cd "$1" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
invoke=${SWEEPWELL_INVOKE:-$repo/build-bench/tools/sweepwell-invoke}
rounds=${ROUNDS:-5}

[[ -x "$invoke" ]] || { echo "delete_bench.sh: no driver at $invoke; build it first (see bench/README.md)" >&2; exit 1; }

exec python3 - "$root" "$invoke" "$rounds" <<'PY'
import json, os, resource, shutil, statistics, subprocess, sys, time

root, invoke, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
copies = {"sweepwell": root.rstrip("/") + ".delete-a", "rm": root.rstrip("/") + ".delete-b"}


def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def folders(tree):
    """The node_modules folders a scan reports: .git pruned, nothing below a found one."""
    out = subprocess.run(["find", tree, "-name", ".git", "-prune", "-o", "-type", "d", "-name", "node_modules",
                          "-print", "-prune"], stdout=subprocess.PIPE, check=True).stdout
    return [l.decode(errors="surrogateescape") for l in out.splitlines()]


def listing(tree):
    out = subprocess.run(["find", tree, "-printf", "%P\\t%y\\t%s\\n"], stdout=subprocess.PIPE, check=True).stdout
    return sorted(l for l in out.splitlines() if not l.endswith(b"\td\t4096"))


def fresh_copies():
    for c in copies.values():
        if os.path.lexists(c):
            subprocess.run(["rm", "-rf", "--one-file-system", c], check=True)
    for c in copies.values():
        subprocess.run(["cp", "-a", root, c], check=True)
    subprocess.run(["sync"], check=True)  # no write-back of the copies during the timed runs


def allocated(paths):
    """Bytes on disk below the folders, each inode once (du -B1 counts allocated blocks)."""
    out = subprocess.run(["du", "-scB1", "--", *paths], stdout=subprocess.PIPE, check=True).stdout
    return int(out.splitlines()[-1].split(b"\t")[0])


def run_sweepwell(paths):
    c0, t0 = cpu(), time.monotonic()
    p = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out, _ = p.communicate(json.dumps({"id": 1, "cmd": "delete_node_modules", "args": {"paths": paths}}).encode() + b"\n")
    t = time.monotonic() - t0
    freed, events, answer = 0, 0, None
    for line in out.splitlines():
        msg = json.loads(line)
        if msg.get("event") == "delete-progress":
            events += 1
            freed += msg["payload"]["freed"]
        elif msg.get("id") == 1:
            answer = msg
    if answer != {"id": 1, "ok": []}:
        sys.exit("the deletion failed: %s" % answer)
    if events != len(paths):
        sys.exit("%d delete-progress events for %d folders" % (events, len(paths)))
    return t, cpu() - c0, freed


def run_rm(paths):
    c0, t0 = cpu(), time.monotonic()
    subprocess.run(["rm", "-rf", "--", *paths], check=True)
    return time.monotonic() - t0, cpu() - c0


print("%d CPUs, load average %.1f at start" % (os.cpu_count(), os.getloadavg()[0]), flush=True)
n_folders = len(folders(root))
if not n_folders:
    sys.exit("no node_modules folder under %s" % root)
files = int(subprocess.run("find %s -type f | wc -l" % subprocess.list2cmdline([root]), shell=True,
                           stdout=subprocess.PIPE, check=True).stdout)
rows = []
for i in range(rounds):
    fresh_copies()
    paths = {k: folders(c) for k, c in copies.items()}
    du_bytes = allocated(paths["sweepwell"])
    row = {}
    for what in (["sweepwell", "rm"] if i % 2 == 0 else ["rm", "sweepwell"]):
        if what == "sweepwell":
            row["sw"], row["sw_cpu"], row["freed"] = run_sweepwell(paths["sweepwell"])
        else:
            row["rm"], row["rm_cpu"] = run_rm(paths["rm"])
    row["du"] = du_bytes
    rows.append(row)
    print("round %d: sweepwell %.3f s (cpu %.2f s)  rm -rf %.3f s (cpu %.2f s)  ratio %.3f  load %.1f"
          % (i + 1, row["sw"], row["sw_cpu"], row["rm"], row["rm_cpu"], row["sw"] / row["rm"], os.getloadavg()[0]),
          flush=True)
    # Both removals must leave the same tree: every folder gone, everything else in place.
    left = {k: listing(c) for k, c in copies.items()}
    if left["sweepwell"] != left["rm"]:
        sys.exit("CHECK FAILED: the trees differ after the two removals")
    if any(folders(c) for c in copies.values()):
        sys.exit("CHECK FAILED: a node_modules folder is left")

for c in copies.values():
    subprocess.run(["rm", "-rf", "--one-file-system", c], check=True)

med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
ratio = statistics.median(r["sw"] / r["rm"] for r in rows)
print()
print("tree: %s, %d files, %d node_modules folders" % (root, files, n_folders))
print("medians of %d interleaved rounds:" % rounds)
print("  sweepwell delete_node_modules %8.3f s   (cpu %.2f s)" % (med["sw"], med["sw_cpu"]))
print("  rm -rf                        %8.3f s   (cpu %.2f s)" % (med["rm"], med["rm_cpu"]))
print("  sweepwell / rm -rf            %8.3f     target <= 0.8  %s" % (ratio, "met" if ratio <= 0.8 else "MISSED"))
print("freed, from the events:         %d bytes" % rows[-1]["freed"])
print("du -B1 of the folders before:   %d bytes (counts files whose other links stay outside too)" % rows[-1]["du"])
print("check passed: every folder removed by both, the rest of the two copies identical")
PY
