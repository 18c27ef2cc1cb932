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
 * Table order: a stable sort of a copy. "desc" negates the comparison rather
 * than reversing the result, so rows that tie keep their grouping order both ways.
 */
export function sortGroups(rows: readonly ProjectGroup[], field: SortField, direction: SortDirection): ProjectGroup[] {
  const sign = direction === 'asc' ? 1 : -1;
  return rows.slice().sort((a, b) => sign * compareAsc(field, a, b));
}
