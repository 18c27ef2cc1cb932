// Read by `npm run check` (part of `npm test`), never run: each call below is a mistake
// that must not compile, so the command and event tables in bridge.ts keep guarding them.
import type { Bridge } from './bridge';

declare const bridge: Bridge;

// @ts-expect-error a misspelt command
void bridge.invoke('scan_directroy', { path: '/x' });
// @ts-expect-error a misspelt argument
void bridge.invoke('scan_directory', { pth: '/x' });
// @ts-expect-error an argument of the wrong type
void bridge.invoke('delete_node_modules', { paths: '/x/node_modules' });
// @ts-expect-error a required argument left out
void bridge.invoke('save_config');
// @ts-expect-error an argument to a command that takes none
void bridge.invoke('cancel_scan', { force: true });
// @ts-expect-error a misspelt event
void bridge.listen('project-fund', () => {});
// @ts-expect-error a member the event does not carry
void bridge.listen('delete-progress', (e) => e.payload.size);
// @ts-expect-error the answer's type is the command's
const config: string = await bridge.invoke('get_config');
void config;
