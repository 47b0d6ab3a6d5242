import { deleteSecret, getSecret, isNoSecretService, setSecret } from '@shell/credentials.js';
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
// Undefined stands for a store whose content is not known.
async function readSavedToken() {
  try {
    return (await getSecret(TOKEN_KEY)) ?? '';
  } catch (error) {
    console.error('Token-Speicher nicht lesbar:', error);
    return undefined;
  }
}

function tokenText(token) {
  return token === undefined || token === null ? '' : String(token);
}

// The status line's words for a token the token store did not take.
export function tokenFailureText(error) {
  return isNoSecretService(error)
    ? 'Fehler: Kein Schlüsselbund (Secret Service) in dieser Sitzung, das App-Token wurde nicht gespeichert.'
    : `Fehler: App-Token nicht im Schlüsselbund gespeichert: ${String(error)}`;
}

// Writes the settings file and the token store. A token is taken as stored only once the token
// store has answered; until then a clear-text token of an older file stays in the file, so no
// failure loses it. Token writes run one after another, and so do file writes, so both end with
// the last change.
function settingsWriter(store, { savedToken, loadedToken, clearToken }, reportFailure) {
  let inTokenStore = savedToken;
  let clearInFile = clearToken;
  let tokenWrites = Promise.resolve();
  let fileWrites = Promise.resolve();

  // True once the token store holds the token.
  async function keepToken(token) {
    if (token === inTokenStore) return true;
    // A token store that could not be read is left alone while the token is the one of the start.
    if (inTokenStore === undefined && token === loadedToken && clearInFile === undefined) return true;
    try {
      await (token ? setSecret(TOKEN_KEY, token) : deleteSecret(TOKEN_KEY));
      inTokenStore = token;
      return true;
    } catch (error) {
      reportFailure(tokenFailureText(error));
      return false;
    }
  }

  // `movingOnly`: the file is written only when it loses its clear-text token.
  function write(withoutToken, token, movingOnly = false) {
    const kept = (tokenWrites = tokenWrites.then(() => keepToken(token)));
    const written = fileWrites.then(async () => {
      if (clearInFile !== undefined && (await kept)) clearInFile = undefined;
      else if (movingOnly) return;
      await store.set(SETTINGS_KEY, clearInFile === undefined ? withoutToken : { ...withoutToken, apiToken: clearInFile });
      await store.save();
    });
    fileWrites = written.catch(() => {});
    return written;
  }

  return {
    write(settings) {
      const { apiToken, ...withoutToken } = settings;
      return write(withoutToken, tokenText(apiToken));
    },
    // A clear-text token of an older file moves into the token store at start; the stored object
    // is written back without it only once the store holds it.
    moveClearToken(stored) {
      if (clearInFile === undefined) return Promise.resolve();
      const { apiToken, ...withoutToken } = stored;
      return write(withoutToken, loadedToken, true);
    },
  };
}

// The start-up's first steps: open the file, read it, fix the output folder, merge. Each step
// waits for the one before it; a failure of the store or of the Videos folder ends it. Failures of
// the token store go to `reportFailure` as the status line's text.
export async function loadSettings(reportFailure = () => {}) {
  const store = await openStore(SETTINGS_FILE);
  const stored = storedObject(await store.get(SETTINGS_KEY));
  const outputDir =
    stored.outputDir !== undefined && stored.outputDir !== null
      ? stored.outputDir
      : joinPath(await videoDir(), 'MarrowFin Clips');
  const savedToken = await readSavedToken();
  const clearToken = tokenText(stored.apiToken) || undefined;
  // The token store wins; a clear-text token of an older file still counts until it is moved.
  const apiToken = savedToken || clearToken || defaultSettings.apiToken;
  const writer = settingsWriter(store, { savedToken, loadedToken: apiToken, clearToken }, reportFailure);
  writer.moveClearToken(stored).catch((error) => console.error(error));
  let current = { ...defaultSettings, ...stored, outputDir, apiToken };
  return {
    settings: current,
    // Each change builds on the one before it, also for a handler that began before it (the
    // folder dialog): `written` settles once the file and the token store have the change.
    change(key, value) {
      current = { ...current, [key]: value };
      return { settings: current, written: writer.write(current) };
    },
    keptAside: store.keptAside ?? null,
  };
}

// A number field's value; an empty or invalid field counts as 0.
export function numberFromField(value) {
  const number = Number(value);
  return Number.isNaN(number) ? 0 : number;
}
