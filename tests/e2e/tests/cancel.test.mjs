// Cancel while rows are still calculating, then Refresh while the native side is still
// running the cancelled scan: the new list must hold exactly the new scan's rows.
//
// The native scan cannot be stopped, so the test holds it: one project's package.json is
// a FIFO, and reading it waits until the test writes a name into it. Projects found
// before it are on screen with their calculating marks meanwhile.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { App, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { bytesBelow, formatBytes, makeProject, removeTree, tempDir } from '../lib/tree.mjs';

/**
 * Lets the scan that waits on `fifo` go on by writing a package.json into it. The FIFO
 * moves aside first (the waiting scan holds it already) and a plain package.json takes
 * its place, so that later scans read that instead of waiting again.
 */
async function release(fifo, name) {
  const aside = `${fifo}.held`;
  let fd;
  await waitFor(async () => {
    try {
      fd = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
      return true;
    } catch {
      return false; // no reader yet
    }
  }, 'the scan to be waiting on the held package.json', 15000);
  fs.renameSync(fifo, aside);
  fs.writeFileSync(fifo, JSON.stringify({ name }));
  fs.writeSync(fd, JSON.stringify({ name }));
  fs.closeSync(fd);
}

test('cancel with rows calculating, then Refresh: exactly the new scan\'s rows', { timeout: 150000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));

  // The held project may come first in the walk (listing order is the file system's);
  // then nothing is on screen to cancel, and the test tries again with other names.
  for (let attempt = 1; attempt <= 4; attempt++) {
    const root = path.join(workspace, `root-${attempt}`);
    const folders = new Map();
    for (let i = 0; i < 12; i++) {
      const name = `p${attempt}-${i}`;
      folders.set(name, makeProject(path.join(root, name), { name, modules: { 'dep/index.js': 1000 + i * 37 } }));
    }
    const heldName = `held-${attempt}`;
    const held = path.join(root, heldName);
    folders.set(heldName, makeProject(held, { name: null, modules: { 'dep/index.js': 4321 } }));
    const fifo = path.join(held, 'package.json');
    execFileSync('mkfifo', [fifo]);

    const appDir = path.join(workspace, `app-${attempt}`);
    rememberRoot(path.join(appDir, 'data'), root);
    const app = await App.start({ workspace: appDir });
    let released = false;
    const began = Date.now();
    try {
      const shown = await waitFor(async () => {
        const s = await app.screenState();
        return (s.rows.length > 0 || (s.scanning && Date.now() - began > 4000)) && s;
      }, 'the first rows, or the scan held before any', 20000);
      if (shown.rows.length === 0) {
        // Held before anything was found: let it finish and try other names.
        await release(fifo, heldName);
        released = true;
        continue;
      }
      await saveScreenOnFailure(app, 'cancel', async () => {
        const before = await app.screenState();
        assert.match(squash(before.progress), /^Scanning directory \d+ found in \d+ projects? Cancel$/);
        assert.ok(before.calculating > 0, 'rows carry calculating marks before Cancel');
        assert.ok(before.rows.every((r) => r.disabled), 'boxes are inactive while busy');
        await app.screenshot('6-before-cancel');

        await app.clickText('Cancel');
        const after = await waitFor(async () => {
          const s = await app.screenState();
          return s.progress === null && s.calculating === 0 && s;
        }, 'Cancel to remove the strip and every calculating mark');
        assert.ok(after.rows.length > 0);
        assert.ok(after.rows.every((r) => !r.disabled), 'the boxes are usable after Cancel');
        assert.equal(after.selectAll.disabled, false);
        // Usable means usable: select a row, the footer follows.
        await app.click(`input[aria-label="Select ${after.rows[0].name}"]`);
        await waitFor(async () => squash((await app.screenState()).footer).startsWith('1 selected'), 'the footer to count the selected row');
        assert.equal((await app.screenState()).deleteEnabled, true);
        await app.screenshot('6-after-cancel');

        // Refresh while the cancelled scan is still held on the native side, then let it go:
        // its late events (the held project, all sizes, its end) must not reach the new list.
        await app.clickText('Refresh');
        await release(fifo, heldName);
        released = true;
        const final = await app.waitIdle('the scan started by Refresh', 30000);
        const names = final.rows.map((r) => r.name).sort();
        assert.deepEqual(names, [...folders.keys()].sort(), 'each project exactly once');
        for (const row of final.rows) {
          assert.equal(row.size, formatBytes(bytesBelow(folders.get(row.name))), `size of ${row.name}`);
        }
        assert.equal(squash(final.footer).startsWith('0 selected'), true, 'a new scan starts with no selection');
        assert.equal(final.banner, null);
        await app.screenshot('6-after-refresh');
      });
      return;
    } finally {
      if (!released) await release(fifo, heldName).catch(() => {});
      await app.stop();
    }
  }
  assert.fail('the held project came first in the walk on every attempt');
});
