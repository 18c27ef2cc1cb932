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

  // As while sizes stream in: every step adds rows and replaces some with changed copies,
  // and each result, computed from the one before, must equal a sort from scratch.
  it.each(['size', 'name', 'lastModified'] as const)('by %s, step after step of new and changed rows', (field) => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (const direction of ['asc', 'desc'] as const) {
      let current: ProjectGroup[] = [];
      let sorted: ProjectGroup[] = [];
      for (let step = 0; step < 40; step++) {
        current = current.map((r) => (random(4) === 0 ? { ...r, size: random(50), name: `n${random(30)}` } : r));
        for (let k = random(30); k > 0; k--) current.push(row(`/p${nextId}`, `n${random(30)}`, random(50), random(5) * 100));
        if (step % 10 === 9) current = current.filter(() => random(8) !== 0); // rows taken over by others
        sorted = sortGroups(current, field, direction, sorted);
        expect(paths(sorted)).toEqual(paths(sortGroups(current, field, direction)));
      }
      // A new field or direction: the previous order no longer holds.
      const other = direction === 'asc' ? 'desc' : 'asc';
      expect(paths(sortGroups(current, field, other, sorted))).toEqual(paths(sortGroups(current, field, other)));
    }
  });
});
