// A simulated native side for running the page in an ordinary browser
// (`npm run dev`). It answers the five commands and the shell facilities with
// the same JSON replies the program gives, and emits a scan's events in
// batches per turn of the event loop, as the shell does.
//
// URL parameters shape the simulation: `root=/path` remembers a root at
// start-up ("/missing" does not exist), `pick=cancel` dismisses the folder
// chooser, `speed=N` slows the scan down N times, `open=/path` has a "second launch" ask
// for that folder after a few seconds.
import type { MessageHandler } from './bridge';
import type { ProjectInfo, ProjectSizeUpdate } from './types';

type Deliver = (batch: [string, unknown][]) => void;

const DEFAULT_ROOT = '/home/dev/projects';
const MISSING_ROOT = '/missing';

interface FakeProject {
  rel: string;
  name: string;
  size: number;
  daysAgo: number;
  /** Bytes in hard-linked files (a package store's copies). */
  shared?: number;
  inUseBy?: string;
}

// A deterministic pseudo-random sequence, so every run of the page looks alike.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function fakeProjects(): FakeProject[] {
  const rnd = random(7);
  const projects: FakeProject[] = [];
  const add = (rel: string, name: string) =>
    projects.push({
      rel,
      name,
      size: Math.floor(2 ** (18 + rnd() * 13)),
      daysAgo: Math.floor(rnd() * 900),
    });
  const singles = [
    'portfolio-site', 'todo-react', 'weather-cli', 'blog-astro', 'chat-socketio', 'invoice-generator',
    'markdown-notes', 'pixel-editor', 'recipe-finder', 'expense-tracker', 'game-of-life', 'url-shortener',
    'landing-page-2021', 'svelte-playground', 'electron-clock', 'graphql-server', 'discord-bot', 'pomodoro-timer',
    'image-resizer', 'legacy-locked', 'api-gateway', 'vue-dashboard', 'nextjs-shop', 'three-demo',
  ];
  singles.forEach((name, i) => add(`${i % 3 === 0 ? 'archive/' : ''}${name}`, name));
  for (const [repo, packages] of [
    ['design-system', ['ui', 'tokens', 'icons', 'docs']],
    ['acme-monorepo', ['web', 'api', 'shared']],
    ['tooling', ['eslint-config', 'build-scripts']],
  ] as const) {
    add(`work/${repo}`, repo);
    for (const p of packages) add(`work/${repo}/packages/${p}`, `@${repo}/${p}`);
  }
  add('work/acme-monorepo/examples/basic', 'acme-example-basic');
  add('experiments', 'experiments');
  // Installed from a package store that hard-links its files: deleting frees little.
  add('pnpm-app', 'pnpm-app');
  projects[projects.length - 1].shared = Math.floor(projects[projects.length - 1].size * 0.93);
  // Folders that belong to installed programs, not to projects.
  add('.vscode/extensions/esbenp.prettier-vscode', 'prettier-vscode');
  projects[projects.length - 1].inUseBy = 'an editor extension';
  add('.nvm/versions/node/v20.11.0/lib', 'npm-global');
  projects[projects.length - 1].inUseBy = 'a Node version manager';
  // A project without any file of its own: no date is known.
  projects.push({ rel: 'old/empty-shell', name: 'empty-shell', size: 4096, daysAgo: -1 });
  return projects;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createMockNative(deliver: Deliver): MessageHandler {
  const params = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
  const speed = Number(params.get('speed') ?? '1') || 1;
  let lastScanPath: string | null = params.get('root');
  const deleted = new Set<string>();
  const sizes = new Map<string, FakeProject>();
  // Bumped by cancel_scan: every scan started before it stops at its next step.
  let generation = 0;

  // Events queued in one turn reach the page together, in order.
  let queue: [string, unknown][] = [];
  const emit = (name: string, payload: unknown) => {
    if (queue.length === 0) setTimeout(() => {
      const batch = queue;
      queue = [];
      deliver(batch);
    }, 0);
    queue.push([name, payload]);
  };

  async function scan(root: string): Promise<null> {
    if (root === MISSING_ROOT) throw 'Path does not exist';
    const mine = generation;
    const stopped = () => {
      if (mine === generation) return false;
      emit('scan-complete', null);
      return true;
    };
    const base = root.replace(/\/+$/, '');
    const now = Date.now();
    const found = fakeProjects().filter((p) => !deleted.has(`${base}/${p.rel}/node_modules`));
    const rnd = random(found.length + 11);
    for (const p of found) {
      await sleep((15 + rnd() * 25) * speed);
      if (stopped()) return null;
      sizes.set(`${base}/${p.rel}/node_modules`, p);
      const info: ProjectInfo = {
        path: `${base}/${p.rel}`,
        name: p.name,
        size: 0,
        sizeFormatted: '',
        lastModified: p.daysAgo < 0 ? 0 : now - p.daysAgo * 86_400_000 - Math.floor(rnd() * 86_400_000),
        lastModifiedFile: p.daysAgo < 0 ? '' : 'package.json',
        nodeModulesPath: `${base}/${p.rel}/node_modules`,
        inUseBy: p.inUseBy ?? null,
      };
      emit('project-found', info);
    }
    emit('scan-found-complete', null);
    // Measurements finish out of order: small folders first, roughly.
    const measured = found
      .map((p) => ({ p, at: (Math.log2(p.size) - 17) * 90 * (0.6 + rnd() * 0.8) * speed }))
      .sort((a, b) => a.at - b.at);
    let elapsed = 0;
    for (const { p, at } of measured) {
      await sleep(Math.max(0, at - elapsed));
      if (stopped()) return null;
      elapsed = Math.max(elapsed, at);
      const update: ProjectSizeUpdate = {
        nodeModulesPath: `${base}/${p.rel}/node_modules`,
        size: p.size,
        sizeFormatted: '',
        sharedSize: p.shared ?? 0,
      };
      emit('project-size-updated', update);
    }
    emit('scan-complete', null);
    await sleep(0);
    return null;
  }

  async function run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    switch (cmd) {
      case 'plugin:app|version':
        return '1.0.0';
      case 'plugin:opener|open_url':
        window.open(String(args.url), '_blank', 'noopener');
        return null;
      case 'get_config':
        return { lastScanPath };
      case 'save_config':
        lastScanPath = (args.config as { lastScanPath: string | null }).lastScanPath;
        return null;
      case 'pick_folder':
        await sleep(300);
        return params.get('pick') === 'cancel' ? null : (params.get('pick') ?? DEFAULT_ROOT);
      case 'scan_directory':
        return scan(String(args.path));
      case 'cancel_scan':
        generation++;
        return null;
      case 'delete_node_modules': {
        const failed: string[] = [];
        for (const path of args.paths as string[]) {
          await sleep(300 * speed);
          // One project is held open by "another program" and cannot be removed.
          const removed = !path.includes('locked');
          if (removed) deleted.add(path);
          else failed.push(path);
          const p = sizes.get(path);
          // Small files take whole blocks; hard-linked ones free nothing.
          const freed = removed && p ? Math.floor((p.size - (p.shared ?? 0)) * 1.08) : 0;
          emit('delete-progress', { nodeModulesPath: path, removed, freed, reason: removed ? null : 'permission denied' });
        }
        await sleep(0);
        return failed;
      }
      default:
        throw `Command ${cmd} not found`;
    }
  }

  const open = params.get('open');
  if (open) setTimeout(() => emit('open-folder', { path: open }), 4000 * speed);

  return {
    async postMessage({ cmd, args = {} }) {
      try {
        return JSON.stringify({ ok: (await run(cmd, args)) ?? null });
      } catch (err) {
        return JSON.stringify({ error: String(err) });
      }
    },
  };
}
