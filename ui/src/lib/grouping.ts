import { formatBytes } from './format';
import type { InUseFolder, ProjectGroup, Removal, ScanEntry } from './types';

const NONE_IN_USE: readonly InUseFolder[] = Object.freeze([]);

/**
 * Which entries form each row, as indices into `entries`, the outer project
 * first. Rows come shortest outer path first, ties in arrival order; within a
 * row the nested projects follow the same order.
 *
 * An entry belongs to the row whose path, followed by "/", begins the entry's
 * path. Entries are taken shortest first, so an outer project always has its
 * row before anything inside it is met, and the row is found by looking up
 * each ancestor folder of the entry in a map of row paths: about n·depth steps
 * instead of comparing every entry with every row.
 */
export function groupLayout(entries: readonly { path: string }[]): number[][] {
  const order = entries.map((_, i) => i);
  // Array.prototype.sort is stable, so equal lengths keep arrival order.
  order.sort((a, b) => entries[a].path.length - entries[b].path.length);

  const rows: number[][] = [];
  const rowByPath = new Map<string, number[]>();
  for (const i of order) {
    const path = entries[i].path;
    let row: number[] | undefined;
    for (let cut = path.indexOf('/'); cut !== -1 && !row; cut = path.indexOf('/', cut + 1)) {
      row = rowByPath.get(path.slice(0, cut));
    }
    // An identical path (never sent by one scan) joins the row it names.
    row ??= rowByPath.get(path);
    if (row) {
      row.push(i);
    } else {
      row = [i];
      rows.push(row);
      rowByPath.set(path, row);
    }
  }
  return rows;
}

/** The table rows for a layout made by `groupLayout` from the same entries. */
export function buildGroups(entries: readonly ScanEntry[], layout: readonly number[][]): ProjectGroup[] {
  return layout.map((row) => buildRow(entries, row));
}

function buildRow(entries: readonly ScanEntry[], row: readonly number[]): ProjectGroup {
  const outer = entries[row[0]];
  let size = 0;
  let calculating = false;
  let unmeasuredCount = 0;
  let sharedSize = 0;
  let inUse: InUseFolder[] | null = null;
  let removal: Removal | null = null;
  const nodeModulesPaths: string[] = new Array(row.length);
  for (let k = 0; k < row.length; k++) {
    const entry = entries[row[k]];
    size += entry.size;
    sharedSize += entry.sharedSize;
    if (entry.calculating) calculating = true;
    else if (!entry.measured) unmeasuredCount++;
    nodeModulesPaths[k] = entry.nodeModulesPath;
    if (entry.inUseBy !== null) (inUse ??= []).push({ nodeModulesPath: entry.nodeModulesPath, reason: entry.inUseBy });
    // A folder still being removed says more about the row than one that failed.
    if (entry.removal && removal?.state !== 'removing') removal = entry.removal;
  }
  return {
    id: row[0],
    path: outer.path,
    name: outer.name,
    size,
    sizeFormatted: formatBytes(size),
    lastModified: outer.lastModified,
    nodeModulesPaths,
    nodeModulesCount: row.length,
    calculating,
    unmeasuredCount,
    sharedSize,
    inUse: inUse ?? NONE_IN_USE,
    removal,
  };
}

export function groupEntries(entries: readonly ScanEntry[]): ProjectGroup[] {
  return buildGroups(entries, groupLayout(entries));
}

/**
 * The same grouping as `groupEntries`, kept up to date as entries arrive and
 * change, so that a frame costs what changed in it rather than the whole list.
 *
 * Entries are referred to by their index in the entry list, which only grows
 * (a list that shrinks or is replaced needs a new Grouper). An entry is an
 * outer project ("root") when no other entry's folder contains it; arriving
 * in any order, a new entry looks up its ancestor folders among the roots
 * (joining the one it finds) or becomes a root and takes over the roots below
 * its own folder. Each entry becomes a root and is taken over at most once,
 * at depth steps each: n·depth in all.
 */
