// Deleting selected rows for real: the confirmation, the result's figures against what
// left the disk, the rescan, and a deletion in which one folder cannot be removed.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key, launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { bytesBelow, bytesFreedByRemoving, formatBytes, listing, makeProject, removeTree, tempDir } from '../lib/tree.mjs';

const dialogText = async (app) => squash((await app.screenState()).dialog);

async function select(app, names) {
  for (const name of names) await app.click(`input[aria-label="Select ${name}"]`, `the box of ${name}`);
  await waitFor(
    async () => (await app.screenState()).rows.filter((r) => r.checked).length === names.length,
    `${names.length} rows to be selected`,
  );
}

test('deleting two rows removes exactly their folders and reports what was freed', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'root');
  // A folder outside every node_modules that a link inside one points to: it must survive.
  const shared = path.join(root, 'shared-assets');
  fs.mkdirSync(shared, { recursive: true });
  fs.writeFileSync(path.join(shared, 'logo.svg'), '<svg/>');
  const a = makeProject(path.join(root, 'app-a'), {
    name: 'app-a',
    modules: { 'lib/x.js': 4000, 'lib/y.js': 1200, '.bin/tool': 300 },
  });
  fs.symlinkSync(shared, path.join(a, 'shared-link'));
  const b = makeProject(path.join(root, 'app-b'), { name: 'app-b', modules: { 'vue/index.js': 2500 } });
  const bNested = makeProject(path.join(root, 'app-b', 'examples', 'demo'), {
    name: 'app-b-demo',
    modules: { 'vite/index.js': 800 },
  });
  const c = makeProject(path.join(root, 'app-c'), { name: 'app-c', modules: { 'kept/index.js': 900 } });
  const doomed = [a, b, bNested];
  const freed = doomed.reduce((sum, folder) => sum + bytesBelow(folder), 0);
  // What the disk gets back: whole blocks, the folders' own included.
  const leaves = bytesFreedByRemoving(doomed);
  const before = listing(root);

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'delete', async () => {
    await app.waitIdle();
    await select(app, ['app-a', 'app-b']);

    // The confirmation lists every folder of both rows and asks in the plural.
    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.startsWith('Confirm Deletion'), 'the confirmation');
    const text = await dialogText(app);
    assert.ok(
      text.includes('Are you sure you want to delete 3 node_modules folders from 2 projects?'),
      `question: ${text}`,
    );
    assert.ok(text.includes(`Total size to be freed: ${formatBytes(freed)}`), `total: ${text}`);
    const listed = await app.js(`return [...document.querySelectorAll('[role=dialog] li')].map((li) => li.textContent);`);
    assert.deepEqual([...listed].sort(), [...doomed].sort(), 'the list holds every folder to delete');
    await app.screenshot('3-confirm');

    // Escape closes it without deleting anything.
    await app.pressKey(Key.ESCAPE);
    await waitFor(async () => (await app.screenState()).dialog === null, 'Escape to close the confirmation');
    assert.ok(doomed.every((f) => fs.existsSync(f)), 'nothing is deleted by cancelling');
    assert.equal((await app.screenState()).rows.filter((r) => r.checked).length, 2, 'cancelling keeps the selection');

    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.startsWith('Confirm Deletion'), 'the confirmation again');
    await app.clickText('Delete');
    await waitFor(async () => (await dialogText(app))?.includes('Cleanup Complete'), 'the result dialog', 30000);
    const result = await dialogText(app);
    assert.ok(result.includes('Node modules folders deleted 3'), result);
    assert.ok(result.includes(`Space freed ${formatBytes(leaves)}`), result);
    assert.ok(!result.includes('Failed to delete'), result);
    assert.equal((await app.screenState()).banner, null);
    await app.screenshot('3-result');

    // What left the disk is exactly the three folders; everything else is as it was.
    const after = listing(root);
    const expected = new Map(
      [...before].filter(([rel]) => !doomed.some((f) => path.join(root, rel) === f || path.join(root, rel).startsWith(f + path.sep))),
    );
    assert.deepEqual(after, expected, 'the tree after deletion');
    assert.ok(fs.existsSync(path.join(shared, 'logo.svg')), 'the link target outside survived');

    // Closing rescans: only the untouched project is left.
    await app.clickText('Close');
    await waitFor(async () => (await app.screenState()).dialog === null, 'the result dialog to close');
    const s = await app.waitIdle('the rescan after closing the result');
    assert.deepEqual(s.rows.map((r) => [r.name, r.size]), [['app-c', formatBytes(bytesBelow(c))]]);
    await app.screenshot('3-after-rescan');
  });
});

