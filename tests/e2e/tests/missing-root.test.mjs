// A remembered root that no longer exists: the failure shows, the root stays.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { launch, readConfig, rememberRoot, saveScreenOnFailure, waitFor } from '../lib/app.mjs';
import { removeTree, tempDir } from '../lib/tree.mjs';

test('a remembered root that is gone: "Scan failed", root kept on screen and on disk', { timeout: 90000 }, async (t) => {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const gone = path.join(workspace, 'moved-away', 'code');
  const dataHome = path.join(workspace, 'data');
  rememberRoot(dataHome, gone);

  const app = await launch(t, { workspace });
  await saveScreenOnFailure(app, 'missing-root', async () => {
    const s = await waitFor(async () => {
      const st = await app.screenState();
      return st.banner !== null && st;
    }, 'the error banner');
    assert.equal(s.banner, 'Scan failed: Path does not exist');
    assert.equal(s.folderBar, gone, 'the folder bar keeps the root');
    const idle = await app.waitIdle('the failed scan to settle');
    assert.equal(idle.emptyRow, true, 'the table shows its empty row');
    assert.deepEqual(idle.rows, []);
    assert.equal(await app.text('tbody td.empty'), 'No node_modules folders found');
    await app.screenshot('5-missing-root');

    // Refresh tries again and fails the same way; Dismiss clears the banner.
    await app.clickText('Dismiss');
    await waitFor(async () => (await app.screenState()).banner === null, 'Dismiss to clear the banner');
    await app.clickText('Refresh');
    await waitFor(async () => (await app.screenState()).banner === 'Scan failed: Path does not exist', 'the banner after Refresh');
  });
  // The root stays remembered, also after the program has ended (it writes at exit).
  await app.stop();
  assert.equal(readConfig(dataHome)?.last_scan_path, gone);
});
