// Benchmark (not a test): how the real program feels on this machine, in one run.
//
//   node perf.mjs [BUILD_DIR] [--compare OTHER_BUILD_DIR] [--rounds N]
//                 [--env K=V ...] [--other-env K=V ...] [--small N] [--large N] [--shots DIR]
//                 [--sessions small,large] [--profile] [--css FILE] [--other-css FILE]
//
// Prints, for a build made with -DSWEEPWELL_AUTOMATION=ON (median of the rounds):
//   - click -> dialog fully drawn, for the confirmation, the result and About;
//   - the longest gap between animation frames while the sizes of --small (2,000) and
//     --large (10,000) projects stream in after a click on Refresh;
//   - one click on a sort heading -> the new order drawn, with --large rows;
//   - process start -> the page's first contentful paint, and the same for a bare WebKit
//     view showing one word (the floor WebKit itself sets);
//   - resident memory of the program and every process below it (web, network, sandbox),
//     idle 5 s after a scan of --small projects.
// With --compare, both builds run round after round, interleaved (ABBA...), and the table
// gives each median and the ratio this/other: absolute times drift on a shared machine,
// ratios measured side by side much less. --env/--other-env set variables for one side
// only (compare one build with and without a setting). --profile adds, for each stream,
// the CPU time every thread of the program ran and waited for a CPU, and the longest
// frames broken down into event delivery, frame callbacks (the page's own work) and the rest.
// --css/--other-css add a style sheet to one side's page once it has painted (weigh one
// style change without a second build). --shots saves the dialogs only for a side whose
// page is composited: without a GPU, give it --env GDK_GL= (or --other-env GDK_GL=).
//
// "Fully drawn": the page notes the time of the click in a capturing listener; once the
// dialog (or the new order) is in the document at an animation frame, the time is read two
// frames later. Frame N draws what the document held at its callbacks; the compositor hands
// the next callbacks out only after it drew frame N, so the second callback after the
// change runs once the change is on the screen, whatever the compositor had to draw.
//
// Trees are made once below the temporary folder and reused. Starts its own Xvfb display
// through xvfb-run when none is set.

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const args = process.argv.slice(2);
const valueOf = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const valuesOf = (name) => args.flatMap((a, i) => (a === name ? [args[i + 1]] : []));
const FLAGS = ['--profile'];
const positional = args.filter((a, i) => !a.startsWith('--') && !(args[i - 1]?.startsWith('--') && !FLAGS.includes(args[i - 1])));

if (!process.env.DISPLAY) {
  const res = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: process.env,
  });
  process.exit(res.status ?? 1);
}

