// Real folder trees with real node_modules folders, and the figures the program should
// show for them, worked out here independently of it.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function tempDir(prefix = 'sweepwell-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/**
 * Makes one project: a package.json with `name` (none when null), source files, and a
 * node_modules folder holding `modules` as { relative path: byte count }. Every file of
 * the project outside node_modules gets the time `modified` (a Date), so the newest
 * change of the project is known exactly.
 */
export function makeProject(dir, { name, modules = { 'dep/index.js': 1000 }, modified = null, src = true }) {
  fs.mkdirSync(dir, { recursive: true });
  if (name !== null) fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name, version: '1.0.0' }));
  if (src) {
    fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'src', 'index.js'), `export const project = ${JSON.stringify(name)};\n`);
  }
  for (const [rel, bytes] of Object.entries(modules)) {
    const file = path.join(dir, 'node_modules', rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.alloc(bytes, 0x61));
  }
  if (modified) touchProject(dir, modified);
  return path.join(dir, 'node_modules');
}

/** Gives every regular file of the project outside node_modules the time `when`. */
export function touchProject(dir, when) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules') continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) touchProject(full, when);
    else if (entry.isFile()) fs.utimesSync(full, when, when);
  }
}

/** Bytes of the regular files below `folder`, links not followed: what deleting it frees. */
export function bytesBelow(folder) {
  let total = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) total += bytesBelow(full);
    else if (entry.isFile()) total += fs.lstatSync(full).size;
  }
  return total;
}

/**
 * Every entry below `root` with its kind, and for files their size and time: a listing
 * to compare before and after a deletion. Folder times are left out, since removing a
 * child changes its parent's.
 */
export function listing(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const rel = path.relative(root, full);
      const st = fs.lstatSync(full);
      if (entry.isDirectory()) {
        out.set(rel, 'dir');
        walk(full);
      } else if (entry.isSymbolicLink()) {
        out.set(rel, `link -> ${fs.readlinkSync(full)}`);
      } else {
        out.set(rel, `file ${st.size} ${st.mtimeMs}`);
      }
    }
  };
  walk(root);
  return out;
}

/** The page's own size text: 1024-based, one decimal, exact halves rounded up. */
export function formatBytes(bytes) {
  const units = [
    [1073741824, ' GB'],
    [1048576, ' MB'],
    [1024, ' KB'],
  ];
  for (const [unit, suffix] of units) {
    if (bytes >= unit) {
      const tenths = Math.floor((bytes * 10) / unit + 0.5);
      return `${(tenths / 10).toFixed(1)}${suffix}`;
    }
  }
  return `${bytes} B`;
}

export function removeTree(dir) {
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 });
}

/**
 * Mounts a tmpfs of its own at `dir` (made if missing), so that a test's tree lists in
 * the order that file system gives and its free space moves only with the test. Needs
 * root, as CI has. Returns the undo.
 */
export function mountTmpfs(dir, size = '512m') {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'sweepwell-e2e', dir]);
  return () => {
    try {
      execFileSync('umount', ['-l', dir]);
    } catch {}
  };
}

/** Bytes in use on the file system that holds `dir`, as df counts them. */
export function diskUsed(dir) {
  const s = fs.statfsSync(dir);
  return (s.blocks - s.bfree) * s.bsize;
}

/** A size text of the page ("12.3 MB") back to bytes, to the precision it shows. */
export function parseBytes(text) {
  const m = /^([\d.]+) (B|KB|MB|GB)$/.exec(text.trim());
  if (!m) throw new Error(`not a size: ${text}`);
  return Number(m[1]) * { B: 1, KB: 1024, MB: 1048576, GB: 1073741824 }[m[2]];
}

/**
 * Bytes that leave the disk when `folders` are removed whole: the allocated blocks of
 * every file whose links all lie inside them, and of the folders themselves.
 */
export function bytesFreedByRemoving(folders) {
  const files = new Map();
  let total = 0;
  const walk = (dir) => {
    total += fs.lstatSync(dir).blocks * 512;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
        continue;
      }
      const st = fs.lstatSync(full);
      const key = `${st.dev}:${st.ino}`;
      const file = files.get(key) ?? { blocks: st.blocks, nlink: st.nlink, inside: 0 };
      file.inside++;
      files.set(key, file);
    }
  };
  folders.forEach(walk);
  for (const file of files.values()) if (file.inside >= file.nlink) total += file.blocks * 512;
  return total;
}
