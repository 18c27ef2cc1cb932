#!/usr/bin/env python3
"""Generates a realistic tree of JavaScript projects for the whole-scan benchmark.

The tree is a pure function of --files and --seed (names, shapes, sizes and contents;
modification times are those of the run). It holds:
  - many projects, each with package.json, a few source files and a .git folder;
  - node_modules folders shaped like installed ones: thousands of small files in
    packages node_modules/<pkg>/{package.json,README.md,lib/*.js}, scoped packages
    (@scope/x), nested node_modules inside packages, .bin symbolic links
    (.bin/x -> ../pkg/bin/x) and a few hard links;
  - one multi-package repository (root node_modules plus packages/*/node_modules);
  - one project holding about a fifth of all files.
Prints the number of regular-file entries written (each hard link counted).
"""

import argparse
import json
import os
import random
import sys

WORDS = (
    "alpha bravo charlie delta echo fox golf hotel india juliet kilo lima mike nova oscar "
    "papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu react vue core "
    "utils parse string array object stream buffer http json yaml glob path fs event emit "
    "color chalk debug ms semver minimist lodash async promise cache lru queue merge deep"
).split()
SCOPES = ("@babel", "@types", "@vue", "@jest", "@eslint", "@rollup", "@smithy", "@aws-sdk")

BLOB = bytes((ord("a") + (i * 7) % 26) if i % 61 else 10 for i in range(65536))


class Tree:
    def __init__(self, rng):
        self.rng = rng
        self.files = 0
        self.links = 0
        self.hardlinks = 0
        self.dirs = 0

    def mkdir(self, path):
        os.makedirs(path, exist_ok=True)
        self.dirs += 1

    def write(self, path, data=None, size=None):
        if data is None:
            if size is None:
                # Most package files are small; a few are tens of kilobytes.
                size = int(self.rng.lognormvariate(6.5, 1.1)) + 1
                size = min(size, len(BLOB))
            start = self.rng.randrange(0, len(BLOB) - size + 1)
            data = BLOB[start:start + size]
        elif isinstance(data, str):
            data = data.encode()
        with open(path, "wb") as f:
            f.write(data)
        self.files += 1

    def symlink(self, target, path):
        os.symlink(target, path)
        self.links += 1

    def hardlink(self, existing, path):
        os.link(existing, path)
        self.files += 1
        self.hardlinks += 1


def name(rng, used):
    while True:
        n = "-".join(rng.choice(WORDS) for _ in range(rng.choice((1, 1, 2, 2, 3))))
        if n not in used:
            used.add(n)
            return n


