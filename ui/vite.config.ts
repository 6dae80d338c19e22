import { defineConfig } from 'vitest/config';

// The build yields exactly the asset set the desktop shell embeds: index.html, one script
// bundle, one style sheet and the font files it names under assets/ with content-hashed names,
// and the files of public/.
export default defineConfig({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    cssCodeSplit: false,
    // The shell serves every file itself; images stay files rather than being inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        // The style sheet keeps the bundle's name; fonts keep their own, so the set reads plainly.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Nothing here measures speed: a test drawing a long list on a busy machine must not fail
    // for slowness.
    testTimeout: 30000,
  },
});
