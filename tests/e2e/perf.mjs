// Benchmark (not a test): a tree of 2,000 projects; the time from clicking Refresh to the
// last size shown, and the longest stall of the page's main thread while the events
// stream in (the largest gap between animation frames).
//
// Usage: node perf.mjs [BUILD_DIR] [--projects N] [--runs N]
// Starts its own Xvfb display through xvfb-run when none is set.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const positional = args.filter((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--'));
if (positional[0]) {
  process.env.SWEEPWELL_BUILD_DIR = path.resolve(positional[0]);
  process.env.SWEEPWELL_PROGRAM = path.join(process.env.SWEEPWELL_BUILD_DIR, 'src/main/sweepwell');
}
if (!process.env.DISPLAY) {
  const res = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: process.env,
  });
  process.exit(res.status ?? 1);
}

const { App, rememberRoot, waitFor } = await import('./lib/app.mjs');
const { makeProject, removeTree, tempDir } = await import('./lib/tree.mjs');

const projects = option('--projects', 2000);
const runs = option('--runs', 3);

const workspace = tempDir('sweepwell-perf-');
const root = path.join(workspace, 'tree');
for (let i = 0; i < projects; i++) {
  // Groups of 50 below a few levels, as a real projects folder looks.
  const dir = path.join(root, `group-${Math.floor(i / 50)}`, `project-${i}`);
  makeProject(dir, {
    name: `project-${i}`,
    modules: { 'a/index.js': 100 + i, 'a/package.json': 60, 'b/lib/main.js': 2000, 'c/index.js': 300 },
    modified: new Date(Date.UTC(2020, 0, 1) + i * 3600_000),
  });
}
rememberRoot(path.join(workspace, 'data'), root);

// Records, in the page, the frame gaps from the Refresh click to the first frame at which
// every row is there and measured.
const INSTRUMENT = `
  const expected = arguments[0];
  const p = (window.__perf = { t0: null, t1: null, last: null, maxGap: 0, gaps: [], frames: 0, started: false });
  const refresh = [...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === 'Refresh');
  refresh.addEventListener('click', () => { p.t0 = performance.now(); p.last = p.t0; }, { capture: true });
  const frame = (ts) => {
    if (p.t0 !== null && p.t1 === null) {
      const gap = ts - p.last;
      p.last = ts;
      p.frames++;
      p.gaps.push(gap);
      if (gap > p.maxGap) p.maxGap = gap;
      // Long tables draw only the rows near the view, so the row count is read from the
      // scroll height: every row, drawn or not, takes the same height.
      const first = document.querySelector('tbody tr.row');
      const card = document.querySelector('.scroller');
      const rows = first && card ? Math.round((card.scrollHeight - (document.querySelector('thead')?.offsetHeight ?? 0)) / first.getBoundingClientRect().height) : 0;
      const busy = !!document.querySelector('tbody .dots') || !!document.querySelector('[role=status]');
      if (!p.started && (busy || rows !== expected)) p.started = true;
      if (p.started && !busy && rows === expected && !document.querySelector('tbody td.empty')) p.t1 = ts;
    }
    if (p.t1 === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return !!refresh;`;

const results = [];
const app = await App.start({ workspace });
try {
  await app.waitIdle('the first scan (it warms the file cache)', 120000);
  for (let run = 1; run <= runs; run++) {
    if (!(await app.js(INSTRUMENT, projects))) throw new Error('no Refresh button');
    const wall0 = Date.now();
    await app.clickText('Refresh');
    const perf = await waitFor(
      () => app.js('const p = window.__perf; return p.t1 !== null && p;'),
      'the last size to be shown',
      120000,
      100,
    );
    const sorted = [...perf.gaps].sort((a, b) => b - a);
    results.push({ run, refreshToLastSizeMs: perf.t1 - perf.t0, longestStallMs: perf.maxGap, frames: perf.frames });
    console.log(
      `run ${run}: Refresh to last size shown ${(perf.t1 - perf.t0).toFixed(0)} ms` +
        ` (wall ${Date.now() - wall0} ms incl. WebDriver polling);` +
        ` longest frame gap ${perf.maxGap.toFixed(1)} ms; next ${sorted.slice(1, 4).map((g) => g.toFixed(0)).join(', ')} ms;` +
        ` ${perf.frames} frames`,
    );
  }
  // For reading the figures above: what one re-order of all rows costs, with no event.
  const sortGap = await app.jsAsync(`
    const done = arguments[arguments.length - 1];
    const button = document.querySelector('thead th.sortable.col-size button');
    requestAnimationFrame((before) => {
      button.click();
      requestAnimationFrame((after) => done(after - before));
    });`);
  console.log(`one click on the Size heading with ${projects} rows: ${sortGap.toFixed(0)} ms to the next frame`);
  console.log(`screenshot: ${await app.screenshot('perf-final')}`);
} finally {
  await app.stop();
  removeTree(workspace);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`\n${projects} projects, ${runs} runs (median):`);
console.log(`  Refresh click to last size shown: ${median(results.map((r) => r.refreshToLastSizeMs)).toFixed(0)} ms`);
console.log(
  `  longest main-thread stall while events stream: ${median(results.map((r) => r.longestStallMs)).toFixed(1)} ms` +
    ` (worst ${Math.max(...results.map((r) => r.longestStallMs)).toFixed(1)} ms; target: none over 100 ms)`,
);
