import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, deferred, project, settle } from '../test/fake-bridge';
import { MainScreenState } from './main-screen.svelte';

let native: FakeBridge;
let frames: (() => void)[];

/** Runs the animation frame the state asked for, as the browser would before painting. */
function paint() {
  const due = frames;
  frames = [];
  due.forEach((f) => f());
}

function makeScreen() {
  return new MainScreenState({ bridge: native, scheduleFrame: (f) => frames.push(f) });
}

beforeEach(() => {
  native = new FakeBridge();
  frames = [];
  native.handlers.get_config = () => ({ lastScanPath: null });
  native.handlers.save_config = () => null;
  native.handlers.scan_directory = () => null;
  native.handlers.cancel_scan = () => null; // the native side answers at once
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A screen whose scan of /r has been sent and is waiting for the test's events and reply. */
async function scanning() {
  const replies = native.holdScans();
  const screen = makeScreen();
  screen.currentPath = '/r';
  const started = screen.startScan();
  await settle();
  return { screen, replies, started };
}

describe('start-up', () => {
  it('reads the version, then scans the remembered root without being asked', async () => {
    const version = deferred<string>();
    native.version = version.promise;
    native.handlers.get_config = () => ({ lastScanPath: '/home/me/code' });
    const screen = makeScreen();
    void screen.start();
    await settle();
    expect(screen.appVersion).toBe('...');
    expect(native.calls).toEqual([]);

    version.resolve('1.0.0');
    await settle();
    expect(screen.appVersion).toBe('1.0.0');
    expect(native.calls.map((c) => c.cmd)).toEqual(['get_config', 'scan_directory']);
    expect(native.commands('scan_directory')[0].args).toEqual({ path: '/home/me/code' });
    expect(screen.currentPath).toBe('/home/me/code');
    // subscribed before the scan was sent
    expect(native.listenerCount('project-found')).toBe(1);
  });

  it.each([null, ''])('with remembered root %j shows the empty state and sends no scan', async (root) => {
    native.handlers.get_config = () => ({ lastScanPath: root });
    const screen = makeScreen();
    await screen.start();
    await settle();
    expect(screen.currentPath).toBeNull();
    expect(native.commands('scan_directory')).toEqual([]);
  });

  it('a settings failure goes to the console only', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    native.handlers.get_config = () => {
      throw 'store broken';
    };
    const screen = makeScreen();
    await screen.start();
    await settle();
    expect(log).toHaveBeenCalledWith('Failed to load config:', 'store broken');
    expect(screen.errorMessage).toBeNull();
    expect(screen.currentPath).toBeNull();
  });

  it('a remembered root that is gone shows the banner and an empty list, and stays the root', async () => {
    native.handlers.get_config = () => ({ lastScanPath: '/gone' });
    native.handlers.scan_directory = () => {
      throw 'Path does not exist';
    };
    const screen = makeScreen();
    await screen.start();
    await settle();
    expect(screen.errorMessage).toBe('Scan failed: Path does not exist');
    expect(screen.currentPath).toBe('/gone');
    expect(screen.isScanning).toBe(false);
    expect(screen.cancelScan).toBeNull();
    expect(screen.groupedProjects).toEqual([]);
    // only the standing subscription to other launches' requests is left
    expect(native.listenerCount()).toBe(native.listenerCount('open-folder'));
    expect(native.commands('save_config')).toEqual([]);
  });
});

describe('pickFolder', () => {
  it('a dismissed chooser changes nothing, saves nothing, scans nothing', async () => {
    native.handlers.pick_folder = () => null;
    const screen = makeScreen();
    screen.currentPath = '/old';
    await screen.pickFolder();
    expect(screen.currentPath).toBe('/old');
    expect(native.calls.map((c) => c.cmd)).toEqual(['pick_folder']);
  });

  it('remembers the chosen folder, then scans it', async () => {
    native.handlers.pick_folder = () => '/chosen';
    const screen = makeScreen();
    await screen.pickFolder();
    expect(native.calls.map((c) => c.cmd)).toEqual(['pick_folder', 'save_config', 'scan_directory']);
    expect(native.commands('save_config')[0].args).toEqual({ config: { lastScanPath: '/chosen' } });
    expect(native.commands('scan_directory')[0].args).toEqual({ path: '/chosen' });
  });

  it('a failed save shows the new root, keeps the old list and starts no scan', async () => {
    const screen = makeScreen();
    screen.currentPath = '/old';
    const { replies } = { replies: native.holdScans() };
    const first = screen.startScan();
    await settle();
    native.emit('project-found', project('/old/p'));
    native.emit('scan-found-complete');
    native.emit('project-size-updated', { nodeModulesPath: '/old/p/node_modules', size: 3, sizeFormatted: '3 B' });
    native.emit('scan-complete');
    paint();
    replies[0].resolve(null);
    await first;

    native.handlers.pick_folder = () => '/new';
    native.handlers.save_config = () => {
      throw 'disk full';
    };
    await screen.pickFolder();
    expect(screen.errorMessage).toBe('Failed to pick folder: disk full');
    expect(screen.currentPath).toBe('/new');
    expect(screen.groupedProjects.map((g) => g.path)).toEqual(['/old/p']);
    expect(native.commands('scan_directory')).toHaveLength(1);
  });
});

describe('a scan', () => {
  it('follows discovery and measurement, one screen update per frame', async () => {
    const { screen, replies, started } = await scanning();
    expect(screen.isScanning).toBe(true);
    expect(screen.cancelScan).not.toBeNull();

    native.emit('project-found', project('/r/app'));
    native.emit('project-found', project('/r/app/packages/ui'));
    expect(screen.scanEntries).toHaveLength(0); // nothing before the frame
    paint();
    expect(screen.scanEntries).toHaveLength(2);
    expect(screen.groupedProjects).toHaveLength(1);

    native.emit('project-found', project('/r/app/packages/api'));
    native.emit('project-found', project('/r/app/packages/db'));
    native.emit('project-found', project('/r/solo'));
    native.emit('scan-found-complete');
    paint();
    expect(screen.isScanning).toBe(false);
    expect(screen.isBusy).toBe(true);
    expect(screen.calculatingCount).toBe(2);

    const size = (p: string, bytes: number) =>
      native.emit('project-size-updated', { nodeModulesPath: `${p}/node_modules`, size: bytes, sizeFormatted: 'x' });
    size('/r/app', 1000);
    size('/r/app/packages/ui', 24);
    size('/r/app/packages/api', 1);
    size('/r/solo', 5);
    size('/r/unknown', 999); // matches no entry
    paint();
    // three of the row's four folders are measured: the row still counts
    expect(screen.calculatingCount).toBe(1);
    expect(screen.scanEntries).toHaveLength(5);
    expect(screen.groupedProjects.find((g) => g.path === '/r/app')).toMatchObject({ calculating: true, size: 1025 });

    size('/r/app/packages/db', 2);
    native.emit('scan-complete');
    paint();
    replies[0].resolve(null);
    await started;
    expect(screen.isBusy).toBe(false);
    expect(screen.cancelScan).toBeNull();
    expect(screen.groupedProjects.map((g) => [g.path, g.size, g.sizeFormatted])).toEqual([
      ['/r/app', 1027, '1.0 KB'],
      ['/r/solo', 5, '5 B'],
    ]);
    expect(native.listenerCount()).toBe(0);
  });

  it('Cancel stops following at once; unmeasured folders stay marked as such', async () => {
    const { screen } = await scanning();
    native.emit('project-found', project('/r/a'));
    native.emit('project-found', project('/r/a/b'));
    native.emit('project-found', project('/r/c'));
    native.emit('scan-found-complete');
    native.emit('project-size-updated', { nodeModulesPath: '/r/a/node_modules', size: 2048, sizeFormatted: '2.0 KB' });
    // Cancel before the frame: the events already received still count.
    screen.cancelScan!();
    expect(screen.isBusy).toBe(false);
    expect(screen.cancelScan).toBeNull();
    expect(native.listenerCount('project-found')).toBe(0);
    expect(screen.scanEntries.map((e) => [e.path, e.calculating, e.sizeFormatted, e.size])).toEqual([
      ['/r/a', false, '2.0 KB', 2048],
      ['/r/a/b', false, '-', 0],
      ['/r/c', false, '-', 0],
    ]);
    expect(screen.groupedProjects.map((g) => [g.path, g.unmeasuredCount])).toEqual([
      ['/r/a', 1],
      ['/r/c', 1],
    ]);

    // events still on their way change nothing
    native.emit('project-size-updated', { nodeModulesPath: '/r/c/node_modules', size: 9, sizeFormatted: '9 B' });
    paint();
    expect(screen.scanEntries[2].size).toBe(0);
  });

  it.each([
    ['after a Cancel', true],
    ['on Refresh while sizes are measured', false],
  ])("an earlier scan's events never reach a newer scan's list (%s)", async (_, cancelFirst) => {
    const { screen, replies } = await scanning();
    native.emit('project-found', project('/r/old'));
    native.emit('scan-found-complete');
    paint();
    if (cancelFirst) screen.cancelScan!();

    const refreshed = screen.refresh();
    await settle();
    // The newer scan waits for the older one to end on the native side.
    expect(screen.isScanning).toBe(true);
    expect(screen.scanEntries).toEqual([]);
    expect(native.commands('scan_directory')).toHaveLength(1);

    native.emit('project-size-updated', { nodeModulesPath: '/r/old/node_modules', size: 7, sizeFormatted: '7 B' });
    native.emit('scan-complete');
    paint();
    expect(screen.isScanning).toBe(true); // the older scan's end did not end the newer scan
    replies[0].resolve(null);
    await settle();

    expect(native.commands('scan_directory')).toHaveLength(2);
    native.emit('project-found', project('/r/new'));
    paint();
    expect(screen.scanEntries.map((e) => e.path)).toEqual(['/r/new']);
    expect(screen.isScanning).toBe(true);
    native.emit('scan-found-complete');
    native.emit('project-size-updated', { nodeModulesPath: '/r/new/node_modules', size: 1, sizeFormatted: '1 B' });
    native.emit('scan-complete');
    paint();
    replies[1].resolve(null);
    await refreshed;
    expect(screen.isBusy).toBe(false);
    expect(native.listenerCount()).toBe(0);
  });

  it('an older scan that answered but whose last event never came is given up after a while', async () => {
    vi.useFakeTimers();
    const { screen, replies } = await scanning();
    screen.cancelScan!();
    const refreshed = screen.refresh();
    replies[0].resolve(null);
    await vi.advanceTimersByTimeAsync(100);
    expect(native.commands('scan_directory')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.commands('scan_directory')).toHaveLength(2);
    replies[1].resolve(null);
    void refreshed;
  });
});

describe('sorting and selection', () => {
  it('the first click sorts size and date descending, the name ascending; a second click flips', () => {
    const screen = makeScreen();
    expect([screen.sortField, screen.sortDirection]).toEqual(['lastModified', 'asc']);
    screen.toggleSort('size');
    expect([screen.sortField, screen.sortDirection]).toEqual(['size', 'desc']);
    screen.toggleSort('size');
    expect(screen.sortDirection).toBe('asc');
    screen.toggleSort('name');
    expect([screen.sortField, screen.sortDirection]).toEqual(['name', 'asc']);
    screen.toggleSort('lastModified');
    expect([screen.sortField, screen.sortDirection]).toEqual(['lastModified', 'desc']);
  });

  it('select all selects every row, or empties the selection when every row is selected', async () => {
    const { screen } = await scanning();
    for (const p of ['/r/a', '/r/a/x', '/r/b', '/r/c']) native.emit('project-found', project(p));
    paint();
    screen.toggleSelect('/r/b');
    screen.toggleSelectAll();
    expect([...screen.selectedPaths].sort()).toEqual(['/r/a', '/r/b', '/r/c']);
    screen.toggleSelectAll();
    expect(screen.selectedPaths.size).toBe(0);
    screen.toggleSelect('/r/c');
    screen.toggleSelect('/r/c');
    expect(screen.selectedPaths.size).toBe(0);
  });
});

describe('the selection under a confirmation', () => {
  it('cannot change while the confirmation is open or the deletion runs, whatever asks', async () => {
    const { screen } = await scanning();
    for (const p of ['/r/a', '/r/b']) native.emit('project-found', project(p));
    paint();
    screen.toggleSelect('/r/a');
    const answer = deferred<string[]>();
    native.handlers.delete_node_modules = () => answer.promise;

    screen.showConfirm = true;
    screen.toggleSelectAll();
    screen.toggleSelect('/r/b');
    screen.toggleSelect('/r/a');
    expect([...screen.selectedPaths]).toEqual(['/r/a']);

    const deleting = screen.deleteSelected();
    screen.toggleSelectAll();
    screen.toggleSelect('/r/b');
    expect([...screen.selectedPaths]).toEqual(['/r/a']);
    answer.resolve([]);
    await deleting;
    expect(native.commands('delete_node_modules')[0].args).toEqual({ paths: ['/r/a/node_modules'] });
  });
});

describe('deleteSelected', () => {
  async function scannedWithSizes() {
    const { screen, replies, started } = await scanning();
    const sizes: Record<string, number> = { '/r/a': 1000, '/r/a/x': 24, '/r/b': 2048, '/r/keep': 1 };
    for (const p of Object.keys(sizes)) native.emit('project-found', project(p));
    native.emit('scan-found-complete');
    for (const [p, size] of Object.entries(sizes)) {
      native.emit('project-size-updated', { nodeModulesPath: `${p}/node_modules`, size, sizeFormatted: '' });
    }
    native.emit('scan-complete');
    paint();
    replies[0].resolve(null);
    await started;
    screen.toggleSelect('/r/b');
    screen.toggleSelect('/r/a');
    return screen;
  }

  it('one failure out of three: figures, banner, and only the failed folder left behind', async () => {
    const screen = await scannedWithSizes();
    const answer = deferred<string[]>();
    native.handlers.delete_node_modules = () => answer.promise;
    screen.showConfirm = true;
    const deleting = screen.deleteSelected();
    expect(screen.isDeleting).toBe(true);
    expect(screen.showConfirm).toBe(false);
    await settle();
    // grouping order: /r/a (with its nested folder) before /r/b
    expect(native.commands('delete_node_modules')[0].args).toEqual({
      paths: ['/r/a/node_modules', '/r/a/x/node_modules', '/r/b/node_modules'],
    });

    answer.resolve(['/r/a/x/node_modules']);
    await deleting;
    expect(screen.isDeleting).toBe(false);
    expect(screen.deleteResult).toEqual({ deletedCount: 2, deletedSize: 3048, failedCount: 1, sizeIsLowerBound: false });
    expect(screen.errorMessage).toBe('Failed to delete 1 folder(s)');
    expect(screen.scanEntries.map((e) => e.path)).toEqual(['/r/a/x']);
    expect(screen.selectedPaths.size).toBe(0);
    expect(screen.showResult).toBe(true);

    screen.closeResult();
    await settle();
    expect(screen.showResult).toBe(false);
    expect(screen.errorMessage).toBeNull();
    expect(native.commands('scan_directory')).toHaveLength(2);
  });

  it('a deletion that fails as a whole keeps list, selection and figures; no result dialog', async () => {
    const screen = await scannedWithSizes();
    native.handlers.delete_node_modules = () => {
      throw 'bridge gone';
    };
    await screen.deleteSelected();
    expect(screen.errorMessage).toBe('Deletion failed: bridge gone');
    expect(screen.scanEntries).toHaveLength(4);
    expect([...screen.selectedPaths].sort()).toEqual(['/r/a', '/r/b']);
    expect(screen.deleteResult.deletedCount).toBe(0);
    expect(screen.showResult).toBe(false);
    expect(screen.isDeleting).toBe(false);
  });

  it('the space freed of folders never measured is reported as a lower bound', async () => {
    const { screen } = await scanning();
    native.emit('project-found', project('/r/a'));
    native.emit('project-found', project('/r/b'));
    native.emit('scan-found-complete');
    native.emit('project-size-updated', { nodeModulesPath: '/r/a/node_modules', size: 10, sizeFormatted: '' });
    screen.cancelScan!();
    screen.toggleSelectAll();
    expect(screen.selectedSize).toBe(10);
    expect(screen.selectedSizeIsLowerBound).toBe(true);
    native.handlers.delete_node_modules = () => [];
    await screen.deleteSelected();
    expect(screen.deleteResult).toEqual({ deletedCount: 2, deletedSize: 10, failedCount: 0, sizeIsLowerBound: true });
  });
});

describe('folders in use by installed programs', () => {
  it('are left out of select-all, yet selectable one by one', async () => {
    const { screen } = await scanning();
    native.emit('project-found', project('/h/app'));
    native.emit('project-found', project('/h/.vscode/extensions/x', { inUseBy: 'an editor extension' }));
    native.emit('project-found', project('/h/tool'));
    native.emit('project-found', project('/h/tool/nested', { inUseBy: 'a package cache' }));
    paint();
    expect(screen.groupedProjects.map((g) => [g.path, g.inUse.map((f) => f.reason)])).toEqual([
      ['/h/app', []],
      ['/h/tool', ['a package cache']],
      ['/h/.vscode/extensions/x', ['an editor extension']],
    ]);

    screen.toggleSelectAll();
    expect([...screen.selectedPaths]).toEqual(['/h/app']);
    screen.toggleSelect('/h/tool');
    screen.toggleSelectAll(); // every selectable row is selected: select-all empties
    expect(screen.selectedPaths.size).toBe(0);
    screen.toggleSelect('/h/.vscode/extensions/x');
    screen.toggleSelectAll();
    expect([...screen.selectedPaths].sort()).toEqual(['/h/.vscode/extensions/x', '/h/app']);
  });
});

describe('a deletion in progress', () => {
  async function measured(sizes: Record<string, [number, number]>) {
    const { screen, replies, started } = await scanning();
    for (const p of Object.keys(sizes)) native.emit('project-found', project(p));
    native.emit('scan-found-complete');
    for (const [p, [size, sharedSize]] of Object.entries(sizes)) {
      native.emit('project-size-updated', { nodeModulesPath: `${p}/node_modules`, size, sizeFormatted: '', sharedSize });
    }
    native.emit('scan-complete');
    paint();
    replies[0].resolve(null);
    await started;
    return screen;
  }

  const progress = (p: string, removed: boolean, freed: number, reason: string | null = null) =>
    native.emit('delete-progress', { nodeModulesPath: `${p}/node_modules`, removed, freed, reason });
  const rows = (screen: MainScreenState) => screen.groupedProjects.map((g) => [g.path, g.removal]);

  it('shows each row being removed, then gone or failed as its report comes; the figure is what left the disk', async () => {
    const screen = await measured({ '/r/a': [1000, 0], '/r/a/x': [24, 0], '/r/b': [5000, 4000], '/r/c': [7, 0], '/r/keep': [1, 0] });
    for (const p of ['/r/a', '/r/b', '/r/c']) screen.toggleSelect(p);
    const answer = deferred<string[]>();
    native.handlers.delete_node_modules = () => answer.promise;
    const deleting = screen.deleteSelected();
    await settle();
    // subscribed before the command went out
    expect(native.listenerCount('delete-progress')).toBe(1);
    expect(screen.deleteProgress).toEqual({ done: 0, total: 4 });
    expect(rows(screen)).toEqual([
      ['/r/a', { state: 'removing' }],
      ['/r/b', { state: 'removing' }],
      ['/r/c', { state: 'removing' }],
      ['/r/keep', null],
    ]);

    progress('/r/b', true, 1100);
    progress('/r/a/x', true, 4096);
    paint();
    expect(screen.deleteProgress).toEqual({ done: 2, total: 4 });
    expect(rows(screen)).toEqual([
      ['/r/a', { state: 'removing' }],
      ['/r/c', { state: 'removing' }],
      ['/r/keep', null],
    ]);
    progress('/r/c', false, 0, 'something is mounted in it');
    progress('/r/a', true, 8192);
    progress('/r/elsewhere', true, 1_000_000); // not sent: not counted
    paint();
    expect(rows(screen)).toEqual([
      ['/r/c', { state: 'failed', reason: 'something is mounted in it' }],
      ['/r/keep', null],
    ]);

    answer.resolve(['/r/c/node_modules']);
    await deleting;
    expect(screen.deleteResult).toEqual({ deletedCount: 3, deletedSize: 1100 + 4096 + 8192, failedCount: 1, sizeIsLowerBound: false });
    expect(screen.errorMessage).toBe('Failed to delete 1 folder(s)');
    expect(rows(screen)).toEqual([['/r/c', { state: 'failed', reason: 'something is mounted in it' }]]);
    expect(screen.deleteProgress).toBeNull();
    expect(native.listenerCount('delete-progress')).toBe(0);
  });

  it('without any report, the figure is the measured sizes of the folders that went', async () => {
    const screen = await measured({ '/r/a': [1000, 900], '/r/b': [5000, 0] });
    screen.toggleSelectAll();
    native.handlers.delete_node_modules = () => ['/r/b/node_modules'];
    await screen.deleteSelected();
    expect(screen.deleteResult).toEqual({ deletedCount: 1, deletedSize: 1000, failedCount: 1, sizeIsLowerBound: false });
    expect(rows(screen)).toEqual([['/r/b', { state: 'failed', reason: null }]]);
  });

  it('a deletion refused as a whole leaves the rows as they were, minus those reported gone', async () => {
    const screen = await measured({ '/r/a': [1, 0], '/r/b': [2, 0] });
    screen.toggleSelectAll();
    native.handlers.delete_node_modules = () => {
      progress('/r/a', true, 4096);
      throw 'bridge gone';
    };
    await screen.deleteSelected();
    expect(screen.errorMessage).toBe('Deletion failed: bridge gone');
    expect(rows(screen)).toEqual([['/r/b', null]]);
    expect([...screen.selectedPaths]).toEqual(['/r/b']);
    expect(screen.showResult).toBe(false);
  });
});

describe('stopping the native scan', () => {
  /** A native side that stops its scan on cancel_scan: the last event, then the answer. */
  function stoppable(replies: { resolve: (v: null) => void }[]) {
    native.handlers.cancel_scan = () => {
      native.emit('scan-complete');
      replies.forEach((r) => r.resolve(null));
      return null;
    };
  }

  it('Cancel sends cancel_scan, and a Refresh after it scans again at once', async () => {
    const { screen, replies } = await scanning();
    stoppable(replies);
    native.emit('project-found', project('/r/old'));
    paint();
    screen.cancelScan!();
    await settle();
    expect(native.commands('cancel_scan')).toHaveLength(1);

    void screen.refresh();
    await settle();
    expect(native.commands('scan_directory')).toHaveLength(2);
    native.emit('project-found', project('/r/new'));
    paint();
    expect(screen.scanEntries.map((e) => e.path)).toEqual(['/r/new']);
  });

  it.each([
    ['Refresh', (s: MainScreenState) => s.refresh()],
    ['a folder chosen by Change', (s: MainScreenState) => s.pickFolder()],
    ['a request of another launch', (s: MainScreenState) => s.openFolder('/other')],
  ])('%s while sizes are measured stops the running scan first', async (_, act) => {
    native.handlers.pick_folder = () => '/chosen';
    const { screen, replies } = await scanning();
    stoppable(replies);
    native.emit('project-found', project('/r/a'));
    native.emit('scan-found-complete');
    paint();
    void act(screen);
    await settle();
    expect(native.calls.map((c) => c.cmd).filter((c) => c === 'cancel_scan' || c === 'scan_directory')).toEqual([
      'scan_directory',
      'cancel_scan',
      'scan_directory',
    ]);
  });

  it('the page going away stops a running scan, and sends nothing when none runs', async () => {
    const { screen, replies, started } = await scanning();
    screen.unload();
    expect(native.commands('cancel_scan')).toHaveLength(1);
    native.emit('scan-complete');
    paint();
    replies[0].resolve(null);
    await started;
    screen.unload();
    expect(native.commands('cancel_scan')).toHaveLength(1);
  });

  it('a native side without cancel_scan only makes the next scan wait, as before', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { screen, replies } = await scanning();
    screen.cancelScan!();
    void screen.refresh();
    await settle();
    expect(native.commands('scan_directory')).toHaveLength(1);
    native.emit('scan-complete');
    replies[0].resolve(null);
    await settle();
    expect(native.commands('scan_directory')).toHaveLength(2);
  });
});

