// A fake of the native side, behind the bridge object the real page-side interface talks to:
// an in-memory store file, token store, file system, hotkey table and autostart entry, and a
// table of the program's own commands. Calls and answers cross it as the wire forms of the
// shell's page-side interface and the program's command contract; tests arrange it through
// `shell` and read back what the page did.
import { StrictMode, createElement } from 'react';
import { render, screen } from '@testing-library/react';
import { commandAnswers, eventPayloads } from './programWire.js';

export const shell = {};

const clone = (value) => (value === undefined ? undefined : structuredClone(value));
const later = (ms = 0) => new Promise((done) => setTimeout(done, ms));
const parentOf = (path) => path.slice(0, path.lastIndexOf('/'));
const osError = (text, code) => `${text} (os error ${code})`;

// The resource number of the one store file the page opens.
const STORE_RID = 1;
// The Videos folder's number among the shell's base folders.
const VIDEO_FOLDER = 10;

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
    listeners: new Map(), // subscription number → { event, handler }, while the page holds its handler
    shortcuts: new Map(), // text → the channel that hears it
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
    wireFaults: [], // answers and events of the program that the native side never sends
  });
  installBridge();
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

function checkWire(kind, name, value, matches) {
  if (matches && !matches(value)) shell.wireFaults.push(`${kind} ${name}: ${JSON.stringify(value)}`);
}

export function emitEvent(event, payload) {
  checkWire('event', event, payload, eventPayloads[event]);
  for (const [id, listener] of shell.listeners) {
    if (listener.event === event) page.runCallback(listener.handler, { event, id, payload: clone(payload) });
  }
}

// A channel numbers its messages from 0.
const channelMessages = new Map();
function sendOnChannel(channel, message) {
  const index = channelMessages.get(channel) ?? 0;
  channelMessages.set(channel, index + 1);
  page.runCallback(channel, { index, message });
}

export function pressHotkey(text, state = 'Pressed') {
  const channel = shell.shortcuts.get(text);
  if (channel === undefined) throw new Error(`${text} is not registered`);
  sendOnChannel(channel, { shortcut: text, id: 7, state });
}

function storeOf(rid) {
  if (rid !== STORE_RID) throw `store ${rid} is not open`;
}

function secretStore() {
  if (shell.secretRefusal) throw shell.secretRefusal;
}

function existingFile(path) {
  if (!shell.files.has(path)) throw osError('No such file or directory', 2);
  return shell.files.get(path);
}