const here = import.meta.dirname;
const envOf = (list) => Object.fromEntries(list.map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const side = (dir, env, css, label) => {
  const build = path.resolve(dir);
  const binary = path.join(build, 'src/main/sweepwell');
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
  // The program's own choice of GDK_GL unless the side sets it (the tests set it empty).
  return { label, build, binary, env: { GDK_GL: null, ...env }, css: css ? fs.readFileSync(css, 'utf8') : null };
};
const thisSide = side(positional[0] ?? path.join(here, '../../build-e2e'), envOf(valuesOf('--env')), valueOf('--css'), 'this');
const otherDir = valueOf('--compare', null);
const otherSide =
  otherDir || valuesOf('--other-env').length || valueOf('--other-css')
    ? side(otherDir ?? thisSide.build, envOf(valuesOf('--other-env')), valueOf('--other-css'), 'other')
    : null;
const sides = otherSide ? [thisSide, otherSide] : [thisSide];
const rounds = Number(valueOf('--rounds', otherSide ? 3 : 1));
const small = Number(valueOf('--small', 2000));
const large = Number(valueOf('--large', 10000));
const shots = valueOf('--shots', null);
const kinds = valueOf('--sessions', 'small,large').split(',');
const profile = args.includes('--profile');

process.env.SWEEPWELL_BUILD_DIR = thisSide.build;
process.env.SWEEPWELL_PROGRAM = thisSide.binary;
const { App, rememberRoot, waitFor } = await import('./lib/app.mjs');
const { makeProject, tempDir, removeTree } = await import('./lib/tree.mjs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// ---- trees ----------------------------------------------------------------------------

const VICTIM = 'aaa-victim';
/** A tree of `n` projects in groups of 50, as a real projects folder looks; kept for reuse. */
function tree(n) {
  const root = path.join(os.tmpdir(), `sweepwell-perf-tree-${n}`);
  const marker = path.join(root, '.complete');
  if (!fs.existsSync(marker)) {
    removeTree(root);
    const t0 = Date.now();
    for (let i = 0; i < n; i++) {
      makeProject(path.join(root, `group-${Math.floor(i / 50)}`, `project-${i}`), {
        name: `project-${i}`,
        modules: { 'a/index.js': 100 + i, 'a/package.json': 60, 'b/lib/main.js': 2000, 'c/index.js': 300 },
        modified: new Date(Date.UTC(2020, 0, 1) + i * 3600_000),
      });
    }
    fs.writeFileSync(marker, '');
    console.log(`made a tree of ${n} projects in ${((Date.now() - t0) / 1000).toFixed(0)} s: ${root}`);
  }
  return root;
}

/** The one project the deletion removes: the oldest, so it is the first row. */
function plantVictim(root) {
  const dir = path.join(root, VICTIM);
  if (!fs.existsSync(path.join(dir, 'node_modules'))) {
    makeProject(dir, { name: VICTIM, modules: { 'x/index.js': 500 }, modified: new Date(Date.UTC(1999, 0, 1)) });
  }
}

// ---- process figures from /proc -------------------------------------------------------

const TICKS = 100; // USER_HZ on Linux
function startEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]);
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + (startTicks * 1000) / TICKS;
}

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
  return out;
}

/** RSS and PSS (MB) of the program and everything below it, with a line per process. */
function memory(pid) {
  let rss = 0;
  let pss = 0;
  const parts = [];
  for (const p of descendants(pid)) {
    try {
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
      rss += kb('Rss');
      pss += kb('Pss');
      parts.push(`${name} ${(kb('Rss') / 1024).toFixed(0)}`);
    } catch {}
  }
  return { rss: rss / 1024, pss: pss / 1024, parts: parts.join(', ') };
}

// ---- in-page probes -------------------------------------------------------------------

// Arms a one-shot latency probe: the next click anywhere starts it; it ends two frames
// after `done` (a function source taking no argument) first holds at a frame.
const ARM = `
  const done = new Function('return (' + arguments[0] + ')()');
  const m = (window.__latency = { t0: null, t1: null });
  const onClick = () => {
    document.removeEventListener('click', onClick, true);
    m.t0 = performance.now();
    const tick = () => {
      if (!done()) return requestAnimationFrame(tick);
      requestAnimationFrame(() => requestAnimationFrame(() => { m.t1 = performance.now(); }));
    };
    requestAnimationFrame(tick);
  };
  document.addEventListener('click', onClick, true);
  return true;`;
const dialogWith = (text) =>
  `() => [...document.querySelectorAll('dialog[open], [role=dialog]')].some((d) => d.textContent.includes(${JSON.stringify(text)}))`;

async function latency(app, done, click, what) {
  await app.js(ARM, done);
  await click();
  const m = await waitFor(() => app.js('const m = window.__latency; return m.t1 !== null && m;'), what, 60000, 25);
  return m.t1 - m.t0;
}

