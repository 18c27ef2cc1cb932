// Starts the real program through WebKitWebDriver, one driver and one program per test,
// each with its own settings folder and its own record of opened links.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { By, Key, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const run = promisify(execFile);

export { By, Key };

/** Folder of the build under test; run.sh sets it. */
export const buildDir = process.env.SWEEPWELL_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../../build-e2e');
export const program = process.env.SWEEPWELL_PROGRAM ?? path.join(buildDir, 'src/main/sweepwell');
/** Where screenshots go: run.sh names the folder; otherwise one is made at the first. */
let screenshotDir = process.env.SWEEPWELL_SCREENSHOTS ?? null;

/** Rejects with a clear message when `promise` does not settle within `ms`. */
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Polls `probe` until it returns a truthy value and returns that value; fails with
 * `what` and the last value seen when `ms` pass first.
 */
export async function waitFor(probe, what, ms = 15000, every = 50) {
  const deadline = Date.now() + ms;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await within(probe(), Math.max(1000, deadline - Date.now()), what);
      lastError = undefined;
      if (last) return last;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) {
      const seen = lastError ? `last error: ${lastError.message}` : `last value: ${JSON.stringify(last)}`;
      throw new Error(`timed out after ${ms} ms waiting for ${what} (${seen})`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function driverReady(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(2000) });
    return res.ok;
  } catch {
    return false;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The folder where the program keeps "config.json" below a given XDG_DATA_HOME. */
export function configFile(dataHome) {
  return path.join(dataHome, 'dev.sweepwell.app', 'config.json');
}

/** Writes a remembered root as the program would have left it. */
export function rememberRoot(dataHome, root) {
  fs.mkdirSync(path.dirname(configFile(dataHome)), { recursive: true });
  fs.writeFileSync(configFile(dataHome), JSON.stringify({ last_scan_path: root }, null, 2));
}

export function readConfig(dataHome) {
  const file = configFile(dataHome);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/**
 * One running program. `workspace` holds the settings folder ("data") and the record of
 * addresses the program was asked to open ("opened.txt").
 */
export class App {
  /**
   * `env`: variables the program gets in addition to (or in place of) the test's own; a
   * variable given as null is taken out. `binary`: another build's program (the benchmark
   * compares two side by side).
   *
   * GDK_GL is set empty unless `env` or the test's own environment says otherwise: without
   * a GPU the program turns GTK's GL off when GDK_GL is unset, and then the page is drawn
   * without compositing, where WebKitGTK's WebDriver never returns a screenshot. The tests
   * run the composited drawing; rendering.test.mjs checks the program's own choice.
   */
  static async start({ workspace, width, height, binary = program, env = {} } = {}) {
    workspace ??= fs.mkdtempSync(path.join(os.tmpdir(), 'sweepwell-e2e-'));
    const dataHome = path.join(workspace, 'data');
    fs.mkdirSync(dataHome, { recursive: true });
    const openerLog = path.join(workspace, 'opened.txt');
    // The folder chooser opens in the working folder rather than in "Recent" (GTK's
    // default), where a typed location is not taken.
    const configHome = path.join(workspace, 'config');
    fs.mkdirSync(path.join(configHome, 'glib-2.0', 'settings'), { recursive: true });
    fs.writeFileSync(
      path.join(configHome, 'glib-2.0', 'settings', 'keyfile'),
      "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n",
    );
    const port = await freePort();
    // Its own process group, so that ending it also ends the program it started.
    const fullEnv = {
      GDK_GL: '',
      ...process.env,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      GSETTINGS_BACKEND: 'keyfile',
      SWEEPWELL_OPENER_LOG: openerLog,
      ...env,
    };
    for (const [name, value] of Object.entries(fullEnv)) if (value === null) delete fullEnv[name];
    const child = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: fullEnv,
      cwd: workspace,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const app = new App(child, workspace, dataHome, openerLog);
    try {
      await waitFor(() => driverReady(port), 'WebKitWebDriver to answer /status', 20000, 100);
      const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
      const caps = new Map([
        ['browserName', 'Sweepwell'],
        ['webkitgtk:browserOptions', { binary, args: [] }],
      ]);
      const driver = WebDriver.createSession(executor, caps);
      // A program that does not allow automation leaves this hanging for ever.
      await within(driver.getSession(), 60000, 'creating a WebDriver session (does the build allow automation?)');
      app.driver = driver;
      await within(driver.manage().setTimeouts({ script: 30000, pageLoad: 30000, implicit: 0 }), 10000, 'timeouts');
      app.pid = await app.#programPid();
      await app.waitForPage();
      app.mainWindows = await waitFor(async () => {
        const ids = await app.windows();
        return ids.length > 0 && ids;
      }, 'the main window to be visible on the display');
      if (width && height) await driver.manage().window().setRect({ width, height });
      return app;
    } catch (err) {
      await app.stop();
      throw new Error(`${err.message}\nWebKitWebDriver said: ${stderr.slice(-2000)}`);
    }
  }

  constructor(child, workspace, dataHome, openerLog) {
    this.child = child;
    this.workspace = workspace;
    this.dataHome = dataHome;
    this.openerLog = openerLog;
    this.driver = null;
    this.pid = null;
    this.mainWindows = [];
  }

  async #programPid() {
    try {
      const { stdout } = await run('pgrep', ['-P', String(this.child.pid), '-x', 'sweepwell']);
      return Number(stdout.trim().split('\n')[0]) || null;
    } catch {
      return null;
    }
  }

  /** The page is loaded from the program's own scheme and the Svelte app has drawn. */
  async waitForPage() {
    await waitFor(
      () =>
        this.js(
          `return location.href.startsWith('sweepwell://') && document.readyState === 'complete'
             && !!document.querySelector('main header h1');`,
        ),
      'the page to load and draw its header',
      30000,
    );
  }

  /** Runs a script in the page (with a time-out of its own). */
  js(script, ...args) {
    return within(this.driver.executeScript(script, ...args), 30000, `script: ${script.slice(0, 80)}`);
  }

  jsAsync(script, ...args) {
    return within(this.driver.executeAsyncScript(script, ...args), 40000, `async script: ${script.slice(0, 80)}`);
  }

  find(css) {
    return within(this.driver.findElement(By.css(css)), 10000, `finding ${css}`);
  }

  /** Waits for the element and clicks it as a user would (real pointer input). */
  async click(css, what = css) {
    const el = await waitFor(async () => {
      const found = await this.driver.findElements(By.css(css));
      return found[0];
    }, `${what} to be present`);
    await within(el.click(), 15000, `clicking ${what}`);
  }

  /** Clicks the first button or link whose visible text is `text`. */
  async clickText(text, scope = 'button, a') {
    const el = await waitFor(async () => {
      for (const candidate of await this.driver.findElements(By.css(scope))) {
        if ((await candidate.getText()).trim() === text) return candidate;
      }
      return null;
    }, `"${text}" to be shown`);
    await within(el.click(), 15000, `clicking "${text}"`);
  }

  async pressKey(key) {
    await within(this.driver.actions().sendKeys(key).perform(), 10000, `pressing ${key}`);
  }

  text(css) {
    return this.js(`const el = document.querySelector(arguments[0]); return el ? el.innerText : null;`, css);
  }

  /** Everything the table and the screen around it show, in one read. */
  screenState() {
    return this.js(`
      const rows = [...document.querySelectorAll('tbody tr')].filter((tr) => !tr.querySelector('td.empty'));
      const q = (s) => document.querySelector(s);
      return {
        folderBar: q('header .bar .path')?.textContent ?? null,
        banner: q('[role=alert] span')?.textContent ?? null,
        progress: q('[role=status]')?.innerText ?? null,
        emptyRow: !!q('tbody td.empty'),
        scanning: !!document.body.innerText.includes('Looking for node_modules folders...'),
        calculating: document.querySelectorAll('tbody .dots').length,
        selectAll: q('thead input[type=checkbox]') ? {
          checked: q('thead input[type=checkbox]').checked,
          disabled: q('thead input[type=checkbox]').disabled } : null,
        footer: q('footer')?.innerText ?? null,
        deleteEnabled: q('footer button') ? !q('footer button').disabled : null,
        sortMark: [...document.querySelectorAll('thead th.sortable')]
          .map((th) => th.innerText.trim()).filter((t) => /[↑↓]$/.test(t)),
        dialog: q('[role=dialog]')?.innerText ?? null,
        rows: rows.map((tr) => ({
          name: tr.querySelector('.name')?.textContent ?? null,
          path: tr.querySelector('.path')?.textContent ?? null,
          badge: tr.querySelector('.name-line .badge')?.textContent?.trim() ?? null,
          marks: [...tr.querySelectorAll('.name-line .mark')].map((m) => [m.textContent.trim(), m.title]),
          shared: tr.querySelector('td.size .shared')?.title ?? null,
          // The size alone, without the note of a mostly shared folder.
          size: (() => {
            const td = tr.querySelector('td.size')?.cloneNode(true);
            td?.querySelector('.shared')?.remove();
            return td ? td.textContent.replace(/\s+/g, ' ').trim() : null;
          })(),
          date: tr.querySelector('td.date')?.innerText.trim() ?? null,
          checked: tr.querySelector('input[type=checkbox]')?.checked ?? null,
          disabled: tr.querySelector('input[type=checkbox]')?.disabled ?? null,
          selected: tr.classList.contains('selected'),
        })),
      };`);
  }

  /** Waits until a scan has ended: no panel, no progress strip, no calculating mark. */
  async waitIdle(what = 'the scan to finish', ms = 30000) {
    return waitFor(
      async () => {
        const s = await this.screenState();
        return !s.scanning && s.progress === null && s.calculating === 0 && (s.rows.length > 0 || s.emptyRow) ? s : null;
      },
      what,
      ms,
    );
  }

  /** Addresses the program was asked to open in the browser, in order. */
  openedLinks() {
    return fs.existsSync(this.openerLog) ? fs.readFileSync(this.openerLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  async screenshot(name) {
    // Let the page paint what it shows now: a frame rendered after the last change, and
    // the next one begun, so the composited picture is not an older one.
    await this.jsAsync(
      `const done = arguments[arguments.length - 1];
       requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));`,
    );
    const png = await within(this.driver.takeScreenshot(), 20000, 'taking a screenshot');
    screenshotDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'sweepwell-e2e-shots-'));
    const file = path.join(screenshotDir, `${name}.png`);
    fs.mkdirSync(screenshotDir, { recursive: true });
    fs.writeFileSync(file, png, 'base64');
    return file;
  }

  /** The program's own X windows (the main window and any dialog it opened). */
  async windows() {
    if (!this.pid) return [];
    try {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)]);
      return stdout.split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  /**
   * Answers the open folder chooser as a person would: focus it, ctrl+l, type the path,
   * Return. `null` dismisses it with Escape instead.
   */
  async answerFolderChooser(folder) {
    // The chooser, like the main window, carries the application's name: tell it by being new.
    const main = this.mainWindows;
    const dialog = await waitFor(async () => {
      const ids = await this.windows();
      return ids.find((id) => !main.includes(id));
    }, 'the folder chooser to open', 15000, 100);
    const xdo = (...args) => within(run('xdotool', args), 10000, `xdotool ${args.join(' ')}`);
    await xdo('windowfocus', '--sync', dialog);
    if (folder === null) {
      await xdo('key', '--clearmodifiers', 'Escape');
    } else {
      await xdo('key', '--clearmodifiers', 'ctrl+l');
      await xdo('type', '--delay', '5', folder);
      // The location field completes a folder name inline with a selected "/", and
      // Return would then open that folder instead of choosing it: let the completion
      // come, then delete it. Delete does nothing when no completion came.
      await new Promise((r) => setTimeout(r, 400));
      await xdo('key', '--clearmodifiers', 'Delete');
      await xdo('key', '--clearmodifiers', 'Return');
    }
    await waitFor(async () => !(await this.windows()).includes(dialog), 'the folder chooser to close', 15000, 100);
  }

  async stop() {
    if (this.driver) {
      try {
        await within(this.driver.quit(), 15000, 'closing the session');
      } catch {
        // The process group is ended below in any case.
      }
      this.driver = null;
    }
    const pgid = this.child.pid;
    if (pgid && alive(pgid)) {
      try {
        process.kill(-pgid, 'SIGTERM');
      } catch {}
      const deadline = Date.now() + 5000;
      while (alive(pgid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      try {
        process.kill(-pgid, 'SIGKILL');
      } catch {}
    }
    if (this.pid && alive(this.pid)) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {}
    }
  }
}

/**
 * Starts a program for one test and ends it (and removes its workspace) when the test
 * ends. On a failure the screen is saved as "<name>-FAILED.png" first.
 */
export async function launch(t, options = {}) {
  const app = await App.start(options);
  t.after(async () => {
    await app.stop();
    fs.rmSync(app.workspace, { recursive: true, force: true });
  });
  return app;
}

/** Runs `body`, saving a screenshot named after the test when it throws. */
export async function saveScreenOnFailure(app, name, body) {
  try {
    await body();
  } catch (err) {
    try {
      const file = await app.screenshot(`${name}-FAILED`);
      err.message += `\n(screen saved in ${file})`;
    } catch {}
    throw err;
  }
}

/** The page's own rendering of a date, for comparing with what a row shows. */
export function pageDate(app, ms) {
  return app.js(
    `return new Date(arguments[0]).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });`,
    ms,
  );
}

/** Collapses runs of white space, as a reader sees the text. */
export function squash(text) {
  return text === null || text === undefined ? text : String(text).replace(/\s+/g, ' ').trim();
}

/**
 * Checks that `probe` stays truthy for `ms`: for what must NOT happen after an action
 * whose effect has no visible end (a dismissed chooser).
 */
export async function holds(probe, what, ms = 1000) {
  const deadline = Date.now() + ms;
  do {
    const value = await within(probe(), 10000, what);
    if (!value) throw new Error(`no longer true: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  } while (Date.now() < deadline);
}
