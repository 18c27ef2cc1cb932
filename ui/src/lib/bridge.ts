// The page's only way to the native side. Wire protocol: docs/bridge.md.

export interface EventEnvelope<T = unknown> {
  event: string;
  id: number;
  payload: T;
}
export type EventHandler<T = unknown> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => void;

/** What the rest of the page needs from the native side; tests pass their own. */
export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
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

async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | ArrayBuffer | ArrayBufferView = {},
): Promise<T> {
  const handler = await messageHandler();
  // The web view hands binary values over as plain objects, so a binary body is flagged.
  const binary = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  const message = binary ? { cmd, bytes: true as const } : { cmd, args: args as Record<string, unknown> };
  const reply = JSON.parse(await handler.postMessage(message)) as { ok?: unknown; error?: string };
  if ('error' in reply) throw reply.error;
  return reply.ok as T;
}

async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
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
  return invoke<string>('plugin:app|version');
}

async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export const bridge: Bridge = { invoke, listen, getVersion, openUrl };
