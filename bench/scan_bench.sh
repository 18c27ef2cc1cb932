#!/usr/bin/env bash
# Whole-scan benchmark: times scan_directory through sweepwell-invoke against the walker in
# bench/walker.c at several thread counts (and, warm, against sequential `du -sbl` over the
# same node_modules folders and a pruned `find`), interleaved on one tree, and prints medians
# and ratios. Figures on a shared machine are noisy; only the ratios within one run mean
# anything.
#
#   bash bench/scan_bench.sh [--cold] ROOT
#
#   --cold   drop the page cache (sync; echo 3 > /proc/sys/vm/drop_caches) before every run;
#            needs root. Without it the cache is warmed once and kept warm.
#   ROUNDS=N           rounds (default 5 warm, 3 cold)
#   WALKER_THREADS=".." the walker's thread counts (default "2 4 8 16")
#   NO_DU=1            warm: leave out du and find (their size check too), for very large trees
#   WALKER_NICE=N      the walker's nice value (default 10, that of the scan's own walks, so
#                      that load from elsewhere on a shared machine weighs on both alike)
#   SWEEPWELL_INVOKE=path/to/sweepwell-invoke  (default build-bench/tools/sweepwell-invoke)
set -euo pipefail

cold=0
if [[ "${1:-}" == --cold ]]; then
    cold=1
    shift
