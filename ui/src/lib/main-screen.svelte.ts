import { bridge as nativeBridge, type Bridge, type Unlisten } from './bridge';
import { Grouper } from './grouping';
import { sortGroups } from './sorting';
import type {
  DeleteProgress,
  DeleteResult,
  ProjectGroup,
  ProjectInfo,
  ProjectSizeUpdate,
  ScanEntry,
  SortDirection,
  SortField,
} from './types';

/** Runs `flush` before the next paint. Tests and the benchmark pass their own. */
export type FrameScheduler = (flush: () => void) => void;

// A hidden window gets no animation frames; the timer keeps the list current
// there (at a slower pace) so nothing piles up until it is shown again.
const nextFrame: FrameScheduler = (flush) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    flush();
  };
  const timer = setTimeout(once, 250);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
};

type Incoming =
  | { kind: 'found'; info: ProjectInfo }
  | { kind: 'size'; update: ProjectSizeUpdate }
  | { kind: 'found-complete' }
  | { kind: 'complete' };

/** The subscriptions of the one scan whose events the screen takes. */
interface Subscription {
  unlisten: Partial<Record<string, Unlisten>>;
  ended: boolean;
}

// If a scan answered but its "scan-complete" never came (an emit can fail
// silently), it counts as over after this long.
const LAST_EVENT_GRACE_MS = 1000;

export interface MainScreenOptions {
  bridge?: Bridge;
  scheduleFrame?: FrameScheduler;
}

/**
 * All state and workflow of the main screen. Components read its fields and
 * call its methods; nothing else talks to the bridge.
 */
export class MainScreenState {
  scanEntries = $state.raw<ScanEntry[]>([]);
  currentPath = $state<string | null>(null);
  isScanning = $state(false);
  isDeleting = $state(false);
  selectedPaths = $state.raw<ReadonlySet<string>>(new Set());
  sortField = $state<SortField>('lastModified');
  sortDirection = $state<SortDirection>('asc');
  showConfirm = $state(false);
  showResult = $state(false);
  showAbout = $state(false);
  appVersion = $state('...');
  deleteResult = $state.raw<DeleteResult>({ deletedCount: 0, deletedSize: 0, failedCount: 0, sizeIsLowerBound: false });
  errorMessage = $state<string | null>(null);
  cancelScan = $state.raw<(() => void) | null>(null);
  /** While deleting: how many of the folders sent have ended (removed or failed). */
  deleteProgress = $state.raw<{ done: number; total: number } | null>(null);

  // Kept in step with `scanEntries` by every change to it, so that a frame
  // rebuilds only the rows whose entries changed.
  #grouper = new Grouper();

