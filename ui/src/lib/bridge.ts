// The page's only way to the native side. Wire protocol: docs/bridge.md.

import type { AppConfig, DeleteProgress, OpenFolderRequest, ProjectInfo, ProjectSizeUpdate } from './types';

/**
 * Every command the page may send: its argument object and what its answer holds. A name
 * or an argument that is not here does not compile.
 */
export interface Commands {
  get_config: { args: NoArgs; result: AppConfig };
  save_config: { args: { config: AppConfig }; result: null };
  pick_folder: { args: NoArgs; result: string | null };
  scan_directory: { args: { path: string }; result: null };
  delete_node_modules: { args: { paths: string[] }; result: string[] };
  cancel_scan: { args: NoArgs; result: null };
  'plugin:app|version': { args: NoArgs; result: string };
  'plugin:opener|open_url': { args: { url: string }; result: null };
}

/** Every event the page listens to, and its payload. */
export interface Events {
  'project-found': ProjectInfo;
  'project-size-updated': ProjectSizeUpdate;
  'scan-found-complete': null;
  'scan-complete': null;
  'delete-progress': DeleteProgress;
  'open-folder': OpenFolderRequest;
}

type NoArgs = Record<string, never>;
export type Command = keyof Commands;
export type EventName = keyof Events;
/** A binary body, sent as such; the native side decides what it makes of it. */
export type BinaryBody = ArrayBuffer | ArrayBufferView;
/** The arguments of `cmd`, which may be left out when it takes none. */
export type ArgsOf<C extends Command> = Commands[C]['args'] extends NoArgs
  ? [args?: NoArgs | BinaryBody]
  : [args: Commands[C]['args'] | BinaryBody];
export type ResultOf<C extends Command> = Commands[C]['result'];

export interface EventEnvelope<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => void;

/** What the rest of the page needs from the native side; tests pass their own. */
export interface Bridge {
  invoke<C extends Command>(cmd: C, ...args: ArgsOf<C>): Promise<ResultOf<C>>;
  listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Promise<Unlisten>;
  getVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
}

/** The receiving end of `window.webkit.messageHandlers.sweepwell` (or its simulation). */
export interface MessageHandler {
  postMessage(message: { cmd: string; args?: Record<string, unknown>; bytes?: true }): Promise<string>;
}

type EventBatch = [string, unknown][];

declare global {
  interface Window {
    webkit?: { messageHandlers?: { sweepwell?: MessageHandler } };
    __sweepwell_events?: (batch: EventBatch) => void;
    __SWEEPWELL__?: { version?: string };
  }
}

const listeners = new Map<string, Map<number, EventHandler>>();
let nextListenerId = 1;

/** Hands one batch of events, in order, to the listeners subscribed at that moment. */
export function deliverEvents(batch: EventBatch): void {
  for (const [name, payload] of batch) {
    const forName = listeners.get(name);
    if (!forName || forName.size === 0) continue;
    // A handler may unlisten others (or itself) while this event is handed out.
    for (const [id, handler] of [...forName]) {
      if (!forName.has(id)) continue;
      try {
        handler({ event: name, id, payload });
      } catch (err) {
        console.error(`Listener of "${name}" failed:`, err);
      }
    }
  }
}

if (typeof window !== 'undefined') window.__sweepwell_events = deliverEvents;

let simulated: Promise<MessageHandler> | undefined;

function messageHandler(): Promise<MessageHandler> {
  const native = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.sweepwell : undefined;
  if (native) return Promise.resolve(native);
  // Outside the program (a plain browser, `npm run dev`): a simulated native side.
  simulated ??= import('./mock-native').then((m) => m.createMockNative(deliverEvents));
  return simulated;
}

async function invoke<C extends Command>(cmd: C, ...rest: ArgsOf<C>): Promise<ResultOf<C>> {
  const args: object = rest[0] ?? {};
  const handler = await messageHandler();
  // The web view hands binary values over as plain objects, so a binary body is flagged.
  const binary = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  const message = binary ? { cmd, bytes: true as const } : { cmd, args: args as Record<string, unknown> };
  const reply = JSON.parse(await handler.postMessage(message)) as { ok?: unknown; error?: string };
  if ('error' in reply) throw reply.error;
  return reply.ok as ResultOf<C>;
}

async function listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Promise<Unlisten> {
  const id = nextListenerId++;
  let forName = listeners.get(event);
  if (!forName) listeners.set(event, (forName = new Map()));
  forName.set(id, handler as EventHandler);
  return () => {
    forName.delete(id);
  };
}

async function getVersion(): Promise<string> {
  const injected = typeof window !== 'undefined' ? window.__SWEEPWELL__?.version : undefined;
  if (injected) return injected;
  return invoke('plugin:app|version');
}

async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export const bridge: Bridge = { invoke, listen, getVersion, openUrl };
