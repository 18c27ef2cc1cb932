// Cancel while sizes are being measured, then Refresh: the new scan's rows come without
// waiting for the cancelled scan, and the new list holds exactly the new scan's rows.
//
// The tree lives on a tmpfs of the test's own (the order in which a folder lists is that
// file system's business, and nothing here depends on it) and is made big enough that
// measuring it takes seconds: one node_modules holds a seed of files and many hard-linked
// copies of it, each link counted by the measurement.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { bytesBelow, formatBytes, makeProject, mountTmpfs, removeTree, tempDir } from '../lib/tree.mjs';

// Measuring must last this long for the comparison below to say anything.
const SLOW_ENOUGH_MS = 1500;

/** Waits for the strip to say "Calculating sizes" and returns when it first did. */
async function measuringStarts(app) {
  await waitFor(async () => /^Calculating sizes/.test(squash((await app.screenState()).progress) ?? ''), 'sizes to be measured', 60000, 20);
  return Date.now();
}

test('Cancel, then Refresh: the new scan\'s rows come at once, and only they', { timeout: 300000 }, async (t) => {
  if (process.getuid() !== 0) return t.skip('mounting a tmpfs needs root');
  const workspace = tempDir();
  const mnt = path.join(workspace, 'mnt');
  const unmount = mountTmpfs(mnt, '1g');
  t.after(() => {
    unmount();
    removeTree(workspace);
  });

  const root = path.join(mnt, 'root');
  const folders = new Map();
  for (let i = 0; i < 10; i++) {
    const name = `p-${i}`;
    folders.set(name, makeProject(path.join(root, name), { name, modules: { 'dep/index.js': 1000 + i * 37 } }));
  }
  const big = makeProject(path.join(root, 'big'), { name: 'big', modules: {} });
  folders.set('big', big);
  const seed = path.join(big, 'seed');
  for (let d = 0; d < 100; d++) {
    fs.mkdirSync(path.join(seed, `pkg-${d}`, 'lib'), { recursive: true });
    for (let f = 0; f < 100; f++) fs.writeFileSync(path.join(seed, `pkg-${d}`, 'lib', `f${f}.js`), 'x'.repeat(1 + f));
  }
  let copies = 0;
  const grow = (n) => {
    for (let k = 0; k < n; k++) execFileSync('cp', ['-al', seed, path.join(big, `copy-${copies++}`)]);
  };
  grow(15);

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'cancel', async () => {
    // How long measuring takes when nobody cancels; the tree grows until that is seconds.
    // Only rescans count: the first scan also pays for the program's start (a cold page,
    // a cold cache), and a rescan of the same tree can be several times faster, too fast
    // to be cancelled.
    let measuring;
    for (let rescan = false; ; rescan = true) {
      const began = await measuringStarts(app);
      await app.waitIdle('the scan to finish', 120000);
      measuring = Date.now() - began;
      if (rescan && (measuring >= SLOW_ENOUGH_MS || copies >= 240)) break;
      if (measuring < SLOW_ENOUGH_MS && copies < 240) grow(copies);
      await app.clickText('Refresh');
    }
    assert.ok(measuring >= SLOW_ENOUGH_MS, `measuring took ${measuring} ms, too fast to tell waiting from not`);

    await app.clickText('Refresh');
    await measuringStarts(app);
    const before = await app.screenState();
    assert.ok(before.calculating > 0, 'rows carry calculating marks before Cancel');
    // Cancel at once: measuring may last little more than two seconds, and a screenshot
    // here could outlast it on a loaded machine.
    await app.clickText('Cancel');
    const after = await waitFor(async () => {
      const s = await app.screenState();
      return s.progress === null && s.calculating === 0 && s;
    }, 'Cancel to remove the strip and every calculating mark', 5000);
    assert.ok(after.rows.every((r) => !r.disabled), 'the boxes are usable after Cancel');

    const refreshed = Date.now();
    await app.clickText('Refresh');
    await waitFor(async () => (await app.screenState()).rows.length > 0, "the new scan's first rows", 60000, 20);
    const firstRows = Date.now() - refreshed;
    t.diagnostic(`measuring alone took ${measuring} ms; after Cancel, Refresh showed rows in ${firstRows} ms`);
    assert.ok(
      firstRows < measuring / 2,
      `the new rows came ${firstRows} ms after Refresh; the cancelled scan had about ${measuring} ms of measuring left`,
    );

    const final = await app.waitIdle('the scan started by Refresh', 120000);
    assert.deepEqual(final.rows.map((r) => r.name).sort(), [...folders.keys()].sort(), 'each project exactly once');
    for (const row of final.rows) {
      assert.equal(row.size, formatBytes(bytesBelow(folders.get(row.name))), `size of ${row.name}`);
    }
    assert.equal(final.banner, null);
    await app.screenshot('cancel-after-refresh');
  });
});