// Makes one file below `folder` impossible to remove, for whoever runs the suite: the
// immutable attribute for root (who may remove anything else), a read-only folder for
// anyone else. Returns the undo.
function lockInside(folder) {
  const locked = path.join(folder, 'locked');
  fs.mkdirSync(locked, { recursive: true });
  const file = path.join(locked, 'held.js');
  fs.writeFileSync(file, 'x'.repeat(700));
  if (process.getuid() === 0) {
    execFileSync('chattr', ['+i', file]);
    return () => execFileSync('chattr', ['-i', file]);
  }
  fs.chmodSync(locked, 0o555);
  return () => fs.chmodSync(locked, 0o755);
}

test('a deletion where one folder cannot be removed reports the failure and removes the rest', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  const root = path.join(workspace, 'root');
  const one = makeProject(path.join(root, 'one'), { name: 'one', modules: { 'a/index.js': 3000 } });
  const two = makeProject(path.join(root, 'two'), { name: 'two', modules: { 'b/index.js': 4000 } });
  const stuck = makeProject(path.join(root, 'stuck'), { name: 'stuck', modules: { 'c/index.js': 500 } });
  const unlock = lockInside(stuck);
  t.after(() => {
    unlock();
    removeTree(workspace);
  });
  // What leaves the disk: both folders, and of the stuck one what went before the error
  // ended its removal (which depends on the order the folder lists its entries in, and on
  // which of its parts were removed at the same time): counted from what is left after.
  const before = bytesFreedByRemoving([one, two, stuck]);

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'delete-failure', async () => {
    await app.waitIdle();
    await app.click('thead input[type=checkbox]', 'the select-all box');
    await waitFor(async () => (await app.screenState()).rows.every((r) => r.checked), 'every row to be selected');
    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.startsWith('Confirm Deletion'), 'the confirmation');
    assert.ok((await dialogText(app)).includes('delete 3 node_modules folders from 3 projects?'));
    await app.clickText('Delete');

    await waitFor(async () => (await dialogText(app))?.includes('Cleanup Finished'), 'the result dialog with a failure', 30000);
    const result = await dialogText(app);
    assert.ok(result.includes('Node modules folders deleted 2'), result);
    const leaves = before - bytesFreedByRemoving([stuck]);
    assert.ok(result.includes(`Space freed ${formatBytes(leaves)}`), result);
    assert.ok(result.includes('Failed to delete 1'), result);
    assert.ok(!result.includes('Cleanup Complete'), result);
    const s = await app.screenState();
    assert.equal(s.banner, 'Failed to delete 1 folder(s)');
    assert.deepEqual(s.rows.map((r) => r.name), ['stuck'], 'behind the dialog only the failed folder is listed');
    assert.ok(!fs.existsSync(one) && !fs.existsSync(two), 'the other folders are gone');
    assert.ok(fs.existsSync(stuck), 'the locked folder is still there');
    await app.screenshot('4-failure-result');

    // Closing rescans, which clears the banner; the folder that stayed is found again.
    await app.clickText('Close');
    const after = await app.waitIdle('the rescan after closing the result');
    assert.equal(after.banner, null);
    assert.deepEqual(after.rows.map((r) => r.name), ['stuck']);
    await app.screenshot('4-after-rescan');
  });
});
