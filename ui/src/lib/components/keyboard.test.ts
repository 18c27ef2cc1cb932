import { render, screen, waitFor } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, deferred, project, settle } from '../../test/fake-bridge';
import { MainScreenState } from '../main-screen.svelte';
import type { ProjectGroup } from '../types';
import MainScreen from './MainScreen.svelte';
import ProjectTable from './ProjectTable.svelte';

describe('shortcuts of the main screen', () => {
  let native: FakeBridge;
  let close: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    native = new FakeBridge();
    native.handlers.save_config = () => null;
    native.handlers.pick_folder = () => null;
    native.handlers.cancel_scan = () => null;
    close = vi.spyOn(window, 'close').mockImplementation(() => {});
  });
  afterEach(() => close.mockRestore());

  const sized = (path: string) => ({ nodeModulesPath: `${path}/node_modules`, size: 1024, sizeFormatted: '' });

  /** Brings the screen into a state: rows /r/a and /r/b found (and measured unless busy). */
  async function showIn(state: string) {
    native.handlers.get_config = () => ({ lastScanPath: state === 'no root' ? null : '/r' });
    const replies = native.holdScans();
    const s = new MainScreenState({ bridge: native, scheduleFrame: (f) => queueMicrotask(f) });
    render(MainScreen, { screen: s, onOpenUrl: () => {} });
    if (state === 'no root') {
      await screen.findByRole('button', { name: 'Select Folder to Scan' });
      return s;
    }
    await waitFor(() => expect(native.commands('scan_directory')).toHaveLength(1));
    native.emit('project-found', project('/r/a'));
    native.emit('project-found', project('/r/b'));
    await settle();
    if (state === 'discovering') return s;
    native.emit('scan-found-complete');
    native.emit('project-size-updated', sized('/r/a'));
    await settle();
    if (state === 'measuring') return s;
    native.emit('project-size-updated', sized('/r/b'));
    native.emit('scan-complete');
    replies[0].resolve(null);
    await settle();
    if (state !== 'idle') s.toggleSelect('/r/a');
    if (state === 'deleting') {
      native.handlers.delete_node_modules = () => deferred<string[]>().promise;
      void s.deleteSelected();
    }
    if (state === 'About open') s.showAbout = true;
    await settle();
    return s;
  }

  const F5 = '{F5}';
  const CTRL_R = '{Control>}r{/Control}';
  const CTRL_O = '{Control>}o{/Control}';
  const CTRL_A = '{Control>}a{/Control}';
  const DELETE = '{Delete}';
  const CTRL_Q = '{Control>}q{/Control}';
  const CTRL_W = '{Control>}w{/Control}';
  const action: Record<string, string> = {
    [F5]: 'scan again',
    [CTRL_R]: 'scan again',
    [CTRL_O]: 'open the folder chooser',
    [CTRL_A]: 'select every row',
    [DELETE]: 'ask to delete',
    [CTRL_Q]: 'close the window',
    [CTRL_W]: 'close the window',
  };

  interface Before {
    scans: number;
    entries: number;
    selected: number;
    confirm: boolean;
  }
  // How each action shows, against the figures from before the key press. A new scan
  // may wait for the one still measuring, so it shows first as an emptied list.
  const shows: Record<string, (s: MainScreenState, b: Before) => boolean> = {
    'scan again': (s, b) => native.commands('scan_directory').length > b.scans || (b.entries > 0 && s.scanEntries.length === 0),
    'open the folder chooser': () => native.commands('pick_folder').length > 0,
    'select every row': (s, b) => b.selected < 2 && s.selectedPaths.size === 2,
    'ask to delete': (s, b) => !b.confirm && s.showConfirm,
    'close the window': () => close.mock.calls.length > 0,
  };

  // The shortcuts that act in each state; every other one does nothing there.
  const acting: [string, string[]][] = [
    ['no root', [CTRL_O, CTRL_Q, CTRL_W]],
    ['idle', [F5, CTRL_R, CTRL_O, CTRL_A, CTRL_Q, CTRL_W]],
    ['idle, one row selected', [F5, CTRL_R, CTRL_O, CTRL_A, DELETE, CTRL_Q, CTRL_W]],
    ['discovering', [CTRL_Q, CTRL_W]],
    ['measuring', [F5, CTRL_R, CTRL_O, CTRL_Q, CTRL_W]],
    ['deleting', [CTRL_Q, CTRL_W]],
    ['About open', [CTRL_Q, CTRL_W]],
  ];
  const cases = acting.flatMap(([state, acts]) => Object.keys(action).map((key) => [state, key, acts.includes(key)] as const));

  it.each(cases)('%s: %s acts: %s', { timeout: 20000 }, async (state, key, acts) => {
    const s = await showIn(state);
    const before: Before = {
      scans: native.commands('scan_directory').length,
      entries: s.scanEntries.length,
      selected: s.selectedPaths.size,
      confirm: s.showConfirm,
    };
    await userEvent.keyboard(key);
    await settle();
    const happened = Object.keys(shows).filter((a) => shows[a](s, before));
    expect(happened).toEqual(acts ? [action[key]] : []);
  });

  it('Ctrl+A selects rows, not the text of the page; Delete then asks about both rows', { timeout: 20000 }, async () => {
    await showIn('idle');
    const press = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    await userEvent.keyboard('{Delete}');
    expect(screen.getByRole('dialog')).toHaveTextContent('Are you sure you want to delete 2 node_modules folders from 2 projects?');
  });

  it('shows each shortcut in the tooltip of its button', { timeout: 20000 }, async () => {
    await showIn('idle, one row selected');
    expect(screen.getByRole('button', { name: 'Refresh' })).toHaveAttribute('title', expect.stringMatching(/F5.*Ctrl\+R/));
    expect(screen.getByRole('button', { name: 'Change' })).toHaveAttribute('title', expect.stringContaining('Ctrl+O'));
    expect(screen.getByRole('button', { name: 'Delete Selected' })).toHaveAttribute('title', expect.stringContaining('(Delete)'));
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toHaveAttribute('title', expect.stringContaining('Ctrl+A'));
  });
});

