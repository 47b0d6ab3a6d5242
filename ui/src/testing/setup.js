// Every page test runs against the fake page-side interface of fakeShell.js and the fake
// viewport of fakeViewport.js, both reset before each test.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetShell } from './fakeShell.js';
import { resetViewport } from './fakeViewport.js';

const { fakeModule } = vi.hoisted(() => ({
  fakeModule: (name) => () => import('./fakeShell.js').then((fake) => fake.modules[name]),
}));
vi.mock('@shell/core.js', fakeModule('core'));
vi.mock('@shell/asset.js', fakeModule('asset'));
vi.mock('@shell/path.js', fakeModule('path'));
vi.mock('@shell/store.js', fakeModule('store'));
vi.mock('@shell/fs.js', fakeModule('fs'));
vi.mock('@shell/dialog.js', fakeModule('dialog'));
vi.mock('@shell/http.js', fakeModule('http'));
vi.mock('@shell/credentials.js', fakeModule('credentials'));
vi.mock('@shell/globalShortcut.js', fakeModule('globalShortcut'));
vi.mock('@shell/autostart.js', fakeModule('autostart'));
vi.mock('@shell/notification.js', fakeModule('notification'));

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
  vi.restoreAllMocks();
});
