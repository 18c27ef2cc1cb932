import { formatBytes } from './format';
import type { ProjectGroup, ScanEntry } from './types';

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
  return layout.map((row) => {
    const outer = entries[row[0]];
    let size = 0;
    let calculating = false;
    let unmeasuredCount = 0;
    const nodeModulesPaths: string[] = new Array(row.length);
    for (let k = 0; k < row.length; k++) {
      const entry = entries[row[k]];
      size += entry.size;
      if (entry.calculating) calculating = true;
      else if (!entry.measured) unmeasuredCount++;
      nodeModulesPaths[k] = entry.nodeModulesPath;
    }
    return {
      path: outer.path,
      name: outer.name,
      size,
      sizeFormatted: formatBytes(size),
      lastModified: outer.lastModified,
      nodeModulesPaths,
      nodeModulesCount: row.length,
      calculating,
      unmeasuredCount,
    };
  });
}

export function groupEntries(entries: readonly ScanEntry[]): ProjectGroup[] {
  return buildGroups(entries, groupLayout(entries));
}