  groupedProjects: ProjectGroup[] = $derived(this.#grouper.rows(this.scanEntries));
  #lastSorted: ProjectGroup[] = [];
  sortedProjects: ProjectGroup[] = $derived.by(() => {
    this.#lastSorted = sortGroups(this.groupedProjects, this.sortField, this.sortDirection, this.#lastSorted);
    return this.#lastSorted;
  });
  selectedProjects: ProjectGroup[] = $derived.by(() => {
    const selected = this.selectedPaths;
    return selected.size === 0 ? [] : this.groupedProjects.filter((g) => selected.has(g.path));
  });
  selectedSize: number = $derived(this.selectedProjects.reduce((sum, g) => sum + g.size, 0));
  /** Rows that select-all takes: every row but those whose folders installed programs use. */
  selectableProjects: ProjectGroup[] = $derived(this.groupedProjects.filter((g) => g.inUse.length === 0));
  /** Some selected folder was never measured, so `selectedSize` is only a lower bound. */
  selectedSizeIsLowerBound: boolean = $derived(this.selectedProjects.some((g) => g.unmeasuredCount > 0));
  calculatingCount: number = $derived(this.groupedProjects.reduce((n, g) => (g.calculating ? n + 1 : n), 0));
  isBusy: boolean = $derived(this.isScanning || this.calculatingCount > 0);

  readonly #bridge: Bridge;
  readonly #scheduleFrame: FrameScheduler;

  /** Entry indices by node_modules path, for matching size updates. */
  #indexByFolder = new Map<string, number[]>();
  #subscription: Subscription | null = null;
  #pending: Incoming[] = [];
  #frameRequested = false;
  #startCount = 0;
  /** Settles once the last scan sent from this page has sent its last event. */
  #scanInFlight: Promise<void> | null = null;
  /** Deletion outcomes received since the last frame. */
  #pendingRemovals: DeleteProgress[] = [];
  #removalFrameRequested = false;
  /** A folder a second launch asked for while a deletion was being confirmed or shown. */
  #pendingOpen: string | null = null;

  constructor(options: MainScreenOptions = {}) {
    this.#bridge = options.bridge ?? nativeBridge;
    this.#scheduleFrame = options.scheduleFrame ?? nextFrame;
  }

  /** Start-up: the version first, then the remembered root, if any, is scanned. */
  async start(): Promise<void> {
    try {
      await this.#bridge.listen('open-folder', (e) => void this.openFolder(e.payload.path));
    } catch (err) {
      console.error('Failed to follow requests of other launches:', err);
    }
    try {
      this.appVersion = await this.#bridge.getVersion();
    } catch (err) {
      console.error('Failed to read the version:', err);
    }
    void this.loadConfig();
  }

  /**
   * A second launch asks for `path`: as if it had been chosen in the folder chooser. A
   * deletion being confirmed, under way or reported is not disturbed; the request waits
   * until its dialogs have closed.
   */
  async openFolder(path: string): Promise<void> {
    if (typeof path !== 'string' || path === '') return;
    if (this.showConfirm || this.isDeleting || this.showResult) {
      this.#pendingOpen = path;
      return;
    }
    this.currentPath = path;
    try {
      await this.#bridge.invoke('save_config', { config: { lastScanPath: path } });
      await this.startScan();
    } catch (err) {
      this.errorMessage = `Failed to pick folder: ${err}`;
    }
  }

  /** The page goes away: a scan it started must not run on for nobody. */
  unload(): void {
    if (this.#scanInFlight) this.#stopNativeScan();
  }

  async loadConfig(): Promise<void> {
    let config;
    try {
      config = await this.#bridge.invoke('get_config');
    } catch (err) {
      console.error('Failed to load config:', err);
      return;
    }
    const root = config?.lastScanPath;
    if (typeof root !== 'string' || root === '') return;
    this.currentPath = root;
    try {
      await this.startScan();
    } catch (err) {
      console.error('Failed to start scan:', err);
    }
  }

  async pickFolder(): Promise<void> {
    try {
      const chosen = await this.#bridge.invoke('pick_folder');
      if (typeof chosen !== 'string' || chosen === '') return;
      this.currentPath = chosen;
      await this.#bridge.invoke('save_config', { config: { lastScanPath: chosen } });
      await this.startScan();
    } catch (err) {
      this.errorMessage = `Failed to pick folder: ${err}`;
    }
  }

  /** Refresh, and the rescan after a deletion: like `startScan`, reporting its own failure. */
  async refresh(): Promise<void> {
    try {
      await this.startScan();
    } catch (err) {
      this.errorMessage = `Scan failed: ${err}`;
    }
  }

  /**
   * Scans `currentPath`. Rejects only when subscribing to the events fails; a
   * refused scan shows in the banner.
   *
   * Events carry no scan identity, so the page never has two scans running on
   * the native side: a scan started while an earlier one is still running
   * (after a Cancel, or a Refresh while sizes are measured) stops that one,
   * shows as started at once, and subscribes and sends its command once the
   * earlier one has sent its last event (promptly, as the native side stops a
   * cancelled scan at once). Its list therefore only ever receives its own events.
   */
  async startScan(): Promise<void> {
    const root = this.currentPath;
    if (root === null) return;
    const start = ++this.#startCount;

    if (this.#subscription) this.#endScan(this.#subscription);
    this.#pending = [];
    this.isScanning = true;
    this.errorMessage = null;
    this.#setEntries([]);
    this.selectedPaths = new Set();

    if (this.#scanInFlight) this.#stopNativeScan();
    while (this.#scanInFlight) {
      await this.#scanInFlight;
      if (start !== this.#startCount) return; // a newer start took over
    }

    const sub: Subscription = { unlisten: {}, ended: false };
    const take = (item: Incoming) => this.#receive(sub, item);
    let tail: Unlisten | undefined;
    let lastEventSeen = false;
    try {
      sub.unlisten['project-found'] = await this.#bridge.listen('project-found', (e) =>
        take({ kind: 'found', info: e.payload }),
      );
      sub.unlisten['project-size-updated'] = await this.#bridge.listen('project-size-updated', (e) =>
        take({ kind: 'size', update: e.payload }),
      );
      sub.unlisten['scan-found-complete'] = await this.#bridge.listen('scan-found-complete', () =>
        take({ kind: 'found-complete' }),
      );
      sub.unlisten['scan-complete'] = await this.#bridge.listen('scan-complete', () => take({ kind: 'complete' }));
      // Outlives a Cancel: tells when the native side has really finished.
      tail = await this.#bridge.listen('scan-complete', () => {
        lastEventSeen = true;
      });
    } catch (err) {
      this.#unlistenAll(sub);
      tail?.();
      if (start === this.#startCount) this.isScanning = false;
      throw err;
    }
    if (start !== this.#startCount) {
      this.#unlistenAll(sub);
      tail?.();
      return;
    }

    this.#subscription = sub;
    this.cancelScan = () => this.#cancel(sub);

    let finished!: () => void;
    const inFlight = new Promise<void>((resolve) => (finished = resolve));
    this.#scanInFlight = inFlight;
    const over = () => {
      tail?.();
      if (this.#scanInFlight === inFlight) this.#scanInFlight = null;
      finished();
    };

    try {
      await this.#bridge.invoke('scan_directory', { path: root });
      if (lastEventSeen) over();
      else {
        const deadline = setTimeout(over, LAST_EVENT_GRACE_MS);
        tail?.();
        tail = await this.#bridge.listen('scan-complete', () => {
          clearTimeout(deadline);
          over();
        });
      }
    } catch (err) {
      over(); // a refused scan sends no event
      if (this.#subscription === sub) {
        this.flush();
        this.errorMessage = `Scan failed: ${err}`;
        this.#endScan(sub);
      }
    }
  }

