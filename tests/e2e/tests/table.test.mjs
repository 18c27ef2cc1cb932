// A start with a remembered root: scanned at once, a monorepo as one row, sorting by
// every heading, selection that follows the rows, select-all and unselect.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { launch, pageDate, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { bytesBelow, formatBytes, makeProject, removeTree, tempDir } from '../lib/tree.mjs';

test('remembered root: scanned at once, grouped, sorted, selected', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'projects');
  const when = (iso) => new Date(iso);
  // Names, sizes and times chosen so that every sort gives a different order.
  const zeta = makeProject(path.join(root, 'old'), {
    name: 'zeta-old',
    modules: { 'lodash/index.js': 5000 },
    modified: when('2019-03-05T12:00:00Z'),
  });
  const mono = makeProject(path.join(root, 'mono'), {
    name: 'alpha-mono',
    modules: { 'tslib/index.js': 2000 },
    modified: when('2021-06-01T12:00:00Z'),
  });
  const monoUi = makeProject(path.join(root, 'mono', 'packages', 'ui'), {
    name: 'alpha-ui',
    modules: { 'react/index.js': 1500 },
    modified: when('2021-06-01T12:00:00Z'),
  });
  // Shares the prefix "mono" but is not inside it: a row of its own.
  const mid = makeProject(path.join(root, 'mono2'), {
    name: 'mid-lib',
    modules: { 'a/index.js': 6000, 'b/lib/deep.js': 3000 },
    modified: when('2023-01-10T12:00:00Z'),
  });

  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'table', async () => {
    const first = await app.screenState();
    assert.equal(first.folderBar, root, 'the folder bar shows the remembered root from the start');

    const s = await app.waitIdle('the scan of the remembered root');
    const byName = Object.fromEntries(s.rows.map((r) => [r.name, r]));
    assert.deepEqual(Object.keys(byName).sort(), ['alpha-mono', 'mid-lib', 'zeta-old'], 'one row per outer project');
    assert.equal(byName['alpha-mono'].path, path.join(root, 'mono'));
    assert.equal(byName['alpha-mono'].badge, '2', 'the monorepo row counts its two folders');
    assert.equal(byName['alpha-mono'].size, formatBytes(bytesBelow(mono) + bytesBelow(monoUi)), 'summed size');
    assert.equal(byName['mid-lib'].badge, null, 'a row with one folder has no badge');
    assert.equal(byName['mid-lib'].size, formatBytes(bytesBelow(mid)));
    assert.equal(byName['zeta-old'].size, formatBytes(bytesBelow(zeta)));
    assert.equal(byName['zeta-old'].date, await pageDate(app, Date.parse('2019-03-05T12:00:00Z')));
    assert.equal(byName['mid-lib'].date, await pageDate(app, Date.parse('2023-01-10T12:00:00Z')));

    const order = async () => (await app.screenState()).rows.map((r) => r.name);
    const mark = async () => (await app.screenState()).sortMark;
    // Untouched longest first before any click.
    assert.deepEqual(await order(), ['zeta-old', 'alpha-mono', 'mid-lib']);
    assert.deepEqual(await mark(), ['LAST MODIFIED ↑']);

    // Select two rows, then sort: the selection follows the rows.
    await app.click('input[aria-label="Select zeta-old"]');
    await app.click('input[aria-label="Select mid-lib"]');
    const selectedSize = formatBytes(bytesBelow(zeta) + bytesBelow(mid));
    await waitFor(async () => squash((await app.screenState()).footer).startsWith(`2 selected ${selectedSize} to free`), 'the footer to count two selected rows');

    const sorts = [
      ['size', ['mid-lib', 'zeta-old', 'alpha-mono'], 'SIZE ↓'],
      ['size', ['alpha-mono', 'zeta-old', 'mid-lib'], 'SIZE ↑'],
      ['name', ['alpha-mono', 'mid-lib', 'zeta-old'], 'PROJECT ↑'],
      ['name', ['zeta-old', 'mid-lib', 'alpha-mono'], 'PROJECT ↓'],
      ['lastModified', ['mid-lib', 'alpha-mono', 'zeta-old'], 'LAST MODIFIED ↓'],
      ['lastModified', ['zeta-old', 'alpha-mono', 'mid-lib'], 'LAST MODIFIED ↑'],
    ];
    for (const [field, expected, expectedMark] of sorts) {
      await app.click(`thead th.sortable.col-${field} button`, `the ${field} heading`);
      await waitFor(async () => (await mark())[0] === expectedMark, `the sort mark ${expectedMark}`);
      const rows = (await app.screenState()).rows;
      assert.deepEqual(rows.map((r) => r.name), expected, `order after clicking ${field} (${expectedMark})`);
      assert.deepEqual(
        rows.filter((r) => r.checked && r.selected).map((r) => r.name).sort(),
        ['mid-lib', 'zeta-old'],
        `the selection after sorting by ${field}`,
      );
    }
    await app.screenshot('2-sorted-selection');

    // Select all, unselect one, select all again, then unselect all.
    const selectAll = 'thead input[type=checkbox]';
    await app.click(selectAll, 'the select-all box');
    let state = await waitFor(async () => {
      const st = await app.screenState();
      return st.rows.every((r) => r.checked) && st;
    }, 'every row to be selected');
    assert.equal(state.selectAll.checked, true);
    assert.match(squash(state.footer), /^3 selected /);
    assert.equal(state.deleteEnabled, true);

    await app.click('input[aria-label="Select alpha-mono"]');
    state = await waitFor(async () => {
      const st = await app.screenState();
      return st.rows.filter((r) => r.checked).length === 2 && st;
    }, 'one row to be unselected');
    assert.equal(state.selectAll.checked, false, 'the heading box unticks when one row is unselected');

    await app.click(selectAll, 'the select-all box');
    await waitFor(async () => (await app.screenState()).rows.every((r) => r.checked), 'select-all with some selected to select all');
    await app.click(selectAll, 'the select-all box');
    state = await waitFor(async () => {
      const st = await app.screenState();
      return st.rows.every((r) => !r.checked) && st;
    }, 'select-all with all selected to unselect all');
    assert.equal(state.selectAll.checked, false);
    assert.match(squash(state.footer), /^0 selected 0 B to free/);
    assert.equal(state.deleteEnabled, false, 'Delete Selected is disabled with nothing selected');
    await app.screenshot('2-table');
  });
});
