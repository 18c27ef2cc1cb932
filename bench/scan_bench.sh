#!/usr/bin/env bash
# Whole-scan benchmark: times scan_directory through sweepwell-invoke against sequential
# `du -sbl` over the same node_modules folders and a pruned `find`, interleaved on one tree
# with a warm cache, and prints medians and ratios. Figures on a shared machine are noisy;
# only the ratios within one run mean anything.
#
#   bash bench/scan_bench.sh ROOT          (ROUNDS=5 by default)
#   SWEEPWELL_INVOKE=path/to/sweepwell-invoke ROUNDS=9 bash bench/scan_bench.sh ROOT
set -euo pipefail

if [[ $# -ne 1 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
invoke=${SWEEPWELL_INVOKE:-$repo/build-bench/tools/sweepwell-invoke}
rounds=${ROUNDS:-5}

[[ -d "$root" ]] || { echo "scan_bench.sh: $root is not a folder (make one with bench/make_tree.py)" >&2; exit 1; }
[[ -x "$invoke" ]] || { echo "scan_bench.sh: no driver at $invoke; build it first (see bench/README.md)" >&2; exit 1; }
if [[ ! -x /usr/bin/time ]]; then
    echo "installing GNU time (Debian package 'time') for peak-memory figures" >&2
    if [[ $(id -u) -eq 0 ]]; then apt-get install -y -qq time >/dev/null; else sudo apt-get install -y -qq time >/dev/null; fi
fi

exec python3 - "$root" "$invoke" "$rounds" <<'PY'
import json, os, resource, statistics, subprocess, sys, tempfile, time

root, invoke, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
FIND = ["find", root, "-name", ".git", "-prune", "-o", "-type", "d", "-name", "node_modules", "-print", "-prune"]


def cpu():
    """CPU seconds (user + system) of all finished children, grandchildren included."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def scan_run():
    """As scan(), but records the moment of scan-found-complete too."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        c0 = cpu()
        t0 = time.monotonic()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name, invoke],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        p.stdin.write(json.dumps({"id": 1, "cmd": "scan_directory", "args": {"path": root}}).encode() + b"\n")
        p.stdin.flush()
        r = dict(first=None, found_done=None, answer=None, paths=[], sizes={}, events=[])
        for line in p.stdout:
            now = time.monotonic() - t0
            msg = json.loads(line)
            ev = msg.get("event")
            if ev is not None:
                r["events"].append(ev)
            if ev == "project-found":
                if r["first"] is None:
                    r["first"] = now
                r["paths"].append(msg["payload"]["nodeModulesPath"])
            elif ev == "scan-found-complete":
                r["found_done"] = now
            elif ev == "project-size-updated":
                r["sizes"][msg["payload"]["nodeModulesPath"]] = msg["payload"]["size"]
            elif ev is None and msg.get("id") == 1:
                if "ok" not in msg:
                    sys.exit("scan failed: %s" % line.decode().strip())
                r["answer"] = now
                break
        p.stdin.close()
        p.stdout.read()
        p.wait()
        r["rss"] = int(rss.read().split()[-1])
        r["cpu"] = cpu() - c0
    return r


last_cpu = 0.0


def timed(cmd):
    global last_cpu
    c0 = cpu()
    t0 = time.monotonic()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout
    t = time.monotonic() - t0
    last_cpu = cpu() - c0
    return t, out


def du(paths):
    """Sequential du -sbl over the folders, one process, one folder after another."""
    t, out = timed(["du", "-sbl", "--", *paths])
    per = {}
    for l in out.splitlines():
        n, p = l.split(b"\t", 1)
        per[p.decode(errors="surrogateescape")] = int(n)
    return t, per


# Warm the cache and learn the folder list.
print("%d CPUs, load average %.1f at start" % (os.cpu_count(), os.getloadavg()[0]), flush=True)
ref = scan_run()
paths = ref["paths"]
if not paths:
    sys.exit("the scan found no node_modules folder under %s" % root)
du(paths)
timed(FIND)

rows = []
for i in range(rounds):
    # Rotate the order so that none of the three always runs right after another.
    order = ["scan", "du", "find"][i % 3:] + ["scan", "du", "find"][:i % 3]
    row = {}
    for what in order:
        if what == "scan":
            s = scan_run()
            row.update(scan=s["answer"], found=s["found_done"], first=s["first"], rss=s["rss"], scan_cpu=s["cpu"])
            last = s
        elif what == "du":
            row["du"], du_total = du(paths)
            row["du_cpu"] = last_cpu
        else:
            row["find"], find_out = timed(FIND)
    rows.append(row)
    print("round %d: scan %.3f s (cpu %.2f s, found %.3f s, first %.1f ms, %.1f MB)  du %.3f s (cpu %.2f s)  find %.3f s  load %.1f"
          % (i + 1, row["scan"], row["scan_cpu"], row["found"], row["first"] * 1e3, row["rss"] / 1024,
             row["du"], row["du_cpu"], row["find"], os.getloadavg()[0]), flush=True)

med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
find_set = sorted(l.decode(errors="surrogateescape") for l in find_out.splitlines())
print()
print("tree: %s, %d node_modules folders found by the scan (%d by find)" % (root, len(paths), len(find_set)))
print("medians of %d interleaved rounds:" % rounds)
print("  whole scan (to the answer)    %8.3f s" % med["scan"])
print("  discovery (scan-found-complete)%7.3f s" % med["found"])
print("  first project-found           %8.1f ms   target <= 50 ms" % (med["first"] * 1e3))
print("  peak RSS of the driver        %8.1f MB   target < 32 MB" % (med["rss"] / 1024))
print("  whole scan, CPU (user+system) %8.3f s   (%.2f cores busy on average)" % (med["scan_cpu"], med["scan_cpu"] / med["scan"]))
print("  sequential du -sbl            %8.3f s" % med["du"])
print("  sequential du -sbl, CPU       %8.3f s" % med["du_cpu"])
print("  find -prune                   %8.3f s" % med["find"])
print("ratios (per round, then median):")
r_scan = statistics.median(r["scan"] / r["du"] for r in rows)
r_found = statistics.median(r["found"] / r["find"] for r in rows)
print("  whole scan / du -sbl          %8.3f     target <= 0.35  %s" % (r_scan, "met" if r_scan <= 0.35 else "MISSED"))
r_cpu = statistics.median(r["scan_cpu"] / r["du_cpu"] for r in rows)
print("  whole scan / du -sbl, CPU     %8.3f     (no target; wall/CPU shows what contention costs)" % r_cpu)
# What the wall ratio would be if nothing else ran: the scan's CPU spread over every core
# against du's CPU on one. An estimate only (it assumes the measurement splits evenly).
print("  estimate, idle machine        %8.3f     (scan CPU / %d cores / du CPU)" % (r_cpu / os.cpu_count(), os.cpu_count()))
print("  discovery / find              %8.2f     target <= 3     %s" % (r_found, "met" if r_found <= 3 else "MISSED"))
print("  first project-found           %8.1f ms  target <= 50    %s" % (med["first"] * 1e3, "met" if med["first"] <= 0.05 else "MISSED"))
print("  peak RSS                      %8.1f MB  target < 32     %s" % (med["rss"] / 1024, "met" if med["rss"] < 32 * 1024 else "MISSED"))

# Correctness alongside the speed: the same folders as find, every folder measured once,
# events in order, and the scan's bytes equal to the regular files du counts.
problems = []
if sorted(paths) != find_set:
    problems.append("the scan's node_modules folders differ from find's")
ev = last["events"]
if ev[-1] != "scan-complete" or ev.count("scan-found-complete") != 1 or \
        max(i for i, e in enumerate(ev) if e == "project-found") > ev.index("scan-found-complete") or \
        min(i for i, e in enumerate(ev) if e == "project-size-updated") < ev.index("scan-found-complete"):
    problems.append("events out of order")
if sorted(last["sizes"]) != sorted(paths):
    problems.append("size updates do not match the found folders one to one")
scan_total = sum(last["sizes"].values())
du_sum = sum(du_total.values())
# du -b also adds the apparent size of every folder and symbolic link; take those out so both
# sides count regular files only, each hard link once per link. Compared folder by folder.
listing = subprocess.run(["find", *paths, "-printf", "%H\\t%y\\t%s\\n"], stdout=subprocess.PIPE, check=True).stdout
files, other = {}, {}
for l in listing.splitlines():
    start, kind, size = l.decode(errors="surrogateescape").rsplit("\t", 2)
    d = files if kind == "f" else other
    d[start] = d.get(start, 0) + int(size)
mismatch = [p for p in paths if not (last["sizes"].get(p) == files.get(p, 0) == du_total.get(p, -1) - other.get(p, 0))]
print("sizes: scan %d bytes; du -sbl %d bytes = %d in regular files + %d in folders and links"
      % (scan_total, du_sum, du_sum - sum(other.values()), sum(other.values())))
if mismatch:
    problems.append("%d folders whose scan size differs from du's regular-file bytes, e.g. %s" % (len(mismatch), mismatch[0]))
if scan_total != du_sum - sum(other.values()):
    problems.append("the scan's total bytes differ from du's regular-file bytes")
if problems:
    print("CHECK FAILED: " + "; ".join(problems))
    sys.exit(1)
print("check passed: every folder's scan size equals du -sbl's regular-file bytes exactly (total too); same folders as find; events in order")
PY