  /** Applies every event received since the last frame, in arrival order. */
  flush(): void {
    this.#frameRequested = false;
    const items = this.#pending;
    if (items.length === 0) return;
    this.#pending = [];
    const sub = this.#subscription;
    if (!sub) return;

    let entries: ScanEntry[] | null = null;
    for (const item of items) {
      if (sub.ended) break;
      switch (item.kind) {
        case 'found': {
          entries ??= this.scanEntries.slice();
          const index = entries.length;
          const info = item.info;
          entries.push({
            path: info.path,
            name: info.name,
            size: info.size,
            sizeFormatted: info.sizeFormatted,
            lastModified: info.lastModified,
            lastModifiedFile: info.lastModifiedFile,
            nodeModulesPath: info.nodeModulesPath,
            calculating: true,
            measured: false,
            inUseBy: typeof info.inUseBy === 'string' && info.inUseBy !== '' ? info.inUseBy : null,
            sharedSize: 0,
            removal: null,
          });
          const same = this.#indexByFolder.get(item.info.nodeModulesPath);
          if (same) same.push(index);
          else this.#indexByFolder.set(item.info.nodeModulesPath, [index]);
          this.#grouper.add(index, item.info.path);
          break;
        }
        case 'size': {
          const indices = this.#indexByFolder.get(item.update.nodeModulesPath);
          if (!indices) break;
          entries ??= this.scanEntries.slice();
          for (const i of indices) {
            const e = entries[i];
            entries[i] = {
              path: e.path,
              name: e.name,
              size: item.update.size,
              sizeFormatted: item.update.sizeFormatted,
              lastModified: e.lastModified,
              lastModifiedFile: e.lastModifiedFile,
              nodeModulesPath: e.nodeModulesPath,
              calculating: false,
              measured: true,
              inUseBy: e.inUseBy,
              sharedSize: Math.min(item.update.sharedSize ?? 0, item.update.size),
              removal: e.removal,
            };
            this.#grouper.touch(i);
          }
          break;
        }
        case 'found-complete':
          this.isScanning = false;
          break;
        case 'complete':
          this.#endScan(sub);
          break;
      }
    }
    if (entries) this.scanEntries = entries;
  }

  toggleSort(field: SortField): void {
    if (field === this.sortField) {
      this.sortDirection = this.sortDirection === 'asc' ? 'desc' : 'asc';
    } else {
      this.sortField = field;
      this.sortDirection = field === 'name' ? 'asc' : 'desc';
    }
  }

