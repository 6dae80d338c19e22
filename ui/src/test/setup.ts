import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/preact';
import { afterAll, afterEach } from 'vitest';

afterEach(() => {
  cleanup();
});

// Preact runs effects after the next frame, with a 35 ms timer as a fallback that cancels the
// frame. Leave that timer time to fire before the test page is torn down, or it fires into a
// window without cancelAnimationFrame and fails the run after every test has passed.
afterAll(async () => {
  await new Promise((resolve) => setTimeout(resolve, 100));
});