describe('the project table from the keyboard', { timeout: 20000 }, () => {
  let nextId = 0;
  const row = (name: string): ProjectGroup => ({
    id: nextId++,
    path: `/r/${name}`,
    name,
    size: 2048,
    sizeFormatted: '2.0 KB',
    lastModified: 0,
    nodeModulesPaths: [`/r/${name}/node_modules`],
    nodeModulesCount: 1,
    calculating: false,
    unmeasuredCount: 0,
    sharedSize: 0,
    inUse: [],
    removal: null,
  });

  function renderTable(projects: ProjectGroup[], extra: Record<string, unknown> = {}) {
    const props = {
      projects,
      selectedPaths: new Set<string>(),
      sortField: 'name' as const,
      sortDirection: 'asc' as const,
      onSort: vi.fn(),
      onToggleSelect: vi.fn(),
      onToggleSelectAll: vi.fn(),
      ...extra,
    };
    const result = render(ProjectTable, props);
    return { ...result, props };
  }

  const grid = () => screen.getByRole('grid');
  const active = () => {
    const id = grid().getAttribute('aria-activedescendant');
    return id ? document.getElementById(id)!.querySelector('.name')!.textContent : null;
  };

  it('is one Tab stop: no row box takes the focus by Tab', async () => {
    renderTable(['a', 'b', 'c'].map(row));
    const reached: Element[] = [];
    for (let i = 0; i < 6; i++) {
      await userEvent.tab();
      reached.push(document.activeElement!);
    }
    expect(reached[0]).toBe(grid());
    expect(reached.filter((el) => el.closest('tbody'))).toEqual([]);
  });

  it.each([
    ['focus starts at the first row', [], 'a'],
    ['Down', ['{ArrowDown}'], 'b'],
    ['End', ['{End}'], 'e'],
    ['End, Up', ['{End}', '{ArrowUp}'], 'd'],
    ['Up at the top stays', ['{ArrowUp}'], 'a'],
    ['Down at the bottom stays', ['{End}', '{ArrowDown}'], 'e'],
    ['End, Home', ['{End}', '{Home}'], 'a'],
    ['PageDown moves by the rows in view', ['{PageDown}'], 'd'],
    ['PageDown stops at the last row', ['{PageDown}', '{PageDown}'], 'e'],
    ['PageUp moves back by the rows in view', ['{End}', '{PageUp}'], 'b'],
  ])('%s', async (_, keys, expected) => {
    renderTable(['a', 'b', 'c', 'd', 'e'].map(row));
    const scroller = document.querySelector<HTMLDivElement>('.scroller')!;
    Object.defineProperty(scroller, 'clientHeight', { value: 3 * 67 + 10 });
    scroller.dispatchEvent(new Event('scroll'));
    await userEvent.tab();
    for (const key of keys) await userEvent.keyboard(key);
    expect(active()).toBe(expected);
  });

  it('Space toggles the active row, and does nothing while the table is disabled', async () => {
    const { props, rerender } = renderTable(['a', 'b'].map(row));
    await userEvent.tab();
    await userEvent.keyboard('{ArrowDown} ');
    expect(props.onToggleSelect.mock.calls).toEqual([['/r/b']]);
    await rerender({ disabled: true });
    await userEvent.keyboard(' ');
    expect(props.onToggleSelect).toHaveBeenCalledOnce();
    expect(screen.getByRole('row', { name: /\bb\b/ })).toHaveAttribute('aria-selected', 'false');
  });

  it('the active row stays the same row when the order changes', async () => {
    const rows = ['a', 'b', 'c'].map(row);
    const { rerender } = renderTable(rows);
    await userEvent.tab();
    await userEvent.keyboard('{ArrowDown}');
    expect(active()).toBe('b');
    await rerender({ projects: [rows[2], rows[1], rows[0]], sortDirection: 'desc' });
    expect(active()).toBe('b');
    await userEvent.keyboard('{ArrowDown}');
    expect(active()).toBe('a');
  });

  it('in a long list the active row is drawn wherever it is', { timeout: 30000 }, async () => {
    renderTable(Array.from({ length: 1000 }, (_, i) => row(`p${i}`)));
    await userEvent.tab();
    expect(screen.queryByRole('checkbox', { name: 'Select p999' })).toBeNull();
    await userEvent.keyboard('{End}');
    await waitFor(() => expect(active()).toBe('p999'));
    expect(screen.queryByRole('checkbox', { name: 'Select p0' })).toBeNull();
    await userEvent.keyboard('{Home}');
    await waitFor(() => expect(active()).toBe('p0'));
  });

  it('a click on a row makes it the active row without selecting it', async () => {
    const { props } = renderTable(['a', 'b', 'c'].map(row));
    await userEvent.click(screen.getByText('/r/c'));
    expect(document.activeElement).toBe(grid());
    expect(active()).toBe('c');
    expect(props.onToggleSelect).not.toHaveBeenCalled();
  });
});