// The plugin commands the page calls, by wire name: the arguments as sent, the answer as the
// native side gives it.
let nextSubscription = 1;
const pluginCommands = {
  'plugin:path|resolve_directory': ({ directory }) => {
    if (directory !== VIDEO_FOLDER) throw `unknown directory ${directory}`;
    return shell.videoDir;
  },

  'plugin:store|load': async ({ path }) => {
    await shell.storeOpening;
    shell.storePath = path;
    shell.storeMemory = clone(shell.storeFile ?? {});
    return STORE_RID;
  },
  'plugin:store|kept_aside': ({ rid }) => {
    storeOf(rid);
    return shell.storeKeptAside ?? null;
  },
  'plugin:store|get': ({ rid, key }) => {
    storeOf(rid);
    return key in shell.storeMemory ? [shell.storeMemory[key], true] : [null, false];
  },
  'plugin:store|set': ({ rid, key, value }) => {
    storeOf(rid);
    shell.storeMemory[key] = clone(value);
    if (key === 'settings') shell.storeWrites.push(clone(value));
    return null;
  },
  'plugin:store|save': ({ rid }) => {
    storeOf(rid);
    shell.storeFile = clone(shell.storeMemory);
    return null;
  },
  'plugin:resources|close': () => null,

  'plugin:fs|read_dir': ({ path }) => {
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
  'plugin:fs|rename': ({ oldPath, newPath }) => {
    const bytes = existingFile(oldPath);
    shell.files.delete(oldPath);
    shell.files.set(newPath, bytes);
    return null;
  },
  'plugin:fs|remove': ({ path }) => {
    existingFile(path);
    shell.files.delete(path);
    return null;
  },
  'plugin:fs|exists': ({ path }) => shell.files.has(path) || shell.folders.has(path),
  'plugin:fs|read_file': ({ path }) => {
    const bytes = existingFile(path);
    shell.filesRead = (shell.filesRead ?? 0) + 1;
    return new RawBytes(new Uint8Array(bytes).buffer);
  },

  'plugin:dialog|open': ({ options }) => {
    shell.dialogCalls.push(options);
    return shell.dialogAnswer;
  },

  'plugin:credentials|get': ({ key }) => {
    secretStore();
    return shell.secrets.get(key) ?? null;
  },
  'plugin:credentials|set': async ({ key, value }) => {
    await later(shell.secretDelay(value));
    secretStore();
    shell.secrets.set(key, value);
    return null;
  },
  'plugin:credentials|delete': ({ key }) => {
    secretStore();
    shell.secrets.delete(key);
    return null;
  },

  'plugin:global-shortcut|register': async ({ shortcuts, handler }) => {
    for (const text of shortcuts) {
      await later(shell.shortcutDelay(text));
      if (shell.refusedShortcut(text)) throw `Couldn't parse shortcut ${text}`;
      if (shell.shortcuts.has(text)) throw `Shortcut ${text} is already registered`;
      shell.shortcuts.set(text, handler);
    }
    return null;
  },
  'plugin:global-shortcut|unregister_all': () => {
    shell.shortcuts.clear();
    return null;
  },

  'plugin:autostart|is_enabled': () => {
    shell.autostartQueries += 1;
    return shell.autostart;
  },
  'plugin:autostart|enable': () => {
    if (shell.autostartRefusal) throw shell.autostartRefusal;
    shell.autostartCalls.push('enable');
    shell.autostart = true;
    return null;
  },
  'plugin:autostart|disable': () => {
    if (shell.autostartRefusal) throw shell.autostartRefusal;
    shell.autostartCalls.push('disable');
    shell.autostart = false;
    return null;
  },

  'plugin:notification|request_permission': () => {
    shell.permissionRequests += 1;
    return 'granted';
  },
  'plugin:notification|notify': ({ options }) => {
    shell.notifications.push(options);
    return null;
  },

  'plugin:event|listen': ({ event, handler }) => {
    const id = nextSubscription++;
    shell.listeners.set(id, { event, handler });
    return id;
  },
  'plugin:event|unlisten': ({ eventId }) => {
    shell.listeners.delete(eventId);
    return null;
  },
};

// An answer that crosses the bridge as raw bytes, not as JSON.
class RawBytes {
  constructor(buffer) {
    this.buffer = buffer;
  }
}

// JSON in both directions, as on the wire: a channel goes as its number, `undefined` drops out.
const overTheWire = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

async function answer(cmd, args) {
  const plugin = pluginCommands[cmd];
  if (plugin) return plugin(args);
  if (cmd.startsWith('plugin:')) throw `Command ${cmd} not found`;
  shell.calls.push([cmd, clone(args)]);
  const command = shell.commands[cmd];
  if (!command) throw `Command ${cmd} not found`;
  const value = await command(args);
  checkWire('answer of', cmd, value, commandAnswers[cmd]);
  return value;
}

// The page's end of the bridge, as the native side installs it before the page runs.
let page;
function installBridge() {
  const callbacks = new Map();
  let nextCallback = 1;
  page = {
    async invoke(cmd, payload = {}) {
      let value;
      try {
        value = await answer(cmd, overTheWire(payload));
      } catch (error) {
        throw typeof error === 'string' ? error : String(error?.message ?? error);
      }
      return value instanceof RawBytes ? value.buffer : overTheWire(value);
    },
    registerCallback(fn, once) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once: Boolean(once) });
      return id;
    },
    // A subscription whose handler the page has let go of reaches nobody, so it no longer counts.
    unregisterCallback(id) {
      callbacks.delete(id);
      for (const [subscription, { handler }] of shell.listeners) if (handler === id) shell.listeners.delete(subscription);
    },
    runCallback(id, data) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(data);
    },
    get pathSeparator() {
      return shell.separator;
    },
    assetBase: 'http://127.0.0.1:9/token/',
  };
  channelMessages.clear();
  window.__REELKEEPER__ = page;
}

// The HTTP plugin's page-side module, answered by `shell.http(url, init)` with the init the page
// passed: its own tests hold its requests and answers against the wire.
export const httpModule = {
  async fetch(url, init) {
    shell.requests.push({ url, init });
    return shell.http(url, init);
  },
};

// The page as the program mounts it, once its settings are shown.
export async function renderApp() {
  const { default: App } = await import('../App.jsx');
  const view = render(createElement(StrictMode, null, createElement(App)));
  await screen.findByRole('heading', { level: 1 });
  return view;
}
