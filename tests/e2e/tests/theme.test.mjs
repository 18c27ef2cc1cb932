// The desktop's colour preference reaches the page: under a dark GTK theme the page
// draws its dark palette, with every checked text at WCAG AA contrast as rendered; the
// light theme keeps its colours. Screenshots of both at the window's opening size and at
// its smallest.

import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { launch, rememberRoot, saveScreenOnFailure, squash, waitFor } from '../lib/app.mjs';
import { makeProject, removeTree, tempDir } from '../lib/tree.mjs';

// Text colours as drawn, each against the background it is drawn on, converted to sRGB
// by the engine itself (a canvas), and their WCAG contrast.
const RENDERED_CONTRAST = `
  const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  const rgb = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    return [...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const lum = (c) => {
    const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const background = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundColor;
      if (bg && bg !== 'transparent' && !/rgba\\(.*,\\s*0\\)$/.test(bg)) return bg;
    }
    return 'white';
  };
  return arguments[0].map((selector) => {
    const el = document.querySelector(selector);
    if (!el) return { selector, missing: true };
    const fg = rgb(getComputedStyle(el).color);
    const bg = rgb(background(el));
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    return { selector, fg, bg, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
  });`;

const TEXTS = [
  'header h1',
  'header .titles p',
  'header .bar .path',
  'header .bar button',
  'thead th.sortable button',
  'tbody tr.row .name',
  'tbody tr.row .path',
  'tbody tr.row td.size',
  'tbody tr.row td.date',
  'tbody tr.row.selected .path',
  'tbody tr.row.selected td.date',
  'footer .count',
  'footer .size',
  'footer button',
];

async function showRows(t, env) {
  const workspace = tempDir();
  t.after(() => removeTree(workspace));
  const root = path.join(workspace, 'projects');
  makeProject(path.join(root, 'web-shop'), { name: 'web-shop', modules: { 'react/index.js': 40000 } });
  makeProject(path.join(root, 'api'), { name: 'api', modules: { 'express/index.js': 12000 } });
  makeProject(path.join(root, 'mono'), { name: 'mono', modules: { 'tslib/index.js': 9000 } });
  makeProject(path.join(root, 'mono', 'packages', 'ui'), { name: 'mono-ui', modules: { 'vue/index.js': 3000 } });
  rememberRoot(path.join(workspace, 'data'), root);
  const app = await launch(t, { workspace, env });
  await app.waitIdle();
  await app.click('input[aria-label="Select api"]', 'the box of api');
  await waitFor(async () => squash((await app.screenState()).footer)?.startsWith('1 selected'), 'the footer to count the row');
  // Colours change with a 150 ms transition: measure them once it has ended.
  await new Promise((r) => setTimeout(r, 600));
  return app;
}

async function screenshots(app, name) {
  const files = [];
  for (const [width, height] of [
    [900, 700],
    [600, 400],
  ]) {
    await app.driver.manage().window().setRect({ width, height });
    await new Promise((r) => setTimeout(r, 300));
    files.push(await app.screenshot(`theme-${name}-${width}x${height}`));
  }
  return files;
}

test('light: the palette the page always had', { timeout: 120000 }, async (t) => {
  const app = await showRows(t, {});
  await saveScreenOnFailure(app, 'theme-light', async () => {
    assert.equal(await app.js(`return matchMedia('(prefers-color-scheme: dark)').matches`), false);
    const [canvas] = await app.js(RENDERED_CONTRAST, ['body']);
    assert.deepEqual(canvas.bg, [243, 244, 246], 'the window background is gray-100');
    const [path] = await app.js(RENDERED_CONTRAST, ['tbody tr.row .path']);
    assert.deepEqual(path.fg, [153, 161, 175], 'row paths keep their gray-400');
    await screenshots(app, 'light');
  });
});

test('dark GTK theme: the dark palette, every text at AA', { timeout: 120000 }, async (t) => {
  const app = await showRows(t, { GTK_THEME: 'Adwaita:dark' });
  await saveScreenOnFailure(app, 'theme-dark', async () => {
    assert.equal(await app.js(`return matchMedia('(prefers-color-scheme: dark)').matches`), true, 'the page sees the dark preference');
    const measured = await app.js(RENDERED_CONTRAST, TEXTS);
    assert.deepEqual(measured.filter((m) => m.missing), [], 'every checked text is on the screen');
    assert.deepEqual(measured.filter((m) => m.ratio < 4.5), [], 'every checked text meets 4.5:1');
    const [canvas] = await app.js(RENDERED_CONTRAST, ['body']);
    assert.ok(canvas.bg.every((v) => v < 40), `a dark window background: ${canvas.bg}`);
    await screenshots(app, 'dark');
  });
});

test('high-contrast GTK theme: secondary texts take darker steps, every text at AA', { timeout: 120000 }, async (t) => {
  const app = await showRows(t, { GTK_THEME: 'HighContrast' });
  await saveScreenOnFailure(app, 'theme-more-contrast', async () => {
    assert.equal(await app.js(`return matchMedia('(prefers-contrast: more)').matches`), true, 'the page sees the contrast preference');
    const measured = await app.js(RENDERED_CONTRAST, TEXTS);
    assert.deepEqual(measured.filter((m) => m.missing || m.ratio < 4.5), [], 'every checked text meets 4.5:1');
    const [path] = await app.js(RENDERED_CONTRAST, ['tbody tr.row .path']);
    assert.deepEqual(path.fg, [74, 85, 101], 'row paths in gray-600 rather than gray-400');
    await app.screenshot('theme-more-contrast-900x700');
  });
});
