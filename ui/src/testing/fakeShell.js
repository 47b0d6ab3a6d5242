// A fake of the shell's page-side interface: an in-memory store file, token store, file system,
// hotkey table and autostart entry, and a table of the program's own commands. Tests arrange it
// through `shell` and read back what the page did.
import { StrictMode, createElement } from 'react';
import { render, screen } from '@testing-library/react';

export const shell = {};

const clone = (value) => (value === undefined ? undefined : structuredClone(value));
const later = (ms = 0) => new Promise((done) => setTimeout(done, ms));
const parentOf = (path) => path.slice(0, path.lastIndexOf('/'));
const osError = (text, code) => `${text} (os error ${code})`;

export function resetShell() {
  for (const key of Object.keys(shell)) delete shell[key];
  Object.assign(shell, {
    separator: '/',
    videoDir: '/home/ana/Videos',
    storeFile: null, // the JSON object of "settings.json", or null while there is no file
    storeWrites: [], // the objects written under "settings", in order
    storeMemory: {},
    secrets: new Map(),
    secretDelay: () => 0,
    secretRefusal: null, // the rejection of every token store call, or null
    files: new Map(), // path → bytes
    readDirCalls: 0,
    folders: new Set(),
    commands: { list_monitors: () => [] }, // name → (args) => answer; a throw is the rejection
    calls: [], // [cmd, args] of every own command
    listeners: new Map(),
    shortcuts: new Map(),
    shortcutDelay: () => 0,
    refusedShortcut: (text) => !/^(Alt|Ctrl|Shift|Super)\+[A-Z0-9]$/.test(text),
    autostart: false,
    autostartCalls: [],
    autostartQueries: 0,
    autostartRefusal: null,
    permissionRequests: 0,
    notifications: [],
    dialogAnswer: null,
    dialogCalls: [],
    http: () => new Response('', { status: 500 }),
    requests: [],
  });
}

// A folder with files of the given names; names ending in "/" are sub-folders.
export function addFolder(folder, names = []) {
  shell.folders.add(folder);
  for (const name of names) {
    if (name.endsWith('/')) shell.folders.add(`${folder}/${name.slice(0, -1)}`);
    else shell.files.set(`${folder}/${name}`, new TextEncoder().encode(`video ${name}`));
  }
}

export function fileNamesIn(folder) {
  return [...shell.files.keys()].filter((path) => parentOf(path) === folder).map((path) => path.slice(folder.length + 1)).sort();
}

export function emitEvent(event, payload) {
  for (const listener of shell.listeners.values()) {
    if (listener.event === event) listener.handler({ event, id: 1, payload });
  }
}

export function pressHotkey(text, state = 'Pressed') {
  const handler = shell.shortcuts.get(text);
  if (!handler) throw new Error(`${text} is not registered`);
  handler({ shortcut: text, id: 7, state });
}

let nextListenerId = 1;

export const modules = {
  core: {
    invoke(cmd, args = {}) {
      shell.calls.push([cmd, clone(args)]);
      const command = shell.commands[cmd];
      if (!command) return Promise.reject(`Command ${cmd} not found`);
      return (async () => command(args))();
    },
    listen(event, handler) {
      const id = nextListenerId++;
      shell.listeners.set(id, { event, handler });
      const unlisten = () => {
        shell.listeners.delete(id);
        return Promise.resolve();
      };
      return unlisten;
    },
    pathSeparator: () => shell.separator,
  },
  asset: {
    assetUrl: (path) => `http://127.0.0.1:9/token/${encodeURIComponent(path)}`,
  },
  path: {
    videoDir: async () => shell.videoDir,
  },
  store: {
    async openStore(path) {
      await shell.storeOpening;
      shell.storePath = path;
      shell.storeMemory = clone(shell.storeFile ?? {});
      return {
        keptAside: shell.storeKeptAside ?? null,
        get: async (key) => clone(shell.storeMemory[key]),
        async set(key, value) {
          shell.storeMemory[key] = clone(value);
          if (key === 'settings') shell.storeWrites.push(clone(value));
        },
        async save() {
          shell.storeFile = clone(shell.storeMemory);
        },
        async close() {},
      };
    },
  },
  fs: {
    async readDir(path) {
      shell.readDirCalls += 1;
      if (!shell.folders.has(path)) throw osError('No such file or directory', 2);
      const entries = [];
      for (const file of shell.files.keys()) {
        if (parentOf(file) === path) entries.push({ name: file.slice(path.length + 1), isFile: true, isDirectory: false, isSymlink: false });
      }
      for (const folder of shell.folders) {
        if (parentOf(folder) === path) entries.push({ name: folder.slice(path.length + 1), isFile: false, isDirectory: true, isSymlink: false });
      }
      return entries;
    },
    async rename(oldPath, newPath) {
      if (!shell.files.has(oldPath)) throw osError('No such file or directory', 2);
      const bytes = shell.files.get(oldPath);
      shell.files.delete(oldPath);
      shell.files.set(newPath, bytes);
    },
    async remove(path) {
      if (!shell.files.delete(path)) throw osError('No such file or directory', 2);
    },
    exists: async (path) => shell.files.has(path) || shell.folders.has(path),
    async readFile(path) {
      if (!shell.files.has(path)) throw osError('No such file or directory', 2);
      shell.filesRead = (shell.filesRead ?? 0) + 1;
      return new Uint8Array(shell.files.get(path));
    },
  },
  dialog: {
    async open(options) {
      shell.dialogCalls.push(options);
      return shell.dialogAnswer;
    },
  },
  http: {
    async fetch(url, init) {
      shell.requests.push({ url, init });
      return shell.http(url, init);
    },
  },
  credentials: {
    async getSecret(key) {
      if (shell.secretRefusal) throw shell.secretRefusal;
      return shell.secrets.get(key) ?? null;
    },
    async setSecret(key, value) {
      await later(shell.secretDelay(value));
      if (shell.secretRefusal) throw shell.secretRefusal;
      shell.secrets.set(key, value);
    },
    async deleteSecret(key) {
      if (shell.secretRefusal) throw shell.secretRefusal;
      shell.secrets.delete(key);
    },
    isNoSecretService: (error) => String(error).startsWith('credential store: no Secret Service'),
  },
  globalShortcut: {
    async register(shortcuts, handler) {
      for (const text of shortcuts) {
        await later(shell.shortcutDelay(text));
        if (shell.refusedShortcut(text)) throw `Couldn't parse shortcut ${text}`;
        if (shell.shortcuts.has(text)) throw `Shortcut ${text} is already registered`;
        shell.shortcuts.set(text, handler);
      }
    },
    async unregisterAll() {
      shell.shortcuts.clear();
    },
  },
  autostart: {
    async isEnabled() {
      shell.autostartQueries += 1;
      return shell.autostart;
    },
    async enable() {
      if (shell.autostartRefusal) throw shell.autostartRefusal;
      shell.autostartCalls.push('enable');
      shell.autostart = true;
    },
    async disable() {
      if (shell.autostartRefusal) throw shell.autostartRefusal;
      shell.autostartCalls.push('disable');
      shell.autostart = false;
    },
  },
  notification: {
    async requestPermission() {
      shell.permissionRequests += 1;
      return 'granted';
    },
    sendNotification(options) {
      shell.notifications.push(options);
    },
  },
};

// The page as the program mounts it, once its settings are shown.
export async function renderApp() {
  const { default: App } = await import('../App.jsx');
  const view = render(createElement(StrictMode, null, createElement(App)));
  await screen.findByRole('heading', { level: 1 });
  return view;
}
