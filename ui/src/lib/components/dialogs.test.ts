import { fireEvent, render, screen, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTHOR_NAME, AUTHOR_URL, DONATION_URL } from '../settings';
import type { ProjectGroup } from '../types';
import AboutDialog from './AboutDialog.svelte';
import ConfirmDeleteDialog from './ConfirmDeleteDialog.svelte';
import DeleteResultDialog from './DeleteResultDialog.svelte';

let nextId = 0;

function row(path: string, nested: string[] = [], size = 1024): ProjectGroup {
  const nodeModulesPaths = [path, ...nested].map((p) => `${p}/node_modules`);
  return {
    id: nextId++,
    path,
    name: path,
    size,
    sizeFormatted: '',
    lastModified: 0,
    nodeModulesPaths,
    nodeModulesCount: nodeModulesPaths.length,
    calculating: false,
    unmeasuredCount: 0,
    sharedSize: 0,
    inUse: [],
    removal: null,
  };
}

describe('ConfirmDeleteDialog', () => {
  it.each([
    [[row('/a')], 'Are you sure you want to delete 1 node_modules folder from 1 project?'],
    [[row('/a', ['/a/x', '/a/y'])], 'Are you sure you want to delete 3 node_modules folders from 1 project?'],
    [[row('/a'), row('/b')], 'Are you sure you want to delete 2 node_modules folders from 2 projects?'],
  ])('asks the question in the right number', (projects, question) => {
    render(ConfirmDeleteDialog, { projects, onConfirm: vi.fn(), onCancel: vi.fn() });
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(within(dialog).getByText(/^Are you sure/)).toHaveTextContent(question);
  });

  it('lists every folder of every row, nested ones included, and the total size', () => {
    render(ConfirmDeleteDialog, {
      projects: [row('/a', ['/a/p/x'], 1024), row('/b', [], 512)],
      onConfirm: vi.fn(),
      onCancel: vi.fn(),
    });
    const items = within(screen.getByRole('list', { name: 'Folders to delete' })).getAllByRole('listitem');
    expect(items.map((li) => li.textContent)).toEqual(['/a/node_modules', '/a/p/x/node_modules', '/b/node_modules']);
    expect(screen.getByText(/^Total size to be freed:/)).toHaveTextContent('Total size to be freed: 1.5 KB');
  });

  it('Delete confirms; a click inside the panel does nothing', async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(ConfirmDeleteDialog, { projects: [row('/a')], onConfirm, onCancel });
    await userEvent.click(screen.getByText('Confirm Deletion'));
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe('ConfirmDeleteDialog with folders in use and shared files', () => {
  it('lists folders of installed programs apart, under a warning', () => {
    const ext = { ...row('/h/.vscode/x'), inUse: [{ nodeModulesPath: '/h/.vscode/x/node_modules', reason: 'an editor extension' }] };
    render(ConfirmDeleteDialog, { projects: [row('/r/a'), ext], onConfirm: vi.fn(), onCancel: vi.fn() });
    const lines = (name: string) => within(screen.getByRole('list', { name })).getAllByRole('listitem').map((li) => li.textContent);
    expect(lines('Folders to delete')).toEqual(['/r/a/node_modules']);
    expect(lines('Folders in use by installed programs')).toEqual(['/h/.vscode/x/node_modules (an editor extension)']);
    expect(screen.getByText(/belong to installed programs/)).toBeInTheDocument();
    expect(within(screen.getByRole('dialog')).getByText(/^Are you sure/)).toHaveTextContent('delete 2 node_modules folders from 2 projects?');
  });

  it.each([
    ['mostly shared', 2048, 1024, 'about 1.0 KB'],
    ['barely shared', 2048, 100, null],
  ])('says what will really leave the disk when the total is %s', (_, size, sharedSize, shown) => {
    render(ConfirmDeleteDialog, { projects: [{ ...row('/a', [], size), sharedSize }], onConfirm: vi.fn(), onCancel: vi.fn() });
    expect(screen.getByText(/^Total size to be freed:/)).toHaveTextContent('Total size to be freed: 2.0 KB');
    const really = screen.queryByText(/^Will really leave the disk/);
    if (shown) expect(really).toHaveTextContent(shown);
    else expect(really).toBeNull();
  });
});

describe('DeleteResultDialog', () => {
  it('without failures: the check mark title and no failure line', () => {
    render(DeleteResultDialog, { deletedCount: 3, deletedSize: 1536, failedCount: 0, onClose: vi.fn(), onOpenUrl: vi.fn() });
    expect(screen.getByRole('heading', { name: 'Cleanup Complete' })).toBeInTheDocument();
    expect(screen.getByText('Node modules folders deleted').nextElementSibling).toHaveTextContent('3');
    expect(screen.getByText('Space freed').nextElementSibling).toHaveTextContent('1.5 KB');
    expect(screen.queryByText('Failed to delete')).toBeNull();
    expect(screen.getByText('Saved you some disk space? A coffee would keep the code flowing.')).toBeInTheDocument();
  });

  it('with failures, even when nothing went: the warning title and the failed count', () => {
    render(DeleteResultDialog, { deletedCount: 0, deletedSize: 0, failedCount: 2, onClose: vi.fn(), onOpenUrl: vi.fn() });
    expect(screen.getByRole('heading', { name: 'Cleanup Finished' })).toBeInTheDocument();
    expect(screen.getByText('Space freed').nextElementSibling).toHaveTextContent('0 B');
    expect(screen.getByText('Failed to delete').nextElementSibling).toHaveTextContent('2');
  });

});

describe('AboutDialog', () => {
  it('shows the version it is given, "..." until the shell answers', async () => {
    const { rerender } = render(AboutDialog, { version: '...', onClose: vi.fn(), onOpenUrl: vi.fn() });
    expect(screen.getByText('Version ...')).toBeInTheDocument();
    await rerender({ version: '1.0.0' });
    expect(screen.getByText('Version 1.0.0')).toBeInTheDocument();
  });

  it('opens the author page and the donation page in the browser, leaving the page as it was', async () => {
    const onOpenUrl = vi.fn();
    const onClose = vi.fn();
    render(AboutDialog, { version: '1.0.0', onClose, onOpenUrl });
    const author = screen.getByRole('link', { name: AUTHOR_NAME });
    expect(author.closest('p')).toHaveTextContent(`Created by ${AUTHOR_NAME}`);
    await userEvent.click(author);
    await userEvent.click(screen.getByRole('link', { name: 'Buy me a coffee' }));
    expect(onOpenUrl.mock.calls).toEqual([[AUTHOR_URL], [DONATION_URL]]);
    expect(window.location.href).toBe('http://localhost:3000/');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Like this app? A coffee would keep the code flowing.')).toBeInTheDocument();
  });
});

// The three dialogs share one modal frame: these are its rules, for each of them.
const dialogs = [
  {
    name: 'ConfirmDeleteDialog',
    open: (dismiss: () => void) =>
      render(ConfirmDeleteDialog, { projects: [row('/a')], onConfirm: vi.fn(), onCancel: dismiss }),
    safeButton: 'Cancel',
  },
  {
    name: 'DeleteResultDialog',
    open: (dismiss: () => void) =>
      render(DeleteResultDialog, { deletedCount: 1, deletedSize: 1, failedCount: 0, onClose: dismiss, onOpenUrl: vi.fn() }),
    safeButton: 'Close',
  },
  {
    name: 'AboutDialog',
    open: (dismiss: () => void) => render(AboutDialog, { version: '1.0.0', onClose: dismiss, onOpenUrl: vi.fn() }),
    safeButton: 'Close',
  },
];

const ways: [string, (safeButton: string) => Promise<unknown>][] = [
  ['its button', (name) => userEvent.click(screen.getByRole('button', { name }))],
  ['Escape', () => userEvent.keyboard('{Escape}')],
  ['a click on the backdrop', () => userEvent.click(screen.getByRole('presentation'))],
];

describe.each(dialogs)('$name as a modal dialog', ({ open, safeButton }) => {
  it('opens modally with focus on its safe button, and gives focus back to the opener when it goes', () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const { unmount } = open(vi.fn());
    expect(screen.getByRole('presentation')).toHaveAttribute('data-modal', 'true');
    expect(screen.getByRole('button', { name: safeButton })).toHaveFocus();
    unmount();
    expect(opener).toHaveFocus();
    opener.remove();
  });

  it.each(ways)('is dismissed once by %s', async (_, act) => {
    const dismiss = vi.fn();
    open(dismiss);
    await act(safeButton);
    expect(dismiss).toHaveBeenCalledOnce();
  });

  it('key presses inside never reach the screen behind', async () => {
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    open(vi.fn());
    await userEvent.keyboard('a{Enter}{Escape}');
    window.removeEventListener('keydown', behind);
    expect(behind).not.toHaveBeenCalled();
  });
});

// Without a GPU the page behind is not made inert (that repaints all of it): the dialog
// keeps focus inside itself.
describe.each(dialogs)('$name drawn without a GPU', ({ open, safeButton }) => {
  beforeEach(() => {
    document.documentElement.dataset.rendering = 'software';
  });
  afterEach(() => {
    delete document.documentElement.dataset.rendering;
  });

  it('opens with focus on its safe button and gives it back to the opener when it goes', () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const { unmount } = open(vi.fn());
    expect(screen.getByRole('presentation')).toHaveAttribute('open');
    expect(screen.getByRole('button', { name: safeButton })).toHaveFocus();
    unmount();
    expect(opener).toHaveFocus();
    opener.remove();
  });

  it('takes focus back when anything behind it is focused', () => {
    const behind = document.body.appendChild(document.createElement('button'));
    const { unmount } = open(vi.fn());
    behind.focus();
    expect(screen.getByRole('button', { name: safeButton })).toHaveFocus();
    unmount();
    behind.remove();
  });

  it('Tab and Shift+Tab go round its controls and never leave it', async () => {
    const behind = document.body.appendChild(document.createElement('button'));
    open(vi.fn());
    const panel = screen.getByRole('dialog');
    const controls = within(panel)
      .queryAllByRole('button')
      .concat(within(panel).queryAllByRole('link'));
    const visited = new Set<Element>();
    for (let i = 0; i < controls.length * 2 + 1; i++) {
      await userEvent.tab();
      expect(panel).toContainElement(document.activeElement as HTMLElement);
      visited.add(document.activeElement!);
    }
    expect(visited).toEqual(new Set(controls));
    for (let i = 0; i < controls.length + 1; i++) {
      await userEvent.tab({ shift: true });
      expect(panel).toContainElement(document.activeElement as HTMLElement);
    }
    behind.remove();
  });
});