// Records the frame gaps from the Refresh click until every row is there and measured.
const STREAM = `
  const expected = arguments[0];
  const p = (window.__perf = { t0: null, t1: null, last: null, maxGap: 0, frames: 0, started: false });
  const refresh = [...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === 'Refresh');
  refresh.addEventListener('click', () => { p.t0 = performance.now(); p.last = p.t0; }, { capture: true, once: true });
  const frame = (ts) => {
    if (p.t0 !== null && p.t1 === null) {
      const now = performance.now();
      const gap = now - p.last;
      p.last = now;
      p.lastGap = gap;
      p.frames++;
      if (gap > p.maxGap) p.maxGap = gap;
      // A long table draws only the rows near the view: rows are counted from the scroll
      // height, every row taking the same height.
      const first = document.querySelector('tbody tr.row');
      const card = document.querySelector('.scroller');
      const rows = first && card ? Math.round((card.scrollHeight - (document.querySelector('thead')?.offsetHeight ?? 0)) / first.getBoundingClientRect().height) : 0;
      const busy = !!document.querySelector('tbody .dots') || !!document.querySelector('[role=status]');
      if (!p.started && (busy || rows !== expected)) p.started = true;
      if (p.started && !busy && rows === expected && !document.querySelector('tbody td.empty')) p.t1 = now;
    }
    if (p.t1 === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (arguments[1]) {
    // Where each frame's time went: event delivery (the shell's batches), animation-frame
    // callbacks with the microtasks they queue (the page's state update and DOM work), and
    // the rest (style, layout, paint, compositing, or waiting for the CPU).
    const prof = (p.prof = { events: 0, eventCount: 0, batches: 0, raf: 0, frames: [] });
    const deliver = window.__sweepwell_events;
    window.__sweepwell_events = (batch) => {
      const t = performance.now();
      deliver(batch);
      prof.events += performance.now() - t;
      prof.eventCount += batch.length;
      prof.batches++;
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) =>
      raf((ts) => {
        const t = performance.now();
        cb(ts);
        queueMicrotask(() => (prof.raf += performance.now() - t));
      });
    const mark = () => {
      if (p.t0 !== null && p.t1 === null && p.frames > 0) {
        prof.frames.push({ at: Math.round(p.last - p.t0), gap: Math.round(p.lastGap ?? 0), events: Math.round(prof.events), eventCount: prof.eventCount, batches: prof.batches, raf: Math.round(prof.raf) });
        prof.events = prof.raf = prof.eventCount = prof.batches = 0;
      }
      if (p.t1 === null) raf(mark);
    };
    raf(mark);
  }
  return !!refresh;`;

/**
 * CPU time (ms) each thread of the program's processes has run and waited for a CPU so
 * far, from /proc/PID/task/TID/schedstat, keyed by process and thread name.
 */