  /**
   * While the confirmation is open or a deletion runs, the selection is what is being
   * (or about to be) deleted: nothing may change it, whatever input reaches the page.
   */
  get selectionLocked(): boolean {
    return this.showConfirm || this.isDeleting;
  }

  toggleSelect(path: string): void {
    if (this.selectionLocked) return;
    const next = new Set(this.selectedPaths);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    this.selectedPaths = next;
  }

  /**
   * Selects every row that installed programs do not use (rows of those stay as they
   * are: selectable one by one), or empties the selection when all those are selected.
   */
  toggleSelectAll(): void {
    if (this.selectionLocked) return;
    const rows = this.selectableProjects;
    const selected = this.selectedPaths;
    if (rows.length > 0 && rows.every((g) => selected.has(g.path))) {
      this.selectedPaths = new Set();
      return;
    }
    const next = new Set(selected);
    for (const g of rows) next.add(g.path);
    this.selectedPaths = next;
  }

  /** Ctrl+A: every row that installed programs do not use joins the selection. */
  selectAll(): void {
    if (this.selectionLocked) return;
    const next = new Set(this.selectedPaths);
    for (const g of this.selectableProjects) next.add(g.path);
    this.selectedPaths = next;
  }

  /** The confirmation's Cancel. */
  cancelConfirm(): void {
    this.showConfirm = false;
    this.#openPending();
  }

  /**
   * Deletes the selected rows' folders. The rows stay on screen: each shows that it is
   * being removed, then leaves the list (or shows why it failed) as the native side
   * reports it; "Space freed" adds up what those reports say really left the disk.
   */
  async deleteSelected(): Promise<void> {
    if (this.isDeleting) return;
    this.isDeleting = true;
    this.showConfirm = false;
    const start = this.#startCount;
    const paths = this.selectedProjects.flatMap((g) => g.nodeModulesPaths);
    const sent = new Set(paths);
    const entries = this.scanEntries;
    const outcomes = new Map<string, DeleteProgress>();
    this.deleteProgress = { done: 0, total: paths.length };
    this.#replaceEntries(entries.map((e) => (sent.has(e.nodeModulesPath) ? { ...e, removal: { state: 'removing' } } : e)));

    let unlisten: Unlisten | undefined;
    try {
      unlisten = await this.#bridge.listen('delete-progress', (e) => {
        const p = e.payload;
        if (!sent.has(p.nodeModulesPath) || outcomes.has(p.nodeModulesPath)) return;
        outcomes.set(p.nodeModulesPath, p);
        this.deleteProgress = { done: outcomes.size, total: paths.length };
        if (start !== this.#startCount) return; // a rescan has replaced the list
        this.#pendingRemovals.push(p);
        if (!this.#removalFrameRequested) {
          this.#removalFrameRequested = true;
          this.#scheduleFrame(() => this.#applyRemovals());
        }
      });
    } catch (err) {
      // Without progress the deletion still runs; the rows then change at its end.
      console.error('Failed to follow the deletion:', err);
    }