fi
if [[ $# -ne 1 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
invoke=${SWEEPWELL_INVOKE:-$repo/build-bench/tools/sweepwell-invoke}
walker=${SWEEPWELL_WALKER:-$repo/build-bench/walker}
if [[ $cold -eq 1 ]]; then rounds=${ROUNDS:-3}; else rounds=${ROUNDS:-5}; fi
threads=${WALKER_THREADS:-2 4 8 16}

[[ -d "$root" ]] || { echo "scan_bench.sh: $root is not a folder (make one with bench/make_tree.py)" >&2; exit 1; }
[[ -x "$invoke" ]] || { echo "scan_bench.sh: no driver at $invoke; build it first (see bench/README.md)" >&2; exit 1; }
if [[ ! -x "$walker" || "$repo/bench/walker.c" -nt "$walker" ]]; then
    mkdir -p "$(dirname "$walker")"
    cc -O2 -Wall -pthread -o "$walker" "$repo/bench/walker.c"
fi
if [[ $cold -eq 1 ]]; then
    # Without a real drop the "cold" figures would be warm ones under a wrong name.
    if [[ $(id -u) -ne 0 ]] || ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
        echo "scan_bench.sh: --cold needs root to drop the page cache (echo 3 > /proc/sys/vm/drop_caches); it cannot here, so no cold figures" >&2
        exit 1
    fi
    echo "note: every cold run drops the page cache of the whole machine; other work on it slows down for a while" >&2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "installing GNU time (Debian package 'time') for peak-memory figures" >&2
    if [[ $(id -u) -eq 0 ]]; then apt-get install -y -qq time >/dev/null; else sudo apt-get install -y -qq time >/dev/null; fi
fi

exec python3 - "$root" "$invoke" "$walker" "$rounds" "$cold" "${NO_DU:-0}" "${WALKER_NICE:-10}" $threads <<'PY'
import json, os, re, resource, statistics, subprocess, sys, tempfile, time

root, invoke, walker = sys.argv[1:4]
rounds, cold, no_du, walker_nice = int(sys.argv[4]), sys.argv[5] == "1", sys.argv[6] == "1", sys.argv[7]
threads = [int(t) for t in sys.argv[8:]]
FIND = ["find", root, "-name", ".git", "-prune", "-o", "-type", "d", "-name", "node_modules", "-print", "-prune"]
with_du = not cold and not no_du


def cpu():
    """CPU seconds (user + system) of all finished children, grandchildren included."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def drop_caches():
    if cold:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")


def scan_run():
    """One scan_directory through the driver, timed to its events and its answer."""
    drop_caches()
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


def cancel_run():
    """A scan cancelled while it measures: seconds from sending cancel_scan to the scan's own
    answer, and whether anything came between scan-complete and that answer."""
    p = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(json.dumps({"id": 1, "cmd": "scan_directory", "args": {"path": root}}).encode() + b"\n")
    p.stdin.flush()
    sent = None
    after = []
    for line in p.stdout:
        msg = json.loads(line)
        ev = msg.get("event")
        if sent is None and ev == "project-size-updated":
            # Measuring has begun; most folders are still being walked.
            p.stdin.write(json.dumps({"id": 2, "cmd": "cancel_scan"}).encode() + b"\n")
            p.stdin.flush()
            sent = time.monotonic()
        elif sent is not None:
            after.append(ev if ev is not None else "answer %s" % msg.get("id"))
        if ev is None and msg.get("id") == 1:
            latency = time.monotonic() - sent if sent is not None else None
            break
    p.stdin.close()
    p.stdout.read()
    p.wait()
    return latency, after


last_err = b""


def timed(cmd):
    global last_cpu, last_err
    drop_caches()
    c0 = cpu()
    t0 = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    t = time.monotonic() - t0
    last_cpu = cpu() - c0
    last_err = done.stderr
    return t, done.stdout


def per_folder(out):
    per = {}
    for l in out.splitlines():
        n, p = l.split(b"\t", 1)
        per[p.decode(errors="surrogateescape")] = int(n)
    return per


def du(paths):
    """Sequential du -sbl over the folders, one process, one folder after another."""
    t, out = timed(["du", "-sbl", "--", *paths])
    return t, per_folder(out)


def walk(n):
    """The walker's whole time, its folders' bytes, and its own find phase (seconds)."""
    t, out = timed(["nice", "-n", walker_nice, walker, "-t", str(n), root])
    m = re.search(rb"find ([0-9.]+) s", last_err)
    return t, per_folder(out), float(m.group(1)) if m else float("nan")


print("%d CPUs, load average %.1f at start; %s cache, %d rounds; walker at nice %s" % (os.cpu_count(), os.getloadavg()[0],
      "cold (dropped before every run)" if cold else "warm", rounds, walker_nice), flush=True)
if not cold:
    # Warm the cache and learn the folder list.
    ref = scan_run()
    paths = ref["paths"]
    if not paths:
        sys.exit("the scan found no node_modules folder under %s" % root)
    if with_du:
        du(paths)
        timed(FIND)
    walk(threads[0])

commands = ["scan"] + ["w%d" % n for n in threads] + (["du", "find"] if with_du else [])
rows = []
walked = {}
for i in range(rounds):
    # Rotate the order so that no command always runs right after another.
    k = i % len(commands)
    order = commands[k:] + commands[:k]
    row = {}
    for what in order:
        if what == "scan":
            s = scan_run()
            row.update(scan=s["answer"], found=s["found_done"], first=s["first"], rss=s["rss"], scan_cpu=s["cpu"])
            last = s
        elif what == "du":
            row["du"], du_total = du(last["paths"] if "paths" in last else paths)
            row["du_cpu"] = last_cpu
        elif what == "find":
            row["find"], find_out = timed(FIND)
        else:
            row[what], walked[what], row[what + "_find"] = walk(int(what[1:]))
            row[what + "_cpu"] = last_cpu
    rows.append(row)
    best = min(threads, key=lambda n: row["w%d" % n])
    line = "round %d: scan %.3f s (cpu %.2f s, found %.3f s, first %.1f ms, %.1f MB)  walker %s" % (
        i + 1, row["scan"], row["scan_cpu"], row["found"], row["first"] * 1e3, row["rss"] / 1024,
        " ".join("%d:%.3f" % (n, row["w%d" % n]) for n in threads))
    if with_du:
        line += "  du %.3f s  find %.3f s" % (row["du"], row["find"])
    print(line + "  load %.1f" % os.getloadavg()[0], flush=True)

paths = last["paths"]
med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
print()
print("tree: %s, %d node_modules folders found by the scan" % (root, len(paths)))
print("medians of %d interleaved rounds (%s cache):" % (rounds, "cold" if cold else "warm"))
print("  whole scan (to the answer)    %8.3f s" % med["scan"])
print("  discovery (scan-found-complete)%7.3f s" % med["found"])
print("  first project-found           %8.1f ms" % (med["first"] * 1e3))
print("  peak RSS of the driver        %8.1f MB   target < 32 MB" % (med["rss"] / 1024))
print("  whole scan, CPU (user+system) %8.3f s   (%.2f cores busy on average)" % (med["scan_cpu"], med["scan_cpu"] / med["scan"]))
for n in threads:
    print("  walker, %2d threads           %8.3f s   (CPU %.3f s; find %.3f s, size %.3f s)" % (
        n, med["w%d" % n], med["w%d_cpu" % n], med["w%d_find" % n],
        statistics.median(r["w%d" % n] - r["w%d_find" % n] for r in rows)))
if with_du:
    print("  sequential du -sbl            %8.3f s" % med["du"])
    print("  sequential du -sbl, CPU       %8.3f s" % med["du_cpu"])
    print("  find -prune                   %8.3f s" % med["find"])

print("ratios (per round, then median):")
best_n = min(threads, key=lambda n: med["w%d" % n])
r_best = statistics.median(r["scan"] / r["w%d" % best_n] for r in rows)
r_round_best = statistics.median(r["scan"] / min(r["w%d" % n] for n in threads) for r in rows)
for n in threads:
    print("  whole scan / walker %2d threads %7.3f" % (n, statistics.median(r["scan"] / r["w%d" % n] for r in rows)))
if cold:
    print("  whole scan / best walker (%d threads) %.3f   target <= 1.05  %s" % (best_n, r_best, "met" if r_best <= 1.05 else "MISSED"))
else:
    print("  whole scan / best walker (%d threads) %.3f" % (best_n, r_best))
    if 2 in threads:
        r2 = statistics.median(r["scan"] / r["w2"] for r in rows)
        print("  whole scan / walker 2 threads %8.3f     target <= 1.10  %s" % (r2, "met" if r2 <= 1.10 else "MISSED"))
print("  whole scan / fastest walker of each round %.3f" % r_round_best)
# Where the time goes: the scan's discovery (to scan-found-complete, process start included)
# against the walker's find phase, and the rest (measuring) against its size phase.
print("  discovery / walker's find (%d threads) %.3f   measuring / walker's size phase %.3f" % (
    best_n, statistics.median(r["found"] / r["w%d_find" % best_n] for r in rows),
    statistics.median((r["scan"] - r["found"]) / (r["w%d" % best_n] - r["w%d_find" % best_n]) for r in rows)))
if with_du:
    r_scan = statistics.median(r["scan"] / r["du"] for r in rows)
    print("  whole scan / du -sbl          %8.3f     target <= 0.35  %s" % (r_scan, "met" if r_scan <= 0.35 else "MISSED"))
    r_cpu = statistics.median(r["scan_cpu"] / r["du_cpu"] for r in rows)
    print("  whole scan / du -sbl, CPU     %8.3f     (no target; wall/CPU shows what contention costs)" % r_cpu)
    print("  estimate, idle machine        %8.3f     (scan CPU / %d cores / du CPU)" % (r_cpu / os.cpu_count(), os.cpu_count()))
    r_found = statistics.median(r["found"] / r["find"] for r in rows)
    print("  discovery / find              %8.2f     target <= 3     %s" % (r_found, "met" if r_found <= 3 else "MISSED"))
print("  peak RSS                      %8.1f MB  target < 32     %s" % (med["rss"] / 1024, "met" if med["rss"] < 32 * 1024 else "MISSED"))
if not cold:
    trials = [cancel_run() for _ in range(3)]
    lat = [t for t, _ in trials if t is not None]
    if lat:
        print("  cancel_scan while measuring, to the scan's answer: median %.1f ms, worst %.1f ms of %d   target <= 50 ms  %s"
              % (statistics.median(lat) * 1e3, max(lat) * 1e3, len(lat), "met" if max(lat) <= 0.05 else "MISSED"))
    for _, after in trials:
        # After the cancel only sizes already on their way may come, then scan-complete before
        # the scan's answer; never another project-found.
        tail = [a for a in after if a != "project-size-updated"]
        if "project-found" in tail or "scan-complete" not in tail or \
                tail.index("scan-complete") > tail.index("answer 1"):
            print("CHECK FAILED: events after cancel_scan out of order: %s" % tail)
            sys.exit(1)

# Correctness alongside the speed: the same folders and bytes as the walker (and, warm, as
# find and du), every folder measured once, events in order.
problems = []
ev = last["events"]
if ev[-1] != "scan-complete" or ev.count("scan-found-complete") != 1 or \
        (paths and max(i for i, e in enumerate(ev) if e == "project-found") > ev.index("scan-found-complete")) or \
        (paths and min(i for i, e in enumerate(ev) if e == "project-size-updated") < ev.index("scan-found-complete")):
    problems.append("events out of order")
if sorted(last["sizes"]) != sorted(paths):
    problems.append("size updates do not match the found folders one to one")
for what, per in walked.items():
    if sorted(per) != sorted(paths):
        problems.append("the walker (%s threads) found other folders than the scan" % what[1:])
    elif any(per[p] != last["sizes"].get(p) for p in paths):
        problems.append("the walker (%s threads) sized some folder differently from the scan" % what[1:])
scan_total = sum(last["sizes"].values())
if with_du:
    find_set = sorted(l.decode(errors="surrogateescape") for l in find_out.splitlines())
    if sorted(paths) != find_set:
        problems.append("the scan's node_modules folders differ from find's")
    du_sum = sum(du_total.values())
    # du -b also adds the apparent size of every folder and symbolic link; take those out so
    # both sides count regular files only, each hard link once per link.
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
else:
    print("sizes: scan %d bytes in %d folders" % (scan_total, len(paths)))
if problems:
    print("CHECK FAILED: " + "; ".join(problems))
    sys.exit(1)
print("check passed: the scan's folders and every folder's bytes equal the walker's%s; events in order"
      % (" and du -sbl's regular-file bytes; same folders as find" if with_du else ""))
PY
