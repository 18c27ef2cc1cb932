// A first start with nothing remembered: the empty state, the real folder chooser
// (dismissed once, then answered), the root remembered in config.json, the scan.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { configFile, holds, launch, readConfig, saveScreenOnFailure, waitFor } from '../lib/app.mjs';
import { bytesBelow, formatBytes, makeProject, removeTree, tempDir } from '../lib/tree.mjs';

test('first start: empty state, folder chooser, root remembered, table filled', { timeout: 120000 }, async (t) => {
  const root = path.join(tempDir(), 'code');
  t.after(() => removeTree(path.dirname(root)));
  const web = makeProject(path.join(root, 'web'), { name: 'web-shop', modules: { 'react/index.js': 7000 } });
  const api = makeProject(path.join(root, 'services', 'api'), { name: 'api', modules: { 'express/index.js': 3000 } });
  fs.mkdirSync(path.join(root, 'notes'));
  fs.writeFileSync(path.join(root, 'notes', 'todo.txt'), 'not a project');

  const app = await launch(t);
  await saveScreenOnFailure(app, 'first-start', async () => {
    const body = () => app.js('return document.body.innerText;');
    await waitFor(async () => (await body()).includes('Reclaim Your Disk Space'), 'the empty state');
    let s = await app.screenState();
    assert.equal(s.folderBar, null, 'no root is shown before one is chosen');
    assert.equal(s.footer, null, 'the table area is not shown in the empty state');
    await app.screenshot('1-empty-state');

    // Dismissing the chooser changes nothing and remembers nothing.
    await app.clickText('Select Folder to Scan');
    await app.answerFolderChooser(null);
    await holds(
      async () =>
        (await body()).includes('Reclaim Your Disk Space') &&
        (await app.screenState()).folderBar === null &&
        !fs.existsSync(configFile(app.dataHome)),
      'after dismissing the chooser: the empty state, no root, no config.json',
      1500,
    );

    // Choose the root as a person would.
    await app.clickText('Select Folder to Scan');
    await app.answerFolderChooser(root);
    await waitFor(async () => (await app.screenState()).folderBar === root, `the folder bar to show ${root}`);
    await waitFor(() => readConfig(app.dataHome)?.last_scan_path === root, 'config.json to remember the root', 5000);

    s = await app.waitIdle('the scan of the chosen root');
    const rows = s.rows.map((r) => [r.name, r.path, r.size]).sort();
    assert.deepEqual(rows, [
      ['api', path.join(root, 'services', 'api'), formatBytes(bytesBelow(api))],
      ['web-shop', path.join(root, 'web'), formatBytes(bytesBelow(web))],
    ]);
    assert.equal(s.banner, null);
    assert.equal(s.footer.includes('0 selected'), true, s.footer);
    await app.screenshot('1-first-scan');
  });
});
