// Development only: `?demo=select|sizes|cancel|confirm|result|about` brings the page into that
// state by itself, so each state can be screenshotted without clicking.
import type { MainScreenState } from './lib/main-screen.svelte';

const until = (test: () => boolean) =>
  new Promise<void>((resolve) => {
    const check = () => (test() ? resolve() : setTimeout(check, 50));
    check();
  });

export async function runDemo(screen: MainScreenState, demo: string): Promise<void> {
  if (demo === 'about') {
    await until(() => screen.appVersion !== '...');
    screen.showAbout = true;
    return;
  }
  if (demo === 'cancel') {
    await until(() => !screen.isScanning && screen.scanEntries.length > 0 && screen.calculatingCount < 12);
    screen.cancelScan?.();
    screen.toggleSort('size');
    return;
  }
  await until(() => screen.scanEntries.length > 0 && !screen.isBusy);
  if (demo === 'sizes') screen.toggleSort('size');
  const pick = (names: string[]) =>
    screen.groupedProjects.filter((g) => names.includes(g.name)).forEach((g) => screen.toggleSelect(g.path));
  if (demo === 'select' || demo === 'confirm') {
    pick(['design-system', 'acme-monorepo', 'todo-react', 'weather-cli']);
    if (demo === 'confirm') screen.showConfirm = true;
  } else if (demo === 'result') {
    pick(['acme-monorepo', 'legacy-locked', 'blog-astro']);
    await screen.deleteSelected();
  }
}
