// A node_modules folder that belongs to an installed program (here an editor extension
// under the home folder) is marked, left out of select-all, listed apart by the
// confirmation, and still deletable on its own.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

const dialogText = async (app) => squash((await app.screenState()).dialog);
const checked = (s) => s.rows.filter((r) => r.checked).map((r) => r.name).sort();

test('a folder an editor extension uses is marked and not taken by select-all', { timeout: 120000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const home = path.join(workspace, 'home');
  const one = makeProject(path.join(home, 'code', 'one'), { name: 'one' });
  const two = makeProject(path.join(home, 'code', 'two'), { name: 'two' });
  const ext = makeProject(path.join(home, '.vscode', 'extensions', 'acme.tool-1.2.3'), { name: 'acme-tool' });

  rememberRoot(path.join(workspace, 'data'), home);
  const app = await launch(t, { workspace, env: { HOME: home } });
  await saveScreenOnFailure(app, 'in-use', async () => {
    const s = await app.waitIdle();
    const byName = Object.fromEntries(s.rows.map((r) => [r.name, r]));
    assert.deepEqual(Object.keys(byName).sort(), ['acme-tool', 'one', 'two']);
    const [mark] = byName['acme-tool'].marks;
    assert.equal(mark?.[0], '⚠ In use', `the extension's row is marked: ${JSON.stringify(byName['acme-tool'].marks)}`);
    assert.match(mark[1], /editor/, 'the mark gives the reason');
    assert.deepEqual(byName.one.marks, [], 'a project is not marked');

    await app.click('thead input[type=checkbox]', 'the select-all box');
    await waitFor(async () => checked(await app.screenState()).length === 2, 'select-all to select');
    const all = await app.screenState();
    assert.deepEqual(checked(all), ['one', 'two'], 'select-all leaves the extension out');
    assert.equal(all.selectAll.checked, true, 'and counts as all selected');
    await app.screenshot('in-use-table');

    // Taken by hand, it is listed apart under a warning.
    await app.click('input[aria-label="Select acme-tool"]', 'the box of the extension');
    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.startsWith('Confirm Deletion'), 'the confirmation');
    const lists = await app.js(`
      return [...document.querySelectorAll('[role=dialog] ul')].map((ul) =>
        [ul.getAttribute('aria-label'), [...ul.querySelectorAll('li')].map((li) => li.textContent.trim())]);`);
    assert.deepEqual(
      lists.map(([label, items]) => [label, items.map((i) => i.split(' (')[0]).sort()]),
      [
        ['Folders to delete', [one, two].sort()],
        ['Folders in use by installed programs', [ext]],
      ],
    );
    assert.match(await dialogText(app), /belong to installed programs/);
    await app.screenshot('in-use-confirm');
    await app.clickText('Cancel');
    await waitFor(async () => (await app.screenState()).dialog === null, 'Cancel to close the confirmation');

    // Alone, it is deleted like any other folder. (Every other row is selected, so
    // select-all empties the selection.)
    await app.click('thead input[type=checkbox]', 'the select-all box');
    await waitFor(async () => checked(await app.screenState()).length === 0, 'select-all to empty the selection');
    await app.click('input[aria-label="Select acme-tool"]', 'the box of the extension');
    await waitFor(async () => checked(await app.screenState()).join() === 'acme-tool', 'only the extension selected');
    await app.clickText('Delete Selected');
    await waitFor(async () => (await dialogText(app))?.includes('delete 1 node_modules folder from 1 project?'), 'the confirmation');
    await app.clickText('Delete');
    await waitFor(async () => (await dialogText(app))?.includes('Cleanup Complete'), 'the result', 30000);
    assert.ok(!fs.existsSync(ext), 'the extension folder is gone');
    assert.ok(fs.existsSync(one) && fs.existsSync(two), 'the projects stay');
  });
});