function threadTimes(pid) {
  const times = new Map();
  for (const p of descendants(pid)) {
    let proc;
    let tasks;
    try {
      proc = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      tasks = fs.readdirSync(`/proc/${p}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      try {
        const name = fs.readFileSync(`/proc/${p}/task/${t}/comm`, 'utf8').trim();
        const [run, wait] = fs.readFileSync(`/proc/${p}/task/${t}/schedstat`, 'utf8').split(' ').map(Number);
        const main = t === String(p) ? ' (main)' : '';
        const key = `${proc}: ${name}${main}`;
        const sum = times.get(key) ?? { run: 0, wait: 0, ids: new Set() };
        sum.run += run / 1e6;
        sum.wait += wait / 1e6;
        sum.ids.add(t);
        times.set(key, sum);
      } catch {}
    }
  }
  return times;
}

/** What each thread ran (and waited for a CPU) between two `threadTimes`; threads that ended are lost. */
function threadDelta(before, after) {
  const rows = [];
  for (const [key, a] of after) {
    const b = before.get(key);
    const run = a.run - (b?.run ?? 0);
    const wait = a.wait - (b?.wait ?? 0);
    if (run >= 20) rows.push(`${key} ${Math.round(run)}/${Math.round(wait)}`);
  }
  return rows.sort((x, y) => Number(y.split(' ').at(-1).split('/')[0]) - Number(x.split(' ').at(-1).split('/')[0]));
}

async function stream(app, expected, label) {
  if (!(await app.js(STREAM, expected, profile))) throw new Error('no Refresh button');
  const cpuBefore = profile ? threadTimes(app.pid) : null;
  await app.clickText('Refresh');
  const p = await waitFor(() => app.js('const p = window.__perf; return p.t1 !== null && p;'), 'the last size', 300000, 200);
  if (profile) {
    console.log(`  [${label}] CPU ms run/waited per thread while ${expected} rows came: ${threadDelta(cpuBefore, threadTimes(app.pid)).join(', ')}`);
    const worst = [...p.prof.frames].sort((a, b) => b.gap - a.gap).slice(0, 8);
    console.log(`  [${label}] ${expected} rows: ${p.frames} frames in ${Math.round(p.t1 - p.t0)} ms; longest gaps (ms since the click, gap, event delivery ms / events / batches, frame callbacks ms):`);
    for (const f of worst) console.log(`    at ${f.at}: gap ${f.gap}, events ${f.events} / ${f.eventCount} / ${f.batches}, callbacks ${f.raf}`);
  }
  return { maxGap: p.maxGap, total: p.t1 - p.t0, frames: p.frames };
}

const FIRST_PAINT = `
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  return fcp ? performance.timeOrigin + fcp.startTime : null;`;

// ---- one session of each kind ---------------------------------------------------------

async function session(s, kind, round, results) {
  const workspace = tempDir('sweepwell-perf-');
  const root = tree(kind === 'small' ? small : large);
  if (kind === 'small') plantVictim(root);
  rememberRoot(path.join(workspace, 'data'), root);
  const app = await App.start({ workspace, binary: s.binary, env: s.env });
  const put = (key, value) => (results[s.label][key] ??= []).push(value);
  const shot = async (name) => {
    // WebKitGTK's WebDriver takes no screenshot of a page drawn without compositing, which
    // is the program's choice without a GPU unless GDK_GL is set (--env GDK_GL=).
    const uncomposited =
      s.env.GDK_GL === null && (await app.js(`return document.documentElement.dataset.rendering === 'software'`));
    if (shots && round === rounds && !uncomposited) {
      fs.mkdirSync(shots, { recursive: true });
      const file = await app.screenshot(`${s.label}-${name}`);
      fs.copyFileSync(file, path.join(shots, `${s.label}-${name}.png`));
    }
  };
  try {
    const painted = await waitFor(() => app.js(FIRST_PAINT), 'the first contentful paint', 30000);
    put('firstPaint', painted - startEpochMs(app.pid));
    if (s.css) await app.js(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.append(s);`, s.css);
    if (kind === 'small') {
      const rows = small + 1;
      await app.waitIdle('the first scan', 300000);
      await sleep(5000);
      const mem = memory(app.pid);
      put('rss', mem.rss);
      put('pss', mem.pss);
      console.log(`  [${s.label}] idle memory: RSS ${mem.rss.toFixed(0)} MB, PSS ${mem.pss.toFixed(0)} MB (${mem.parts})`);
      put('gapSmall', (await stream(app, rows, s.label)).maxGap);

      put('about', await latency(app, dialogWith('Version'), () => app.click('button[aria-label="About"]'), 'About'));
      await shot('about');
      await app.pressKey('\uE00C');
      await waitFor(async () => (await app.screenState()).dialog === null, 'About to close');

      await app.click(`input[aria-label="Select ${VICTIM}"]`, 'the first row');
      put('confirm', await latency(app, dialogWith('Confirm Deletion'), () => app.clickText('Delete Selected'), 'the confirmation'));
      await shot('confirm');
      put('result', await latency(app, dialogWith('Cleanup Complete'), () => app.clickText('Delete'), 'the result'));
      await shot('result');
    } else {
      await app.waitIdle('the first scan', 300000);
      put('gapLarge', (await stream(app, large, s.label)).maxGap);
      put(
        'sort',
        await latency(
          app,
          `() => document.querySelector('thead th.col-size')?.getAttribute('aria-sort') === 'descending'`,
          () => app.click('thead th.sortable.col-size button', 'the Size heading'),
          'the new order',
        ),
      );
    }
  } finally {
    await app.stop();
    removeTree(workspace);
  }
}

/** The bare view's start -> first contentful paint, built here from blank-view.c. */
let blankBinary = null;
async function blankPage() {
  if (!blankBinary) {
    blankBinary = path.join(os.tmpdir(), `sweepwell-perf-blank-view-${process.pid}`);
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', blankBinary, path.join(here, 'perf/blank-view.c'), ...flags.trim().split(/\s+/)]);
  }
  const child = spawn(blankBinary, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const started = startEpochMs(child.pid);
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the bare view did not paint within 30 s'));
    }, 30000);
    child.on('exit', () => {
      clearTimeout(timer);
      resolve(Number(out.trim()));
    });
  });
  return painted - started;
}

