import { describe, expect, it } from 'vitest';
import { sortGroups } from './sorting';
import type { ProjectGroup } from './types';

let nextId = 0;

function row(path: string, name: string, size: number, lastModified: number): ProjectGroup {
  return {
    id: nextId++,
    path,
    name,
    size,
    sizeFormatted: '',
    lastModified,
    nodeModulesPaths: [`${path}/node_modules`],
    nodeModulesCount: 1,
    calculating: false,
    unmeasuredCount: 0,
    sharedSize: 0,
    inUse: [],
    removal: null,
  };
}

// In grouping order; b and c tie on size, a and d tie on date.
const rows = [row('/a', 'delta', 10, 300), row('/b', 'alpha', 20, 0), row('/c', 'Charlie', 20, 100), row('/d', 'bravo', 5, 300)];
const paths = (list: ProjectGroup[]) => list.map((r) => r.path);

describe('sortGroups', () => {
  it.each([
    ['size', 'asc', ['/d', '/a', '/b', '/c']],
    ['size', 'desc', ['/b', '/c', '/a', '/d']], // ties keep grouping order, not reversed
    ['lastModified', 'asc', ['/b', '/c', '/a', '/d']], // 0 (no date) is the oldest
    ['lastModified', 'desc', ['/a', '/d', '/c', '/b']],
    ['name', 'asc', ['/b', '/d', '/c', '/a']], // locale collation, not code points: "Charlie" after "bravo"
    ['name', 'desc', ['/a', '/c', '/d', '/b']],
  ] as const)('by %s %s', (field, direction, expected) => {
    expect(paths(sortGroups(rows, field, direction))).toEqual(expected);
  });

  it.each(['size', 'name', 'lastModified'] as const)(
    'by %s, the previous order given as a hint never changes the result',
    (field) => {
      const stale = [rows[3], row('/gone', 'gone', 1, 1), rows[1], rows[0], rows[2]].reverse();
      for (const direction of ['asc', 'desc'] as const) {
        expect(paths(sortGroups(rows, field, direction, stale))).toEqual(paths(sortGroups(rows, field, direction)));
      }
    },
  );

  it('leaves the rows it was given in their order', () => {
    sortGroups(rows, 'size', 'asc');
    expect(paths(rows)).toEqual(['/a', '/b', '/c', '/d']);
  });
});
