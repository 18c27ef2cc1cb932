// 10,000 projects through the real state code: "project-found" then
// "project-size-updated" for each, delivered in batches the way the shell
// hands them over, one screen update per animation frame, and every value the
// screen shows read after each frame as rendering would.
import { bench, describe } from 'vitest';
import { FakeBridge, project, settle } from '../test/fake-bridge';
import { MainScreenState } from './main-screen.svelte';
import type { ProjectInfo } from './types';

const PROJECTS = 10_000;

// A realistic tree: ~1 in 5 projects is a monorepo package nested 2–3 levels
// below its outer project.
function tree(): ProjectInfo[] {
  const list: ProjectInfo[] = [];
  for (let i = 0; list.length < PROJECTS; i++) {
    const outer = `/home/dev/projects/group-${i % 50}/project-${i}`;
    list.push(project(outer, { lastModified: 1_600_000_000_000 + ((i * 7919) % 100_000) * 60_000 }));
    if (i % 4 === 0) {
      for (let k = 0; k < 3 && list.length < PROJECTS; k++) list.push(project(`${outer}/packages/pkg-${k}`));
    }
  }
  // Arrival order is not path order.
  for (let i = list.length - 1; i > 0; i--) {
    const j = (i * 48271) % (i + 1);
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

const projects = tree();
const sizeOrder = projects.slice().reverse();

async function run(perFrame: number) {
  const native = new FakeBridge();
  let frame: (() => void) | null = null;
  const screen = new MainScreenState({ bridge: native, scheduleFrame: (f) => (frame = f) });
  native.holdScans();
  screen.currentPath = '/home/dev/projects';
  void screen.startScan();
  await settle();

  let shown = 0;
  const paint = () => {
    frame?.();
    frame = null;
    // What the screen reads after each update.
    shown += screen.sortedProjects.length + screen.calculatingCount + screen.selectedSize + screen.scanEntries.length;
    if (screen.isBusy) shown++;
  };
  for (let i = 0; i < projects.length; i++) {
    native.emit('project-found', projects[i]);
    if ((i + 1) % perFrame === 0) paint();
  }
  native.emit('scan-found-complete');
  paint();
  // (Nothing can be selected during a scan: the boxes are inactive while busy.)
  for (let i = 0; i < sizeOrder.length; i++) {
    native.emit('project-size-updated', {
      nodeModulesPath: sizeOrder[i].nodeModulesPath,
      size: 1000 + i,
      sizeFormatted: '',
    });
    if ((i + 1) % perFrame === 0) paint();
  }
  native.emit('scan-complete');
  paint();
  screen.toggleSelectAll();
  shown += screen.selectedSize;
  if (screen.calculatingCount !== 0 || screen.isBusy || shown === 0) throw new Error('scan did not finish');
}

describe(`${PROJECTS} project-found + ${PROJECTS} project-size-updated events`, () => {
  bench('250 events per frame (80 frames)', () => run(250), { iterations: 20, warmupIterations: 3 });
  bench('1,000 events per frame (20 frames)', () => run(1000), { iterations: 20, warmupIterations: 3 });
});