// ---- the run --------------------------------------------------------------------------

const results = Object.fromEntries(sides.map((s) => [s.label, {}]));
const blank = [];
if (kinds.includes('small')) tree(small);
if (kinds.includes('large')) tree(large);
try {
  for (let round = 1; round <= rounds; round++) {
    const order = round % 2 ? sides : [...sides].reverse();
    for (const kind of kinds) {
      for (const s of order) {
        console.log(`round ${round}: ${s.label} (${s.build} ${JSON.stringify(s.env)}), ${kind === 'small' ? small : large} projects`);
        await session(s, kind, round, results);
      }
    }
    blank.push(await blankPage());
  }
} finally {
  if (blankBinary) fs.rmSync(blankBinary, { force: true });
}

const rows = [
  ['confirm', 'click -> confirmation drawn (ms)', 100],
  ['result', 'click Delete -> result drawn (ms)', 100],
  ['about', 'click -> About drawn (ms)', 100],
  ['gapSmall', `longest frame gap, ${small} projects streaming (ms)`, null],
  ['gapLarge', `longest frame gap, ${large} projects streaming (ms)`, 100],
  ['sort', `sort click -> drawn, ${large} rows (ms)`, 50],
  ['firstPaint', 'start -> first paint (ms)', null],
  ['blank', 'start -> first paint, bare WebKit view (ms)', null],
  ['rss', `idle RSS, all processes, after ${small} (MB)`, 300],
  ['pss', `idle PSS, all processes, after ${small} (MB)`, null],
];
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(0) : '-');
const valueFor = (label, key) => (key === 'blank' ? median(blank) : median(results[label][key] ?? []));
console.log(`\n${rounds} round(s), medians; this = ${thisSide.build}${otherSide ? `, other = ${otherSide.build}` : ''}`);
const header = ['what', 'this', ...(otherSide ? ['other', 'this/other'] : []), 'target'];
console.log(`| ${header.join(' | ')} |`);
console.log(`|${header.map(() => '---').join('|')}|`);
for (const [key, label, target] of rows) {
  const a = valueFor('this', key);
  const cells = [label, fmt(a)];
  if (otherSide) {
    const b = valueFor('other', key);
    cells.push(fmt(b), Number.isFinite(a / b) ? (a / b).toFixed(2) : '-');
  }
  cells.push(target === null ? '' : `<= ${target}`);
  if (key === 'firstPaint') cells[cells.length - 1] = `<= bare view + 200 (${fmt(median(blank) + 200)})`;
  console.log(`| ${cells.join(' | ')} |`);
}
for (const s of sides) {
  console.log(`${s.label}: every round: ${JSON.stringify(Object.fromEntries(Object.entries(results[s.label]).map(([k, v]) => [k, v.map((x) => Math.round(x))])))}`);
}
console.log(`bare view every round: ${JSON.stringify(blank.map(Math.round))}`);
if (shots) console.log(`screenshots of the dialogs: ${shots}`);
