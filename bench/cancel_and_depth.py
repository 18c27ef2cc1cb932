#!/usr/bin/env python3
"""Cancel latency and walk memory on deep trees, through the headless driver.

Usage: bench/cancel_and_depth.py INVOKE [--tree ROOT] [--depth N] [--rounds R]

1. Cancel: starts a scan of ROOT (a tree big enough that the scan takes seconds), sends
   cancel_scan after a varying delay, and reports the time from sending cancel_scan to the
   scan's "scan-complete" line and to cancel_scan's answer (milliseconds; median and worst).
2. Depth: makes a chain of N nested folders (relative to a descriptor, so any depth works),
   scans it, and reports the driver's peak resident memory against a scan of a one-folder
   tree, and the growth per level.
A benchmark: nothing here fails because of a time or a size.
"""
import argparse, json, os, resource, shutil, statistics, subprocess, sys, tempfile, threading, time


def cancel_round(invoke, root, delay):
    env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(prefix="sw-bench-data-"))
    p = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    p.stdin.write(json.dumps({"id": 1, "cmd": "scan_directory", "args": {"path": root}}) + "\n")
    p.stdin.flush()
    marks = {}
    def read():
        for line in p.stdout:
            t = time.monotonic()
            m = json.loads(line)
            if m.get("event") == "scan-complete":
                marks["complete"] = t
            elif m.get("id") == 2:
                marks["answer"] = t
            elif m.get("event") in ("project-found", "project-size-updated") and "sent" in marks:
                marks["late"] = marks.get("late", 0) + 1
    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(delay)
    marks["sent"] = time.monotonic()
    p.stdin.write(json.dumps({"id": 2, "cmd": "cancel_scan"}) + "\n")
    p.stdin.close()
    reader.join()
    p.wait()
    shutil.rmtree(env["XDG_DATA_HOME"], ignore_errors=True)
    if "complete" not in marks or "answer" not in marks:
        return None
    return ((marks["complete"] - marks["sent"]) * 1000, (marks["answer"] - marks["sent"]) * 1000, marks.get("late", 0))


def make_chain(root, depth):
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("d", dir_fd=fd)
        child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(fd)


def peak_kb(invoke, root):
    env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(prefix="sw-bench-data-"))
    # A child of its own, so ru_maxrss of the children is this run's peak alone.
    code = ("import resource,subprocess,sys;"
            "subprocess.run([sys.argv[1]],input=sys.argv[2],text=True,stdout=subprocess.DEVNULL,check=True);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    req = json.dumps({"id": 1, "cmd": "scan_directory", "args": {"path": root}}) + "\n"
    out = subprocess.run([sys.executable, "-c", code, invoke, req], env=env, capture_output=True, text=True, check=True)
    shutil.rmtree(env["XDG_DATA_HOME"], ignore_errors=True)
    return int(out.stdout.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("invoke")
    ap.add_argument("--tree", help="a big tree for the cancel rounds")
    ap.add_argument("--depth", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()

    if a.tree:
        runs = [cancel_round(a.invoke, a.tree, 0.2 + 0.4 * i) for i in range(a.rounds)]
        runs = [r for r in runs if r]
        if runs:
            c = [r[0] for r in runs]
            w = [r[1] for r in runs]
            print(f"cancel -> scan-complete: median {statistics.median(c):.1f} ms, worst {max(c):.1f} ms")
            print(f"cancel -> its answer:    median {statistics.median(w):.1f} ms, worst {max(w):.1f} ms")
            print(f"project events after cancel was sent (in flight): {sum(r[2] for r in runs)}")

    base = tempfile.mkdtemp(prefix="sw-bench-deep-")
    try:
        os.mkdir(os.path.join(base, "flat"))
        os.mkdir(os.path.join(base, "deep"))
        t = time.monotonic()
        make_chain(os.path.join(base, "deep"), a.depth)
        print(f"made {a.depth} levels in {time.monotonic() - t:.1f} s")
        flat = peak_kb(a.invoke, os.path.join(base, "flat"))
        t = time.monotonic()
        deep = peak_kb(a.invoke, os.path.join(base, "deep"))
        print(f"scan of {a.depth} levels: {time.monotonic() - t:.1f} s, peak RSS {deep / 1024:.1f} MiB "
              f"(one folder: {flat / 1024:.1f} MiB; {(deep - flat) * 1024 / a.depth:.0f} bytes per level)")
    finally:
        subprocess.run(["rm", "-rf", base])


if __name__ == "__main__":
    main()
