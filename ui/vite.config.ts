import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig(({ mode }) => {
  // The benchmark measures the code as it ships: Svelte's production runtime
  // and compiler output, without the development-time checks and tracing.
  const bench = mode === 'bench';
  return {
    // The shell serves the build from memory under its own URI scheme, so every
    // asset must be addressed relative to index.html.
    base: './',
    plugins: [svelte({ compilerOptions: bench ? { dev: false } : {} }), svelteTesting()],
    resolve: bench ? { conditions: ['browser', 'production'] } : {},
    build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
    test: {
      environment: 'jsdom',
      setupFiles: ['./src/test-setup.ts'],
      // The stylesheet's text is read by the contrast check.
      css: { include: [/app\.css/] },
      // Whole-screen tests click through many steps; a loaded machine needs more than 5 s.
      testTimeout: 20000,
      include: ['src/**/*.test.ts'],
      benchmark: { include: ['src/**/*.bench.ts'] },
    },
  };
});
