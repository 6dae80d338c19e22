import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/preact';
import { afterAll, afterEach } from 'vitest';

// waitFor and findBy give up after one second by default, which a loaded 2-core machine can
// exceed while a 2,000-learner class draws; a real fault still fails, only later.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
});

// Preact runs effects after the next frame, with a 35 ms timer as a fallback that cancels the
// frame. Leave that timer time to fire before the test page is torn down, or it fires into a
// window without cancelAnimationFrame and fails the run after every test has passed.
afterAll(async () => {
  await new Promise((resolve) => setTimeout(resolve, 100));
});
