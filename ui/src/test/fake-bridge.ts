import type { ArgsOf, Bridge, Command, EventHandler, EventName, Events, ResultOf, Unlisten } from '../lib/bridge';
import type { ProjectInfo } from '../lib/types';

type Handler = (args: Record<string, unknown>) => unknown;

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A native side under the test's control. Commands answer from `handlers`
 * (a thrown value becomes the error text); events reach whoever listens now.
 */
export class FakeBridge implements Bridge {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers: Record<string, Handler> = {};
  version: Promise<string> | string = '1.0.0';
  opened: string[] = [];
  #listeners = new Map<number, { event: string; handler: EventHandler }>();
  #nextId = 1;

  async invoke<C extends Command>(cmd: C, ...rest: ArgsOf<C>): Promise<ResultOf<C>> {
    const args = (rest[0] ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return (await handler(args)) as ResultOf<C>;
  }

  async listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Promise<Unlisten> {
    const id = this.#nextId++;
    this.#listeners.set(id, { event, handler: handler as EventHandler });
    return () => this.#listeners.delete(id);
  }

  async getVersion(): Promise<string> {
    return this.version;
  }

  async openUrl(url: string): Promise<void> {
    this.opened.push(url);
  }

  emit<E extends EventName>(event: E, payload: Events[E] | null = null): void {
    for (const [id, l] of [...this.#listeners]) {
      if (l.event === event && this.#listeners.has(id)) l.handler({ event, id, payload });
    }
  }

  listenerCount(event?: string): number {
    return [...this.#listeners.values()].filter((l) => event === undefined || l.event === event).length;
  }

  commands(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /**
   * Makes `scan_directory` wait for the test: each call pushes a deferred
   * reply onto the returned list.
   */
  holdScans(): Deferred<null>[] {
    const replies: Deferred<null>[] = [];
    this.handlers.scan_directory = () => {
      const d = deferred<null>();
      replies.push(d);
      return d.promise;
    };
    return replies;
  }
}

export function project(path: string, extra: Partial<ProjectInfo> = {}): ProjectInfo {
  return {
    path,
    name: path.split('/').pop() ?? path,
    size: 0,
    sizeFormatted: '',
    lastModified: 1_700_000_000_000,
    lastModifiedFile: 'package.json',
    nodeModulesPath: `${path}/node_modules`,
    ...extra,
  };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 100; i++) await Promise.resolve();
}
