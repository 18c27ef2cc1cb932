import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge } from './bridge';

function nativeReplying(reply: (message: { cmd: string; args: Record<string, unknown> }) => string) {
  const postMessage = vi.fn(async (message: { cmd: string; args: Record<string, unknown> }) => reply(message));
  window.webkit = { messageHandlers: { sweepwell: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  delete window.__SWEEPWELL__;
});

describe('bridge', () => {
  it('sends the command with its arguments and resolves with the result of {"ok":…}', async () => {
    const post = nativeReplying(() => '{"ok":["/a/node_modules"]}');
    await expect(bridge.invoke('delete_node_modules', { paths: ['/a/node_modules'] })).resolves.toEqual([
      '/a/node_modules',
    ]);
    await expect(bridge.invoke('get_config')).resolves.toEqual(['/a/node_modules']);
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      { cmd: 'delete_node_modules', args: { paths: ['/a/node_modules'] } },
      { cmd: 'get_config', args: {} },
    ]);
  });

  it('flags a binary body instead of sending it as an object', async () => {
    const post = nativeReplying(() => '{"error":"bytes"}');
    await expect(bridge.invoke('scan_directory', new Uint8Array([1, 2]))).rejects.toBe('bytes');
    await expect(bridge.invoke('scan_directory', new ArrayBuffer(2))).rejects.toBe('bytes');
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      { cmd: 'scan_directory', bytes: true },
      { cmd: 'scan_directory', bytes: true },
    ]);
  });

  it('rejects with the error text of {"error":…}, and null is a result', async () => {
    nativeReplying(({ cmd }) => (cmd === 'scan_directory' ? '{"error":"Path does not exist"}' : '{"ok":null}'));
    await expect(bridge.invoke('scan_directory', { path: '/x' })).rejects.toBe('Path does not exist');
    await expect(bridge.invoke('save_config', { config: { lastScanPath: null } })).resolves.toBeNull();
  });

  it('asks the shell for the version unless it was injected', async () => {
    const post = nativeReplying(() => '{"ok":"1.0.0"}');
    await expect(bridge.getVersion()).resolves.toBe('1.0.0');
    expect(post).toHaveBeenCalledWith({ cmd: 'plugin:app|version', args: {} });
    window.__SWEEPWELL__ = { version: '9.9.9' };
    await expect(bridge.getVersion()).resolves.toBe('9.9.9');
    expect(post).toHaveBeenCalledOnce();
  });

  it('opens links through the opener facility', async () => {
    const post = nativeReplying(() => '{"ok":null}');
    await bridge.openUrl('https://sweepwell.dev');
    expect(post).toHaveBeenCalledWith({ cmd: 'plugin:opener|open_url', args: { url: 'https://sweepwell.dev' } });
  });

  it('hands each batch to the listeners in order, and an unlisten takes effect at once', async () => {
    const seen: [string, unknown][] = [];
    let stopSizes: () => void = () => {};
    const stopFound = await bridge.listen('project-found', (e) => {
      seen.push([e.event, e.payload]);
      stopSizes(); // a handler may unlisten another mid-batch
    });
    stopSizes = await bridge.listen('project-size-updated', (e) => seen.push([e.event, e.payload]));

    window.__sweepwell_events!([
      ['project-size-updated', 1],
      ['project-found', 2],
      ['project-size-updated', 3],
      ['scan-complete', null],
    ]);
    expect(seen).toEqual([
      ['project-size-updated', 1],
      ['project-found', 2],
    ]);
    stopFound();
    window.__sweepwell_events!([['project-found', 4]]);
    expect(seen).toHaveLength(2);
  });
});
