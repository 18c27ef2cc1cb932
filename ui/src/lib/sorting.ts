import type { ProjectGroup, SortDirection, SortField } from './types';

const collator = new Intl.Collator();

function compareAsc(field: SortField, a: ProjectGroup, b: ProjectGroup): number {
  switch (field) {
    case 'name':
      return collator.compare(a.name, b.name);
    case 'size':
      return a.size - b.size;
    case 'lastModified':
      // 0 means no date known; as the smallest value it already sorts oldest.
      return a.lastModified - b.lastModified;
  }
}

/**
 * Table order: rows in `rows` (grouping order) sorted stably. "desc" negates
 * the comparison rather than reversing the result, so rows that tie keep
 * their grouping order both ways.
 *
 * `previous`, the order of the last call, is only a hint: started from it,
 * the list is nearly sorted already after a frame of new rows and sizes, and
 * the engine's merge sort, which finds runs, does close to linear work.
 */
export function sortGroups(
  rows: readonly ProjectGroup[],
  field: SortField,
  direction: SortDirection,
  previous: readonly ProjectGroup[] = [],
): ProjectGroup[] {
  let maxId = -1;
  for (const r of rows) if (r.id > maxId) maxId = r.id;
  const position = new Int32Array(maxId + 1).fill(-1);
  for (let i = 0; i < rows.length; i++) position[rows[i].id] = i;

  const out: ProjectGroup[] = [];
  const placed = new Uint8Array(rows.length);
  for (const p of previous) {
    const i = p.id <= maxId ? position[p.id] : -1;
    if (i >= 0 && !placed[i]) {
      placed[i] = 1;
      out.push(rows[i]);
    }
  }
  for (let i = 0; i < rows.length; i++) if (!placed[i]) out.push(rows[i]);

  const sign = direction === 'asc' ? 1 : -1;
  return out.sort((a, b) => sign * compareAsc(field, a, b) || position[a.id] - position[b.id]);
}
