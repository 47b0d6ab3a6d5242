// Every page test runs the real page-side interface against the fake native side of
// fakeShell.js, and against the fake viewport of fakeViewport.js, both reset before each test;
// a test whose fake answers the program never gives fails.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { resetShell, shell } from './fakeShell.js';
import { resetViewport } from './fakeViewport.js';

// The HTTP module alone is replaced: the page's requests are checked as the page makes them.
vi.mock('@shell/http.js', () => import('./fakeShell.js').then((fake) => fake.httpModule));

// Generous waits: the machine running the tests may be busy; a passing wait ends at once.
configure({ asyncUtilTimeout: 10000 });

// The document has no media playback; a preview's reload does nothing here.
HTMLMediaElement.prototype.load = function load() {};

beforeEach(() => {
  resetShell();
  resetViewport();
  // The page's console reports are checked where they matter and kept out of the test output.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  expect(shell.wireFaults).toEqual([]);
  vi.restoreAllMocks();
});
