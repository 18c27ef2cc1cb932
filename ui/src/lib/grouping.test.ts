import { describe, expect, it } from 'vitest';
import { Grouper, groupEntries } from './grouping';
import type { ScanEntry } from './types';

function entry(path: string, size = 0, calculating = false): ScanEntry {
  return {
    path,
    name: path.split('/').pop()!,
    size,
    sizeFormatted: '',
    lastModified: path.length,
    lastModifiedFile: '',
    nodeModulesPath: `${path}/node_modules`,
    calculating,
    measured: !calculating,
    inUseBy: null,
    sharedSize: 0,
    removal: null,
  };
}

function permutations<T>(items: T[]): T[][] {
  if (items.length <= 1) return [items];
  return items.flatMap((item, i) =>
    permutations([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]),
  );
}

// The grouping as described, comparing each entry with every group: the
// reference the map-of-ancestors version must agree with.
function naiveGroups(entries: ScanEntry[]): string[][] {
  const sorted = entries.slice().sort((a, b) => a.path.length - b.path.length);
  const groups = new Map<string, ScanEntry[]>();
  for (const e of sorted) {
    const key = [...groups.keys()].find((g) => e.path.startsWith(g + '/'));
    if (key) groups.get(key)!.push(e);
    else groups.set(e.path, [e]);
  }
  return [...groups.values()].map((g) => g.map((e) => e.nodeModulesPath));
}

describe('groupEntries', () => {
  it('no entries make no rows', () => {
    expect(groupEntries([])).toEqual([]);
  });

  it.each(permutations(['/r/app/packages/ui', '/r/app', '/r/app2']))(
    'groups by whole folder names whatever the arrival order (%s, %s, %s)',
    (...order) => {
      const sizes: Record<string, number> = { '/r/app': 100, '/r/app/packages/ui': 20, '/r/app2': 7 };
      const rows = groupEntries(order.map((p) => entry(p, sizes[p])));
      expect(rows.map((r) => [r.path, r.nodeModulesCount, r.size])).toEqual([
        ['/r/app', 2, 120],
        ['/r/app2', 1, 7],
      ]);
      expect(rows[0].nodeModulesPaths).toEqual(['/r/app/node_modules', '/r/app/packages/ui/node_modules']);
      expect(rows[0].name).toBe('app');
      expect(rows[0].lastModified).toBe('/r/app'.length);
      expect(rows[0].sizeFormatted).toBe('120 B');
    },
  );

  it('orders rows shortest path first, equal lengths in arrival order, nested entries the same way', () => {
    const rows = groupEntries(
      ['/r/bbb', '/r/aaa', '/r/aaa/x/deep', '/r/aaa/yy', '/r/c', '/r/aaa/zz'].map((p) => entry(p)),
    );
    expect(rows.map((r) => r.path)).toEqual(['/r/c', '/r/bbb', '/r/aaa']);
    expect(rows[2].nodeModulesPaths).toEqual([
      '/r/aaa/node_modules',
      '/r/aaa/yy/node_modules',
      '/r/aaa/zz/node_modules',
      '/r/aaa/x/deep/node_modules',
    ]);
  });

  it('a row is calculating while any of its folders is, and counts folders that were never measured', () => {
    const cancelled = { ...entry('/r/m/b'), measured: false };
    const [row] = groupEntries([entry('/r/m', 5), entry('/r/m/a', 0, true), cancelled]);
    expect(row.calculating).toBe(true);
    expect(row.unmeasuredCount).toBe(1);
    const [done] = groupEntries([entry('/r/m', 5), entry('/r/m/a', 6)]);
    expect(done.calculating).toBe(false);
    expect(done.unmeasuredCount).toBe(0);
  });

  it('a row carries its folders\' shared bytes, the folders in use, and the state of their removal', () => {
    const [row] = groupEntries([
      { ...entry('/h/x', 100), sharedSize: 90 },
      { ...entry('/h/x/.vscode/ext', 50), sharedSize: 5, inUseBy: 'an editor extension', removal: { state: 'failed', reason: 'busy' } },
      { ...entry('/h/x/b', 10), removal: { state: 'removing' } },
    ]);
    expect(row).toMatchObject({ size: 160, sharedSize: 95, removal: { state: 'removing' } });
    expect(row.inUse).toEqual([{ nodeModulesPath: '/h/x/.vscode/ext/node_modules', reason: 'an editor extension' }]);
    const [settled] = groupEntries([entry('/h/y'), { ...entry('/h/y/z'), removal: { state: 'failed', reason: 'busy' } }]);
    expect(settled.removal).toEqual({ state: 'failed', reason: 'busy' });
    expect(groupEntries([entry('/h/y')])[0]).toMatchObject({ inUse: [], removal: null });
  });

  it('agrees with the entry-by-group comparison on a random tree', () => {
    const entries = randomTree(300, 42);
    const rows = groupEntries(entries);
    expect(rows.map((r) => r.nodeModulesPaths)).toEqual(naiveGroups(entries));
    expect(rows.length).toBeGreaterThan(1);
  });
});

function randomTree(count: number, seed: number): ScanEntry[] {
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const names = ['a', 'ab', 'b', 'pkg', 'packages', 'a.b'];
  const paths = new Set<string>();
  while (paths.size < count) {
    const depth = 1 + Math.floor(rnd() * 5);
    let p = '';
    for (let d = 0; d < depth; d++) p += '/' + names[Math.floor(rnd() * names.length)];
    paths.add(p);
  }
  return [...paths].map((p) => entry(p, Math.floor(rnd() * 1000), rnd() < 0.5));
}

describe('Grouper', () => {
  it.each([1, 7, 50])(
    'matches groupEntries at every step when entries arrive %i at a time and change afterwards',
    (batch) => {
      const all = randomTree(200, batch);
      const grouper = new Grouper();
      const entries: ScanEntry[] = [];
      for (let i = 0; i < all.length; i++) {
        entries.push(all[i]);
        grouper.add(i, all[i].path);
        if ((i + 1) % batch === 0) expect(grouper.rows(entries)).toEqual(groupEntries(entries));
      }
      expect(grouper.rows(entries)).toEqual(groupEntries(entries));
      // sizes arrive: only touched rows are rebuilt, and they must be
      for (let i = 0; i < entries.length; i += 3) {
        entries[i] = { ...entries[i], size: entries[i].size + 1, calculating: false, measured: true };
        grouper.touch(i);
      }
      expect(grouper.rows(entries)).toEqual(groupEntries(entries));
    },
  );

  it('an outer project arriving last takes over the rows below it', () => {
    const entries = ['/r/app/packages/ui', '/r/app/packages/ui/examples/x', '/r/app2', '/r/app'].map((p) => entry(p));
    const grouper = new Grouper();
    entries.forEach((e, i) => grouper.add(i, e.path));
    expect(grouper.rows(entries).map((r) => [r.path, r.nodeModulesCount])).toEqual([
      ['/r/app', 3],
      ['/r/app2', 1],
    ]);
  });
});
