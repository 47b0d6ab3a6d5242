import { getSecret, setSecret, deleteSecret } from '@shell/credentials.js';
import { videoDir } from '@shell/path.js';
import { openStore } from '@shell/store.js';
import { joinPath } from './paths.js';
import { serviceUrl } from './service.js';

/**
 * The page's settings object. Keys of a stored object that the page does not know travel along.
 * @typedef {object} AppSettings
 * @property {number} bitrateKbps
 * @property {number} bufferSeconds
 * @property {string} hotkey
 * @property {number | null} monitorIndex  null stands for the primary monitor
 * @property {string} apiBaseUrl
 * @property {string} apiToken  kept in the token store, never in the settings file
 * @property {boolean} autostart
 * @property {string} outputDir  computed at start-up when the file has none
 */

export const defaultSettings = Object.freeze({
  bitrateKbps: 8000,
  bufferSeconds: 60,
  hotkey: 'Alt+C',
  monitorIndex: null,
  apiBaseUrl: serviceUrl,
  apiToken: '',
  autostart: false,
});

export const SETTINGS_FILE = 'settings.json';
export const SETTINGS_KEY = 'settings';
export const TOKEN_KEY = 'apiToken';

// Only an object contributes keys; null, numbers, booleans, texts and lists count as nothing stored.
function storedObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// A token store that cannot be read leaves the page usable; publishing then asks for a token.
async function readSavedToken() {
  try {
    return (await getSecret(TOKEN_KEY)) ?? '';
  } catch (error) {
    console.error('Token-Speicher nicht lesbar:', error);
    return '';
  }
}

function tokenText(token) {
  return token === undefined || token === null ? '' : String(token);
}

// Writes the settings file and the token store. Sets go out in the order of the changes, so the
// file ends with the last change's object; token writes run one after another for the same reason.
function settingsWriter(store, savedToken) {
  let tokenInStore = savedToken;
  let tokenWrites = Promise.resolve();
  return async function write(settings) {
    const { apiToken, ...withoutToken } = settings;
    const token = tokenText(apiToken);
    if (token !== tokenInStore) {
      tokenInStore = token;
      tokenWrites = tokenWrites
        .then(() => (token ? setSecret(TOKEN_KEY, token) : deleteSecret(TOKEN_KEY)))
        .catch((error) => console.error('Token konnte nicht gespeichert werden:', error));
    }
    await store.set(SETTINGS_KEY, withoutToken);
    await store.save();
  };
}

// The start-up's first steps: open the file, read it, fix the output folder, merge. Each step
// waits for the one before it; a failure of the store or of the Videos folder ends it.
export async function loadSettings() {
  const store = await openStore(SETTINGS_FILE);
  const stored = storedObject(await store.get(SETTINGS_KEY));
  const outputDir =
    stored.outputDir !== undefined && stored.outputDir !== null
      ? stored.outputDir
      : joinPath(await videoDir(), 'MarrowFin Clips');
  const savedToken = await readSavedToken();
  // The token store wins; a clear-text token of an older file still counts until it is moved.
  const apiToken = savedToken || (stored.apiToken ?? defaultSettings.apiToken);
  return {
    settings: { ...defaultSettings, ...stored, outputDir, apiToken },
    write: settingsWriter(store, savedToken),
    keptAside: store.keptAside ?? null,
  };
}

// A number field's value; an empty or invalid field counts as 0.
export function numberFromField(value) {
  const number = Number(value);
  return Number.isNaN(number) ? 0 : number;
}