def package(t, pkg_dir, pkg_name, budget, depth, bin_links):
    """Writes one installed package of about `budget` files; returns files written."""
    rng = t.rng
    before = t.files
    t.mkdir(pkg_dir)
    t.write(os.path.join(pkg_dir, "package.json"),
            json.dumps({"name": pkg_name, "version": "%d.%d.%d" % (rng.randrange(10), rng.randrange(30), rng.randrange(20)),
                        "main": "lib/index.js", "license": "MIT"}, indent=2))
    t.write(os.path.join(pkg_dir, "README.md"))
    if rng.random() < 0.4:
        t.write(os.path.join(pkg_dir, "LICENSE"), size=1077)
    remaining = budget - (t.files - before)
    # Nested node_modules: a package depending on a version its parent cannot share.
    if depth < 3 and remaining > 12 and rng.random() < 0.12:
        nested = os.path.join(pkg_dir, "node_modules")
        t.mkdir(nested)
        share = rng.randint(remaining // 4, remaining // 2)
        used = set()
        while share > 0:
            n = rng.randint(3, max(3, min(share, 25)))
            package(t, os.path.join(nested, name(rng, used)), "dep", n, depth + 1, None)
            share -= n
        remaining = budget - (t.files - before)
    if bin_links is not None and rng.random() < 0.06:
        bdir = os.path.join(pkg_dir, "bin")
        t.mkdir(bdir)
        t.write(os.path.join(bdir, pkg_name.split("/")[-1]), "#!/usr/bin/env node\nrequire('../lib/index.js')\n")
        remaining -= 1
        bin_links.append(pkg_name)
    lib = os.path.join(pkg_dir, "lib")
    t.mkdir(lib)
    sub = lib
    i = 0
    while remaining > 0:
        if i and i % 12 == 0 and rng.random() < 0.5:
            sub = os.path.join(lib, rng.choice(WORDS) + str(i))
            t.mkdir(sub)
        t.write(os.path.join(sub, "%s%d.js" % (rng.choice(WORDS), i) if i else "index.js"))
        i += 1
        remaining -= 1
    return t.files - before


def node_modules(t, nm_dir, budget):
    """Fills one node_modules folder with about `budget` regular files."""
    rng = t.rng
    before = t.files
    t.mkdir(nm_dir)
    bins = []
    used = set()
    first_license = None
    while t.files - before < budget:
        left = budget - (t.files - before)
        n = min(left, max(3, int(rng.paretovariate(1.3) * 4)))
        n = min(n, 400)
        if rng.random() < 0.18:
            scope = rng.choice(SCOPES)
            if not os.path.isdir(os.path.join(nm_dir, scope)):
                t.mkdir(os.path.join(nm_dir, scope))
            pname = scope + "/" + name(rng, used)
        else:
            pname = name(rng, used)
        pdir = os.path.join(nm_dir, pname)
        package(t, pdir, pname, n, 0, bins)
        lic = os.path.join(pdir, "LICENSE")
        if os.path.exists(lic):
            # A content-addressed store links identical files; a few hard links here.
            if first_license is None:
                first_license = lic
            elif rng.random() < 0.05:
                os.unlink(lic)
                t.files -= 1
                t.hardlink(first_license, lic)
    if bins:
        bdir = os.path.join(nm_dir, ".bin")
        t.mkdir(bdir)
        for pname in bins:
            short = pname.split("/")[-1]
            t.symlink(os.path.join("..", pname, "bin", short), os.path.join(bdir, short))
    # .package-lock.json as installers write it.
    t.write(os.path.join(nm_dir, ".package-lock.json"), size=rng.randrange(2000, 60000))


def git_dir(t, gdir, count):
    rng = t.rng
    t.mkdir(gdir)
    for f in ("HEAD", "config", "description", "index"):
        t.write(os.path.join(gdir, f))
    objects = os.path.join(gdir, "objects")
    for i in range(max(0, count - 4)):
        d = os.path.join(objects, "%02x" % rng.randrange(256))
        if not os.path.isdir(d):
            t.mkdir(d)
        t.write(os.path.join(d, "%038x" % rng.getrandbits(152)))


def sources(t, pdir, count):
    rng = t.rng
    dirs = [pdir, os.path.join(pdir, "src"), os.path.join(pdir, "src", "components"), os.path.join(pdir, "test")]
    for d in dirs[1:]:
        t.mkdir(d)
    t.write(os.path.join(pdir, "README.md"))
    for i in range(max(0, count - 1)):
        t.write(os.path.join(rng.choice(dirs[1:]), "%s%d.%s" % (rng.choice(WORDS), i, rng.choice(("js", "ts", "svelte", "css")))))


def project(t, pdir, pname, budget, used):
    """A project: package.json, sources, .git and one node_modules (budget = all its files)."""
    rng = t.rng
    t.mkdir(pdir)
    t.write(os.path.join(pdir, "package.json"),
            json.dumps({"name": pname, "version": "1.0.0", "private": True}, indent=2))
    own = max(6, budget // 25)
    sources(t, pdir, own // 2)
    git_dir(t, os.path.join(pdir, ".git"), own - own // 2)
    node_modules(t, os.path.join(pdir, "node_modules"), budget - own - 1)


def monorepo(t, mdir, budget, used):
    rng = t.rng
    t.mkdir(mdir)
    t.write(os.path.join(mdir, "package.json"),
            json.dumps({"name": "monorepo", "private": True, "workspaces": ["packages/*"]}, indent=2))
    git_dir(t, os.path.join(mdir, ".git"), max(5, budget // 40))
    parts = 5
    root_share = budget // 2
    node_modules(t, os.path.join(mdir, "node_modules"), root_share)
    each = (budget - root_share - budget // 40) // parts
    for i in range(parts):
        pname = name(rng, used)
        pdir = os.path.join(mdir, "packages", pname)
        t.mkdir(pdir)
        t.write(os.path.join(pdir, "package.json"), json.dumps({"name": "@mono/" + pname}, indent=2))
        sources(t, pdir, max(3, each // 20))
        node_modules(t, os.path.join(pdir, "node_modules"), each - max(3, each // 20) - 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root", help="folder to fill (created; must be empty or absent)")
    ap.add_argument("--files", type=int, default=316000, help="regular files to write, about (default 316000)")
    ap.add_argument("--projects", type=int, default=30, help="projects besides the multi-package repository (default 30)")
    ap.add_argument("--seed", type=int, default=2, help="random seed (default 2)")
    a = ap.parse_args()
    if os.path.isdir(a.root) and os.listdir(a.root):
        sys.exit("make_tree.py: %s is not empty; remove it first" % a.root)
    rng = random.Random(a.seed)
    t = Tree(rng)
    t.mkdir(a.root)
    used = set()
    total = a.files
    big = total // 5
    mono = total // 10
    rest = total - big - mono
    # Skewed project sizes, none above 40% of the big one, so that one stays the largest.
    weights = [rng.paretovariate(1.2) for _ in range(a.projects - 1)]
    for _ in range(20):
        scale = rest / sum(weights)
        weights = [min(w, 0.4 * big / scale) for w in weights]
    scale = rest / sum(weights)
    groups = ["work", "personal", "clients/acme", "clients/globex", "oss", "archive/2021"]
    plan = [("big", big)] + [("p", max(40, int(w * scale))) for w in weights]
    for i, (kind, budget) in enumerate(plan):
        pname = name(rng, used)
        group = os.path.join(a.root, groups[i % len(groups)])
        project(t, os.path.join(group, pname), pname, budget, used)
    monorepo(t, os.path.join(a.root, "work", "monorepo"), mono, used)
    # A hidden tool cache with a project of its own, and a stray .git with a node_modules inside.
    project(t, os.path.join(a.root, ".cache", "tooling"), "tooling", 60, used)
    git_nm = os.path.join(a.root, "archive", ".git", "node_modules", "x")
    t.mkdir(git_nm)
    t.write(os.path.join(git_nm, "index.js"))
    print("%d files (%d hard links), %d symbolic links, %d folders written, under %s"
          % (t.files, t.hardlinks, t.links, t.dirs, a.root))


if __name__ == "__main__":
    main()