describe('requests of another launch ("open-folder")', () => {
  it('scan the folder as if chosen; during a deletion they wait until its result is closed', async () => {
    const screen = makeScreen();
    await screen.start();
    native.emit('open-folder', { path: '/first' });
    await settle();
    expect(screen.currentPath).toBe('/first');
    expect(native.commands('save_config').map((c) => c.args)).toEqual([{ config: { lastScanPath: '/first' } }]);
    expect(native.commands('scan_directory').map((c) => c.args)).toEqual([{ path: '/first' }]);
    native.emit('scan-complete');
    paint();

    screen.showConfirm = true;
    native.emit('open-folder', { path: '/second' });
    await settle();
    expect(screen.currentPath).toBe('/first');
    native.handlers.delete_node_modules = () => [];
    await screen.deleteSelected();
    expect(screen.showResult).toBe(true);
    expect(screen.currentPath).toBe('/first');

    screen.closeResult();
    await settle();
    expect(screen.currentPath).toBe('/second');
    expect(native.commands('scan_directory').map((c) => c.args)).toEqual([{ path: '/first' }, { path: '/second' }]);
  });

  it('waiting behind a confirmation that is cancelled, they go ahead at once', async () => {
    const screen = makeScreen();
    await screen.start();
    screen.showConfirm = true;
    native.emit('open-folder', { path: '/later' });
    await settle();
    expect(native.commands('scan_directory')).toEqual([]);
    screen.cancelConfirm();
    await settle();
    expect(native.commands('scan_directory').map((c) => c.args)).toEqual([{ path: '/later' }]);
  });
});
