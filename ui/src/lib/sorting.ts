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
 * `previous`, the order of the last call, is only a hint. Rows that are still
 * the very same objects (the grouping makes a new object for a row that
 * changed) keep their order from it when that order still holds for this
 * field and direction; only the new and changed rows are then sorted, and the
 * two runs merged. While sizes stream in, a frame so compares about twice per
 * row instead of log2(rows) times, whatever sort the engine has.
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

  const sign = direction === 'asc' ? 1 : -1;
  // A strict order: rows that tie on the field follow their grouping order.
  const before = (a: ProjectGroup, b: ProjectGroup) => sign * compareAsc(field, a, b) || position[a.id] - position[b.id];

  const kept: ProjectGroup[] = [];
  const placed = new Uint8Array(rows.length);
  let inOrder = true;
  for (const p of previous) {
    const i = p.id <= maxId ? position[p.id] : -1;
    if (i < 0 || rows[i] !== p || placed[i]) continue;
    placed[i] = 1;
    if (inOrder && kept.length > 0 && before(kept[kept.length - 1], p) > 0) inOrder = false;
    kept.push(p);
  }
  const fresh: ProjectGroup[] = [];
  for (let i = 0; i < rows.length; i++) if (!placed[i]) fresh.push(rows[i]);
  if (!inOrder) return [...kept, ...fresh].sort(before);

  fresh.sort(before);
  const out: ProjectGroup[] = new Array(kept.length + fresh.length);
  let a = 0;
  let b = 0;
  let o = 0;
  while (a < kept.length && b < fresh.length) out[o++] = before(kept[a], fresh[b]) <= 0 ? kept[a++] : fresh[b++];
  while (a < kept.length) out[o++] = kept[a++];
  while (b < fresh.length) out[o++] = fresh[b++];
  return out;
}