export class Grouper {
  #paths: string[] = [];
  #rootOf: number[] = [];
  /** Members of each root's row, by root index; undefined for entries that are not roots. */
  #members: (number[] | undefined)[] = [];
  #rootByPath = new Map<string, number>();
  /** Roots lying strictly below each ancestor folder of a root. */
  #rootsBelow = new Map<string, Set<number>>();
  #rows: (ProjectGroup | undefined)[] = [];
  #keys: number[] = [];
  #dirty = new Set<number>();
  /** Roots in grouping order, as of the last `rows`. */
  #order: number[] = [];
  #newRoots: number[] = [];
  #removedRoots = false;

  add(index: number, path: string): void {
    this.#paths[index] = path;
    this.#keys[index] = path.length * KEY_SPAN + index;
    const folders = ancestorFolders(path);
    let root = this.#rootByPath.get(path);
    for (let k = 0; k < folders.length && root === undefined; k++) root = this.#rootByPath.get(folders[k]);
    if (root !== undefined) {
      this.#rootOf[index] = root;
      this.#members[root]!.push(index);
      this.#dirty.add(root);
      return;
    }

    const members = [index];
    this.#rootOf[index] = index;
    this.#members[index] = members;
    this.#rootByPath.set(path, index);
    for (const folder of folders) {
      let set = this.#rootsBelow.get(folder);
      if (!set) this.#rootsBelow.set(folder, (set = new Set()));
      set.add(index);
    }
    const below = this.#rootsBelow.get(path);
    if (below) {
      for (const old of [...below]) {
        for (const m of this.#members[old]!) {
          this.#rootOf[m] = index;
          members.push(m);
        }
        this.#members[old] = undefined;
        this.#rows[old] = undefined;
        this.#dirty.delete(old);
        this.#rootByPath.delete(this.#paths[old]);
        for (const folder of ancestorFolders(this.#paths[old])) {
          const set = this.#rootsBelow.get(folder);
          set?.delete(old);
          if (set?.size === 0) this.#rootsBelow.delete(folder);
        }
        this.#removedRoots = true;
      }
      this.#rootsBelow.delete(path);
    }
    this.#dirty.add(index);
    this.#newRoots.push(index);
  }

  /** The entry at `index` changed (its size or its calculating mark). */
  touch(index: number): void {
    const root = this.#rootOf[index];
    if (root !== undefined) this.#dirty.add(root);
  }

  rows(entries: readonly ScanEntry[]): ProjectGroup[] {
    const keys = this.#keys;
    const byKey = (a: number, b: number) => keys[a] - keys[b];
    for (const root of this.#dirty) {
      const members = this.#members[root]!;
      if (members.length > 1) members.sort(byKey);
      this.#rows[root] = buildRow(entries, members);
    }
    this.#dirty.clear();
    if (this.#removedRoots) this.#order = this.#order.filter((root) => this.#members[root] !== undefined);
    if (this.#newRoots.length > 0) {
      // Merge the few new roots into the sorted order instead of sorting it all again.
      const added = this.#newRoots.filter((root) => this.#members[root] !== undefined).sort(byKey);
      const order = this.#order;
      const merged: number[] = new Array(order.length + added.length);
      let i = 0;
      let j = 0;
      let k = 0;
      while (i < order.length && j < added.length) merged[k++] = keys[order[i]] < keys[added[j]] ? order[i++] : added[j++];
      while (i < order.length) merged[k++] = order[i++];
      while (j < added.length) merged[k++] = added[j++];
      merged.length = k;
      this.#order = merged;
    }
    this.#newRoots = [];
    this.#removedRoots = false;
    const rows = this.#rows;
    return this.#order.map((root) => rows[root]!);
  }
}

// Sort key of an entry: path length first, then arrival. Arrival indices stay
// below 2^24 and path lengths below 2^29, so every key is an exact integer.
const KEY_SPAN = 2 ** 24;

/** "/a/b/c" → ["", "/a", "/a/b"]: each folder that, followed by "/", begins the path. */
function ancestorFolders(path: string): string[] {
  const folders: string[] = [];
  for (let cut = path.indexOf('/'); cut !== -1; cut = path.indexOf('/', cut + 1)) folders.push(path.slice(0, cut));
  return folders;
}
