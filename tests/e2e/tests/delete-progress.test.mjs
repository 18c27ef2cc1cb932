// A deletion followed row by row, on a file system of the test's own (a tmpfs) so that
// df's figure moves only with it: the rows stay on screen, each shows it is being removed
// and goes when its folder is gone, and "Space freed" is what df saw leave, on a tree in
// which some files are hard links to a package store outside every node_modules.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { diskUsed, makeProject, mountTmpfs, parseBytes, removeTree, tempDir } from '../lib/tree.mjs';

const dialogText = async (app) => squash((await app.screenState()).dialog);

/** `count` files of 1 to 6000 bytes below `folder`, 200 to a package. */
function fill(folder, count, seed) {
  for (let i = 0; i < count; i++) {
    const dir = path.join(folder, `pkg-${Math.floor(i / 200)}`);
    if (i % 200 === 0) fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `f${i}.js`), Buffer.alloc(1 + ((i * 7919 + seed * 104729) % 6000), 0x62));
  }
}

test('rows go one by one, and Space freed is what df saw leave', { timeout: 150000 }, async (t) => {
  if (process.getuid() !== 0) return t.skip('mounting a tmpfs needs root');
  const workspace = tempDir();
  const mnt = path.join(workspace, 'mnt');
  const unmount = mountTmpfs(mnt, '768m');
  t.after(() => {
    unmount();
    removeTree(workspace);
  });

  const root = path.join(mnt, 'root');
  // Folders of growing size, so that they finish at different times.
  const plain = [
    ['tiny', 40],
    ['small', 1500],
    ['medium', 6000],
    ['large', 12000],
  ].map(([name, files], i) => {
    const nm = makeProject(path.join(root, name), { name, modules: {} });
    fill(nm, files, i);
    return nm;
  });
  // Many empty files more in the largest: its removal then takes a good many of the page's
  // frames even on a fast, idle machine, without changing the bytes the figures compare.
  for (let i = 0; i < 30000; i++) {
    const dir = path.join(plain[3], `empty-${Math.floor(i / 500)}`);
    if (i % 500 === 0) fs.mkdirSync(dir);
    fs.closeSync(fs.openSync(path.join(dir, `e${i}`), 'w'));
  }
  // A package store outside the root, and a project whose folder is mostly links into it:
  // deleting that folder frees only its own few files.
  const store = path.join(mnt, 'store');
  fill(store, 3000, 9);
  const linked = makeProject(path.join(root, 'linked'), { name: 'linked', modules: { 'own/index.js': 3000 } });
  for (const pkg of fs.readdirSync(store)) {
    fs.mkdirSync(path.join(linked, pkg));
    for (const f of fs.readdirSync(path.join(store, pkg))) fs.linkSync(path.join(store, pkg, f), path.join(linked, pkg, f));
  }
  // Two folders sharing files with each other only: those leave with the second.
  const pairA = makeProject(path.join(root, 'pair-a'), { name: 'pair-a', modules: {} });
  const pairB = makeProject(path.join(root, 'pair-b'), { name: 'pair-b', modules: {} });
  fill(pairA, 800, 5);
  fs.cpSync(path.join(pairA, 'pkg-0'), path.join(pairB, 'pkg-0'), { recursive: true }); // own copies
  for (const f of fs.readdirSync(path.join(pairA, 'pkg-1'))) {
    fs.mkdirSync(path.join(pairB, 'pkg-1'), { recursive: true });
    fs.linkSync(path.join(pairA, 'pkg-1', f), path.join(pairB, 'pkg-1', f));
  }
  const keep = makeProject(path.join(root, 'keep'), { name: 'keep', modules: { 'k/index.js': 5000 } });
  const doomed = ['tiny', 'small', 'medium', 'large', 'linked', 'pair-a', 'pair-b'];

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'delete-progress', async () => {
    const s = await app.waitIdle('the scan', 60000);
    assert.deepEqual(s.rows.map((r) => r.name).sort(), [...doomed, 'keep'].sort());
    const shared = Object.fromEntries(s.rows.map((r) => [r.name, r.shared]));
    assert.equal(shared.linked, 'mostly shared with other copies; deleting frees little', 'the linked folder says so');
    assert.equal(shared.large, null, 'a folder of its own files does not');

    await app.click('thead input[type=checkbox]', 'the select-all box');
    await app.click('input[aria-label="Select keep"]', 'the box of keep');
    await waitFor(async () => squash((await app.screenState()).footer)?.startsWith(`${doomed.length} selected`), 'the selection');
    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.startsWith('Confirm Deletion'), 'the confirmation');
    assert.match(await dialogText(app), /Will really leave the disk: about [\d.]+ [KMG]?B/, 'the confirmation tells the real figure');
    await app.screenshot('progress-confirm');

    // Record every state of the rows and the footer from here on, as the page draws them.
    await app.js(`
      const seen = (window.__states = []);
      const take = () => {
        const rows = [...document.querySelectorAll('tbody tr.row')].map((tr) =>
          tr.querySelector('.name').textContent + ':' + [...tr.querySelectorAll('.mark')].map((m) => m.textContent.trim()).join(','));
        const state = JSON.stringify({ rows, footer: document.querySelector('footer')?.innerText.replace(/\\s+/g, ' ').trim() });
        if (seen.at(-1) !== state) seen.push(state);
      };
      new MutationObserver(take).observe(document.querySelector('main'), { subtree: true, childList: true, characterData: true, attributes: true });`);
    const before = diskUsed(mnt);
    await app.clickText('Delete');
    await waitFor(async () => (await dialogText(app))?.includes('Cleanup Complete'), 'the result', 60000);
    const freedByDf = before - diskUsed(mnt);
    t.diagnostic(`df saw ${freedByDf} bytes leave`);
    await app.screenshot('progress-result');

    const result = await dialogText(app);
    assert.ok(result.includes(`Node modules folders deleted ${doomed.length}`), result);
    const shown = parseBytes(/Space freed ([\d.]+ [KMG]?B)/.exec(result)[1]);
    assert.ok(
      Math.abs(shown - freedByDf) <= freedByDf * 0.03,
      `Space freed ${shown} bytes against ${freedByDf} bytes that left the file system`,
    );
    assert.ok(fs.existsSync(path.join(store, 'pkg-0', 'f0.js')), 'the store outside is untouched');
    assert.ok(fs.existsSync(keep), 'the unselected folder stays');

    const states = (await app.js('return window.__states;')).map((x) => JSON.parse(x));
    const doomedLeft = (st) => st.rows.filter((r) => doomed.includes(r.split(':')[0]));
    assert.ok(
      states.some((st) => doomedLeft(st).length === doomed.length && doomedLeft(st).every((r) => r.endsWith(':Removing…'))),
      'every selected row showed that it was being removed',
    );
    const counts = [...new Set(states.map((st) => doomedLeft(st).length))];
    t.diagnostic(`rows left seen: ${counts.join(', ')}`);
    assert.ok(
      counts.some((n) => n > 0 && n < doomed.length),
      `rows went one by one, not all at once (rows left seen: ${counts.join(', ')})`,
    );
    assert.ok(
      states.some((st) => /Deleting folders [1-9]\d* of 7 done/.test(st.footer) && !st.footer.includes('7 of 7')),
      'the footer counted the folders done',
    );
  });
});
