// What the shell tells the page about the machine's compositing, and what the page makes
// of it: the dialog backdrop is blurred only where compositing has a GPU; without one it
// is a plain darkened backdrop on a layer of its own (a blur there costs about a second).
// SWEEPWELL_RENDERING stands in for the machine; left out, a machine without a GPU render
// node (as under Xvfb in a container) counts as software.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

const BACKDROP = `
  const d = document.querySelector('dialog[open]');
  if (!d) return null;
  const s = getComputedStyle(d);
  return {
    mark: document.documentElement.dataset.rendering ?? null,
    filter: s.backdropFilter || s.webkitBackdropFilter,
    background: s.backgroundColor,
    willChange: s.willChange,
  };`;

const software = { mark: 'software', filter: 'none', willChange: 'transform' };
const gpu = { mark: null, filter: 'blur(8px)', willChange: 'auto' };
const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
const guessed = renderNode && !process.env.LIBGL_ALWAYS_SOFTWARE ? gpu : software;

for (const [mode, expected] of [
  ['gpu', gpu],
  ['software', software],
  [null, guessed],
]) {
  test(`About's backdrop with rendering ${mode ?? 'guessed'}`, { timeout: 90000 }, async (t) => {
    const workspace = tempDir();
    t.after(() => removeTree(workspace));
    const root = path.join(workspace, 'root');
    makeProject(path.join(root, 'one'), { name: 'one' });
    rememberRoot(path.join(workspace, 'data'), root);
    const env = mode ? { SWEEPWELL_RENDERING: mode } : {};
    const app = await launch(t, { workspace, env });
    await saveScreenOnFailure(app, `rendering-${mode}`, async () => {
      await app.waitIdle();
      await app.click('button[aria-label="About"]', 'the About button');
      await waitFor(async () => squash((await app.screenState()).dialog)?.includes('Version'), 'About');
      const seen = await app.js(BACKDROP);
      assert.deepEqual(
        { mark: seen.mark, filter: seen.filter, willChange: seen.willChange },
        expected,
        JSON.stringify(seen),
      );
      // Black at 40% in every case: the page behind shows through darkened.
      assert.equal(seen.background, 'rgba(0, 0, 0, 0.4)');
      await app.screenshot(`about-rendering-${mode ?? 'guessed'}`);
    });
  });
}
