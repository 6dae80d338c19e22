import { loadEnv } from 'vite';
import { defineConfig } from 'vitest/config';

// The version shown in the interface is the CMake project's (with its release channel): the
// CMake build and its test run hand it over in KELVORA_STATUS_VERSION. A build without it would
// ship a wrong version, so it stops; a test run outside CMake uses a stand-in.
function statusVersion(command: string, mode: string): string {
  const handed = loadEnv(mode, '.', 'KELVORA_').KELVORA_STATUS_VERSION;
  if (handed) return handed;
  if (command === 'build') {
    throw new Error('KELVORA_STATUS_VERSION is not set: build the interface through CMake');
  }
  return '0.0.0-dev';
}

// The build yields exactly the asset set the desktop shell embeds: index.html, one script
// bundle, one style sheet and the font files it names under assets/ with content-hashed names,
// and the files of public/.
export default defineConfig(({ command, mode }) => ({
  define: {
    __KELVORA_STATUS_VERSION__: JSON.stringify(statusVersion(command, mode)),
  },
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
    // The sheet's text reaches the token check (test/styleTokens.test.ts); other CSS stays out.
    css: { include: [/styles\.css/] },
    // Nothing here measures speed: a test drawing a long list on a busy machine must not fail
    // for slowness.
    testTimeout: 30000,
    // One file at a time: on a two-core machine, parallel jsdom workers starve one another (the
    // suite took twice as long, and the grid's focus tests then timed out now and then).
    fileParallelism: false,
  },
}));
