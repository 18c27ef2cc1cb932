// Details of the table and the progress strip as the real engine lays them out: the empty
// row does not light up under the pointer, the heading box of an empty table keeps the
// pointer cursor, the sticky heading stays at the top with its focus ring inside it, and
// the strip's detail sits 8 px after the phase.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key, launch, rememberRoot, saveScreenOnFailure, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

test('an empty table: no hover on the empty row, the pointer over the heading box', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'empty');
  fs.mkdirSync(root, { recursive: true });
  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'table-empty', async () => {
    await waitFor(async () => (await app.screenState()).emptyRow, 'the empty row');
    const background = () => app.js(`return getComputedStyle(document.querySelector('tbody tr')).backgroundColor`);
    const before = await background();
    const cell = await app.find('tbody td.empty');
    await app.driver.actions().move({ origin: cell }).perform();
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await app.js(`return document.querySelector('tbody tr:hover') !== null`), true, 'the pointer is over the row');
    assert.equal(await background(), before, 'the empty row keeps its background under the pointer');
    const box = await app.js(`const b = document.querySelector('thead input'); return { disabled: b.disabled, cursor: getComputedStyle(b).cursor }`);
    assert.deepEqual(box, { disabled: true, cursor: 'pointer' });
  });
});

test('a long table: the heading stays on top, its focus ring inside; the strip detail 8 px after the phase', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'projects');
  // Enough entries that measuring them keeps the progress strip up for several frames even on
  // an idle machine: the page draws the events of one frame together, so a rescan that ends
  // within a frame never shows the strip. One folder holds 3,000 small files and 40
  // hard-linked copies of them, 120,000 entries that cost one link each to make.
  const manyFiles = Object.fromEntries(Array.from({ length: 3000 }, (_, i) => [`seed/m${i % 50}/f${i}.js`, 1]));
  for (let i = 0; i < 14; i++) {
    const dir = makeProject(path.join(root, `p${String(i).padStart(2, '0')}`), { name: `p${i}`, modules: i === 0 ? manyFiles : undefined });
    if (i === 0) {
      for (let k = 0; k < 40; k++) execFileSync('cp', ['-al', path.join(dir, 'seed'), path.join(dir, `copy-${k}`)]);
    }
  }
  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace, width: 600, height: 400 });
  await saveScreenOnFailure(app, 'table-details', async () => {
    await app.waitIdle();
    const layout = await app.js(`
      const scroller = document.querySelector('.scroller');
      scroller.scrollTop = 150;
      const th = document.querySelector('thead th');
      return { scrolled: scroller.scrollTop, thTop: th.getBoundingClientRect().top, top: scroller.getBoundingClientRect().top };`);
    assert.ok(layout.scrolled > 100, 'the body scrolls');
    assert.equal(layout.thTop, layout.top, 'the heading stays at the top of the card');

    // Keyboard focus on the first sortable heading: its ring is drawn inside the button.
    await app.js(`document.querySelector('thead input').focus()`);
    await app.pressKey(Key.TAB);
    const ring = await app.js(`
      const b = document.activeElement, s = getComputedStyle(b);
      return { inHeading: !!b.closest('thead'), style: s.outlineStyle, offset: s.outlineOffset, width: s.outlineWidth };`);
    assert.deepEqual(ring, { inHeading: true, style: 'solid', offset: '-2px', width: '2px' });
    await app.screenshot('table-scrolled-heading-focus');

    // The strip shows while the rescan runs: measure it the moment it is drawn.
    await app.js(`
      window.__gap = undefined;
      new MutationObserver((_, observer) => {
        const phase = document.querySelector('[role=status] .phase');
        const detail = document.querySelector('[role=status] .detail');
        if (!phase || !detail || window.__gap !== undefined) return;
        window.__gap = detail.getBoundingClientRect().left - phase.getBoundingClientRect().right;
        observer.disconnect();
      }).observe(document.body, { childList: true, subtree: true });`);
    // A rescan of this small tree can be over between two looks on a fast machine, so a
    // rescan that was never seen with its strip is simply run again.
    let gap;
    for (let attempt = 1; gap === undefined; attempt++) {
      await app.waitIdle('the previous scan');
      await app.pressKey(Key.F5);
      try {
        gap = await waitFor(() => app.js('return window.__gap'), 'the progress strip to show', 5000, 20);
      } catch (err) {
        if (attempt === 3) throw err;
      }
    }
    assert.equal(gap, 8);
    await app.waitIdle('the rescan');
  });
});
