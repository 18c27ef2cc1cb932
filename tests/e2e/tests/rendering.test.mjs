// What the shell tells the page about the machine's compositing, and what the page makes
// of it: the dialog backdrop is blurred only where compositing has a GPU; without one it
// is a plain darkened backdrop on a layer of its own (a blur there costs about a second),
// the cards' small shadows are drawn without a blur, the web process paints with Skia's
// CPU rasteriser, and GTK's GL is off so that the page is drawn without compositing,
// unless the user chose otherwise.
// SWEEPWELL_RENDERING stands in for the machine; left out, a machine without a GPU render
// node (as under Xvfb in a container) counts as software.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
    // The table card's shadow, and whether any of its parts is blurred: each part reads
    // "COLOUR X Y BLUR SPREAD".
    cardShadow: (() => {
      const shadow = getComputedStyle(document.querySelector('.raised:has(table)')).boxShadow;
      const blurs = shadow === 'none' ? [] : shadow.split(/,(?![^(]*[)])/).map((part) => parseFloat(part.match(/-?[0-9.]+px/g)[2]));
      return { parts: blurs.length, blurred: blurs.some((b) => b > 0) };
    })(),
  };`;

const CPU_PAINTING = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING';
const software = { mark: 'software', filter: 'none', willChange: 'transform', cardShadow: { parts: 3, blurred: false }, cpuPainting: '1', gdkGl: 'disable' };
const gpu = { mark: null, filter: 'blur(8px)', willChange: 'auto', cardShadow: { parts: 2, blurred: true }, cpuPainting: null, gdkGl: null };
const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
const guessed = renderNode && !process.env.LIBGL_ALWAYS_SOFTWARE ? gpu : software;

/** A variable as the program's web process started with it, or null. */
function webProcessVariable(pid, name) {
  // The kernel keeps 15 characters of a process's name.
  const web = execFileSync('pgrep', ['-P', String(pid), '-x', 'WebKitWebProces'], { encoding: 'utf8' }).trim().split('\n')[0];
  const found = fs.readFileSync(`/proc/${web}/environ`, 'utf8').split('\0').find((v) => v.startsWith(`${name}=`));
  return found === undefined ? null : found.slice(name.length + 1);
}

for (const [mode, expected, userEnv] of [
  ['gpu', gpu, {}],
  ['software', software, {}],
  // Choices the user made in the environment are kept.
  ['software', { ...software, cpuPainting: '0', gdkGl: '' }, { [CPU_PAINTING]: '0', GDK_GL: '' }],
  [null, guessed, {}],
]) {
  const named = `${mode ?? 'guessed'}${Object.keys(userEnv).length ? `, ${Object.keys(userEnv).join(' and ')} set` : ''}`;
  test(`About's backdrop and painting with rendering ${named}`, { timeout: 90000 }, async (t) => {
    if (!(CPU_PAINTING in userEnv) && process.env[CPU_PAINTING] !== undefined) {
      return t.skip(`${CPU_PAINTING} is set in the test's own environment`);
    }
    const workspace = tempDir();
    t.after(() => removeTree(workspace));
    const root = path.join(workspace, 'root');
    makeProject(path.join(root, 'one'), { name: 'one' });
    rememberRoot(path.join(workspace, 'data'), root);
    // GDK_GL as the user left it, not as the other tests set it (see App.start).
    const env = { GDK_GL: null, ...userEnv, ...(mode ? { SWEEPWELL_RENDERING: mode } : {}) };
    const app = await launch(t, { workspace, env });
    await saveScreenOnFailure(app, `rendering-${mode}`, async () => {
      await app.waitIdle();
      await app.click('button[aria-label="About"]', 'the About button');
      await waitFor(async () => squash((await app.screenState()).dialog)?.includes('Version'), 'About');
      const seen = await app.js(BACKDROP);
      const { background, ...look } = seen;
      assert.deepEqual(
        { ...look, cpuPainting: webProcessVariable(app.pid, CPU_PAINTING), gdkGl: webProcessVariable(app.pid, 'GDK_GL') },
        expected,
        JSON.stringify(seen),
      );
      // Black at 40% in every case: the page behind shows through darkened.
      assert.equal(background, 'rgba(0, 0, 0, 0.4)');
      // WebKitGTK's WebDriver takes no screenshot of a page drawn without compositing.
      if (expected.gdkGl !== 'disable') await app.screenshot(`about-rendering-${named.replace(/\W+/g, '-')}`);
    });
  });
}
