import { render, screen, waitFor, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, deferred, project, settle } from '../../test/fake-bridge';
import type { EventName, Events } from '../bridge';
import { MainScreenState } from '../main-screen.svelte';
import MainScreen from './MainScreen.svelte';

let native: FakeBridge;

beforeEach(() => {
  native = new FakeBridge();
  native.handlers.get_config = () => ({ lastScanPath: null });
  native.handlers.save_config = () => null;
});

function show() {
  const state = new MainScreenState({ bridge: native, scheduleFrame: (f) => queueMicrotask(f) });
  render(MainScreen, { screen: state, onOpenUrl: (url: string) => void native.openUrl(url) });
  return state;
}

async function emit<E extends EventName>(event: E, payload: Events[E] | null = null) {
  native.emit(event, payload);
  await settle();
}

const sized = (path: string, size: number) => ({ nodeModulesPath: `${path}/node_modules`, size, sizeFormatted: '' });

describe('MainScreen', () => {
  it('without a root: the empty state; a dismissed chooser leaves it there', async () => {
    native.handlers.pick_folder = () => null;
    show();
    expect(await screen.findByRole('heading', { name: 'Reclaim Your Disk Space' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Select Folder to Scan' }));
    await settle();
    expect(screen.getByRole('heading', { name: 'Reclaim Your Disk Space' })).toBeInTheDocument();
    expect(native.commands('save_config')).toEqual([]);
  });

  it('scans the remembered root, then deletes a selection with one failure and rescans on Close', async () => {
    native.handlers.get_config = () => ({ lastScanPath: '/r' });
    const replies = native.holdScans();
    show();

    expect(await screen.findByText('Looking for node_modules folders...')).toBeInTheDocument();
    expect(screen.getByTitle('/r')).toHaveTextContent('/r');
    expect(screen.getByRole('button', { name: 'Change' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeDisabled();
    await waitFor(() => expect(native.commands('scan_directory')).toHaveLength(1));

    await emit('project-found', project('/r/app', { size: 0 }));
    await emit('project-found', project('/r/app/packages/ui'));
    await emit('project-found', project('/r/old'));
    expect(screen.getByText('3 found in 2 projects')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();

    await emit('scan-found-complete');
    expect(screen.getByText('Calculating sizes')).toBeInTheDocument();
    expect(screen.getByText('2 remaining')).toBeInTheDocument();
    // measuring: Change and Refresh usable again, selection and deletion not yet
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled();
    expect(screen.getByRole('checkbox', { name: 'Select old' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Delete Selected' })).toBeDisabled();

    await emit('project-size-updated', sized('/r/app', 1024));
    await emit('project-size-updated', sized('/r/old', 512));
    expect(screen.getByText('1 remaining')).toBeInTheDocument();
    await emit('project-size-updated', sized('/r/app/packages/ui', 1024));
    await emit('scan-complete');
    replies[0].resolve(null);
    await settle();
    expect(screen.queryByText('Calculating sizes')).toBeNull();
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('checkbox', { name: 'Select app' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'Select old' }));
    expect(screen.getByText('2 selected')).toBeInTheDocument();
    expect(screen.getByText('2.5 KB to free')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Delete Selected' }));
    const confirm = screen.getByRole('dialog');
    expect(within(confirm).getByText(/^Are you sure/)).toHaveTextContent(
      'Are you sure you want to delete 3 node_modules folders from 2 projects?',
    );

    const answer = deferred<string[]>();
    native.handlers.delete_node_modules = () => answer.promise;
    await userEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Deleting folders')).toBeInTheDocument();
    expect(native.commands('delete_node_modules')[0].args).toEqual({
      paths: ['/r/app/node_modules', '/r/app/packages/ui/node_modules', '/r/old/node_modules'],
    });

    answer.resolve(['/r/old/node_modules']);
    const result = await screen.findByRole('dialog');
    expect(within(result).getByRole('heading', { name: 'Cleanup Finished' })).toBeInTheDocument();
    expect(within(result).getByText('Space freed').nextElementSibling).toHaveTextContent('2.0 KB');
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to delete 1 folder(s)');
    // behind the dialog only the folder that is still there
    expect(screen.getByRole('checkbox', { name: 'Select old' })).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: 'Select app' })).toBeNull();

    await userEvent.click(within(result).getByRole('button', { name: 'Close' }));
    await settle();
    expect(native.commands('scan_directory')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Looking for node_modules folders...')).toBeInTheDocument();
  });

  it('a failed scan shows its banner, which Dismiss clears', async () => {
    native.handlers.get_config = () => ({ lastScanPath: '/gone' });
    native.handlers.scan_directory = () => {
      throw 'Path does not exist';
    };
    show();
    expect(await screen.findByRole('alert')).toHaveTextContent('Scan failed: Path does not exist');
    expect(screen.getByRole('cell', { name: 'No node_modules folders found' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('About shows the version from the shell and closes with Escape', async () => {
    show();
    await userEvent.click(await screen.findByRole('button', { name: 'About' }));
    await waitFor(() => expect(screen.getByText('Version 1.0.0')).toBeInTheDocument());
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