    try {
      const failed = await this.#bridge.invoke('delete_node_modules', { paths });
      unlisten?.();
      this.#applyRemovals();
      const failedSet = new Set(failed);
      // What left the disk, as reported folder by folder; a folder without a report
      // counts its measured size, which then makes the figure an estimate.
      let deletedSize = 0;
      let sizeIsLowerBound = false;
      for (const p of outcomes.values()) deletedSize += p.freed;
      for (const e of entries) {
        if (!sent.has(e.nodeModulesPath) || failedSet.has(e.nodeModulesPath) || outcomes.has(e.nodeModulesPath)) continue;
        deletedSize += e.size;
        if (!e.measured) sizeIsLowerBound = true;
      }
      this.deleteResult = {
        deletedCount: paths.length - failed.length,
        deletedSize,
        failedCount: failed.length,
        sizeIsLowerBound,
      };
      if (failed.length > 0) this.errorMessage = `Failed to delete ${failed.length} folder(s)`;
      // Behind the result dialog only the folders that are still there remain, each
      // with the reason it stayed, unless a rescan has replaced the list meanwhile.
      if (start === this.#startCount) {
        this.#setEntries(
          this.scanEntries
            .filter((e) => failedSet.has(e.nodeModulesPath))
            .map((e) => ({
              ...e,
              removal: { state: 'failed' as const, reason: outcomes.get(e.nodeModulesPath)?.reason ?? null },
            })),
        );
        this.selectedPaths = new Set();
      }
      this.showResult = true;
    } catch (err) {
      unlisten?.();
      this.#applyRemovals();
      this.errorMessage = `Deletion failed: ${err}`;
      if (start === this.#startCount) {
        // Folders reported removed are gone; the others are as they were.
        this.#replaceEntries(this.scanEntries.map((e) => (e.removal?.state === 'removing' ? { ...e, removal: null } : e)));
        const rows = new Set(this.groupedProjects.map((g) => g.path));
        this.selectedPaths = new Set([...this.selectedPaths].filter((p) => rows.has(p)));
      }
    } finally {
      this.isDeleting = false;
      this.deleteProgress = null;
      if (!this.showResult) this.#openPending();
    }
  }

  closeResult(): void {
    this.showResult = false;
    if (this.#pendingOpen !== null) this.#openPending();
    else void this.refresh();
  }

  #openPending(): void {
    const path = this.#pendingOpen;
    this.#pendingOpen = null;
    if (path !== null) void this.openFolder(path);
  }

  /** Takes the deletion outcomes received since the last frame into the list. */
  #applyRemovals(): void {
    this.#removalFrameRequested = false;
    const outcomes = this.#pendingRemovals;
    if (outcomes.length === 0) return;
    this.#pendingRemovals = [];
    const byPath = new Map(outcomes.map((p) => [p.nodeModulesPath, p]));
    const kept: ScanEntry[] = [];
    let removed = false;
    for (const e of this.scanEntries) {
      const p = byPath.get(e.nodeModulesPath);
      if (!p) kept.push(e);
      else if (p.removed) removed = true;
      else kept.push({ ...e, removal: { state: 'failed', reason: p.reason } });
    }
    if (removed) this.#setEntries(kept);
    else this.#replaceEntries(kept);
  }

  /** Asks the native side to stop every scan; a side too old to know how just runs on. */
  #stopNativeScan(): void {
    this.#bridge.invoke('cancel_scan').catch((err) => console.warn('Failed to stop the scan:', err));
  }

  #receive(sub: Subscription, item: Incoming): void {
    if (sub !== this.#subscription || sub.ended) return;
    this.#pending.push(item);
    if (!this.#frameRequested) {
      this.#frameRequested = true;
      this.#scheduleFrame(() => this.flush());
    }
  }

  #cancel(sub: Subscription): void {
    if (sub !== this.#subscription) return;
    this.flush();
    this.#endScan(sub);
    this.#stopNativeScan();
    if (!this.scanEntries.some((e) => e.calculating)) return;
    const entries = this.scanEntries.map((e, i) => {
      if (!e.calculating) return e;
      this.#grouper.touch(i);
      return { ...e, calculating: false, sizeFormatted: '-' };
    });
    this.scanEntries = entries;
  }

  #endScan(sub: Subscription): void {
    if (sub.ended) return;
    sub.ended = true;
    if (this.#subscription === sub) {
      this.#subscription = null;
      this.#pending = [];
      this.isScanning = false;
      this.cancelScan = null;
    }
    this.#unlistenAll(sub);
  }

  #unlistenAll(sub: Subscription): void {
    for (const name of ['project-found', 'scan-found-complete', 'project-size-updated', 'scan-complete']) {
      sub.unlisten[name]?.();
    }
  }

  /** Replaces entries one for one (same folders, same order): only the changed rows are rebuilt. */
  #replaceEntries(entries: ScanEntry[]): void {
    const old = this.scanEntries;
    for (let i = 0; i < entries.length; i++) if (entries[i] !== old[i]) this.#grouper.touch(i);
    this.scanEntries = entries;
  }

  #setEntries(entries: ScanEntry[]): void {
    this.#indexByFolder = new Map();
    this.#grouper = new Grouper();
    entries.forEach((e, i) => {
      const same = this.#indexByFolder.get(e.nodeModulesPath);
      if (same) same.push(i);
      else this.#indexByFolder.set(e.nodeModulesPath, [i]);
      this.#grouper.add(i, e.path);
    });
    this.scanEntries = entries;
  }
}
