import { render, screen, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { ProjectGroup } from '../types';
import ProjectTable from './ProjectTable.svelte';

let nextId = 0;

function row(path: string, extra: Partial<ProjectGroup> = {}): ProjectGroup {
  return {
    id: nextId++,
    path,
    name: path.split('/').pop()!,
    size: 2048,
    sizeFormatted: '2.0 KB',
    lastModified: new Date(2024, 2, 5, 12).getTime(),
    nodeModulesPaths: [`${path}/node_modules`],
    nodeModulesCount: 1,
    calculating: false,
    unmeasuredCount: 0,
    sharedSize: 0,
    inUse: [],
    removal: null,
    ...extra,
  };
}

function renderTable(props: Partial<Parameters<typeof ProjectTable>[1]> = {}) {
  const handlers = { onSort: vi.fn(), onToggleSelect: vi.fn(), onToggleSelectAll: vi.fn() };
  render(ProjectTable, {
    projects: [],
    selectedPaths: new Set<string>(),
    sortField: 'lastModified',
    sortDirection: 'asc',
    ...handlers,
    ...props,
  });
  return handlers;
}

const dataRows = () => screen.getAllByRole('row').slice(1);

describe('ProjectTable', () => {
  it('with no rows shows only the empty row, and the heading box is unticked and inactive', () => {
    renderTable();
    expect(dataRows()).toHaveLength(1);
    expect(screen.getByRole('cell', { name: 'No node_modules folders found' })).toBeInTheDocument();
    const all = screen.getByRole('checkbox', { name: 'Select all' });
    expect(all).not.toBeChecked();
    expect(all).toBeDisabled();
  });

  it('shows name, path, size, date, and a badge only for more than one folder', () => {
    renderTable({
      projects: [
        row('/r/solo'),
        row('/r/mono', { nodeModulesCount: 2, size: 1280, sizeFormatted: '1.3 KB', lastModified: 0 }),
      ],
    });
    const [solo, mono] = dataRows();
    expect(within(solo).getByText('solo')).toHaveAttribute('title', 'solo');
    expect(within(solo).getByText('/r/solo')).toHaveAttribute('title', '/r/solo');
    expect(within(solo).getByText('2.0 KB')).toBeInTheDocument();
    expect(within(solo).queryByText('1')).toBeNull();
    expect(within(mono).getByText('2')).toBeInTheDocument();
    expect(within(mono).getByText('1.3 KB')).toBeInTheDocument();
    expect(within(mono).getByText('Unknown')).toBeInTheDocument();
  });

  it.each([
    ['calculating', { calculating: true }, 'Calculating'],
    ['never measured', { unmeasuredCount: 1, size: 0, sizeFormatted: '0 B' }, '—'],
    ['partly measured', { nodeModulesCount: 3, unmeasuredCount: 1, sizeFormatted: '2.0 KB' }, '≥ 2.0 KB'],
  ])('a %s row does not pass off its size as measured', (_, extra, shown) => {
    renderTable({ projects: [row('/r/x', extra)] });
    const sizeCell = within(dataRows()[0]).getAllByRole('cell')[2];
    if (shown === 'Calculating') expect(within(sizeCell).getByRole('img', { name: 'Calculating' })).toBeInTheDocument();
    else expect(sizeCell).toHaveTextContent(shown);
    expect(sizeCell).not.toHaveTextContent(/^0 B$/);
  });

  it('marks only the sorted column and reports heading clicks even while disabled', async () => {
    const { onSort } = renderTable({ projects: [row('/r/a')], sortField: 'size', sortDirection: 'desc', disabled: true });
    expect(screen.getByRole('button', { name: 'Size ↓' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Project' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Last Modified' }));
    await userEvent.click(screen.getByRole('button', { name: 'Project' }));
    expect(onSort.mock.calls).toEqual([['lastModified'], ['name']]);
    expect(screen.getByRole('checkbox', { name: 'Select a' })).toBeDisabled();
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeDisabled();
  });

  it('ticks boxes from the selection and reports changes without changing it itself', async () => {
    const { onToggleSelect, onToggleSelectAll } = renderTable({
      projects: [row('/r/a'), row('/r/b')],
      selectedPaths: new Set(['/r/a']),
    });
    const all = screen.getByRole('checkbox', { name: 'Select all' });
    expect(all).not.toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Select a' })).toBeChecked();
    await userEvent.click(screen.getByRole('checkbox', { name: 'Select b' }));
    expect(onToggleSelect).toHaveBeenCalledWith('/r/b');
    expect(screen.getByRole('checkbox', { name: 'Select b' })).not.toBeChecked();
    await userEvent.click(all);
    expect(onToggleSelectAll).toHaveBeenCalledOnce();
    // a click elsewhere in the row selects nothing
    await userEvent.click(screen.getByText('/r/b'));
    expect(onToggleSelect).toHaveBeenCalledOnce();
  });

  it('the selection follows the rows, not their places, when the order changes', async () => {
    const props = {
      projects: [row('/r/a'), row('/r/b')],
      selectedPaths: new Set(['/r/b']),
      sortField: 'name' as const,
      sortDirection: 'asc' as const,
      onSort: vi.fn(),
      onToggleSelect: vi.fn(),
      onToggleSelectAll: vi.fn(),
    };
    const { rerender } = render(ProjectTable, props);
    await rerender({ ...props, projects: [props.projects[1], props.projects[0]], sortDirection: 'desc' });
    const [first, second] = dataRows();
    expect(within(first).getByRole('checkbox', { name: 'Select b' })).toBeChecked();
    expect(within(second).getByRole('checkbox', { name: 'Select a' })).not.toBeChecked();
  });

  it('ticks the heading box when every row is selected', () => {
    renderTable({ projects: [row('/r/a'), row('/r/b')], selectedPaths: new Set(['/r/a', '/r/b']) });
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeChecked();
  });
});

describe('ProjectTable marks', () => {
  const inUse = (path: string, reason: string) => ({ inUse: [{ nodeModulesPath: `${path}/node_modules`, reason }] });

  it('marks a row an installed program uses with the reason, and "all" means the other rows', () => {
    renderTable({
      projects: [row('/r/a'), row('/h/.vscode/x', inUse('/h/.vscode/x', 'an editor extension'))],
      selectedPaths: new Set(['/r/a']),
    });
    const [plain, used] = dataRows();
    expect(within(used).getByText('⚠ In use')).toHaveAttribute('title', expect.stringContaining('an editor extension'));
    expect(within(plain).queryByText('⚠ In use')).toBeNull();
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Select x' })).toBeEnabled();
  });

  it('a table of rows that are all in use has nothing for select-all to take', () => {
    renderTable({ projects: [row('/h/.nvm/n', inUse('/h/.nvm/n', 'a Node version manager'))] });
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeDisabled();
  });

  it.each([
    ['mostly hard-linked', { size: 1000, sharedSize: 501 }, true],
    ['half hard-linked', { size: 1000, sharedSize: 500 }, false],
    ['still being measured', { size: 1000, sharedSize: 900, calculating: true }, false],
    ['empty', { size: 0, sharedSize: 0 }, false],
  ])('a %s folder says so only when deleting it frees little', (_, extra, noted) => {
    renderTable({ projects: [row('/r/x', extra)] });
    const note = within(dataRows()[0]).queryByText('mostly shared');
    if (noted) expect(note).toHaveAttribute('title', 'mostly shared with other copies; deleting frees little');
    else expect(note).toBeNull();
  });

  it.each([
    [{ state: 'removing' as const }, 'Removing…'],
    [{ state: 'failed' as const, reason: 'something is mounted in it' }, 'Not deleted: something is mounted in it'],
    [{ state: 'failed' as const, reason: null }, 'Not deleted'],
  ])('a row whose deletion is %j says so', (removal, shown) => {
    renderTable({ projects: [row('/r/x', { removal })] });
    expect(within(dataRows()[0]).getByText(shown)).toBeInTheDocument();
  });
});

describe('ProjectTable with a long list', () => {
  it('draws the rows around the scroll position and keeps the whole height', async () => {
    const projects = Array.from({ length: 1000 }, (_, i) => row(`/r/p${i}`));
    renderTable({ projects, selectedPaths: new Set(['/r/p999']) });
    expect(screen.getByRole('checkbox', { name: 'Select p0' })).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: 'Select p999' })).toBeNull();
    const spacers = () => [...document.querySelectorAll<HTMLTableCellElement>('td.spacer')];
    const drawn = document.querySelectorAll('tbody tr.row').length;
    expect(drawn).toBeLessThan(100);
    expect(spacers().map((c) => c.style.height)).toEqual([`${(1000 - drawn) * 67}px`]);

    const card = document.querySelector<HTMLDivElement>('.scroller')!;
    card.scrollTop = 990 * 67;
    card.dispatchEvent(new Event('scroll'));
    const last = await screen.findByRole('checkbox', { name: 'Select p999' });
    expect(last).toBeChecked();
    expect(screen.queryByRole('checkbox', { name: 'Select p0' })).toBeNull();
    expect(spacers()).toHaveLength(1);
    expect(parseFloat(spacers()[0].style.height)).toBeGreaterThan(900 * 67);
  });
});
