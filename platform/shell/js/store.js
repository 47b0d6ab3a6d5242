// Key-value stores kept by the native side in JSON files of the app data folder.
import { invoke } from './core.js';

export class Store {
  // `rid`: the number under which the native side holds the open store. `keptAside`: where a
  // damaged file was moved when the store opened, or null.
  constructor(rid, keptAside = null) {
    this.rid = rid;
    this.keptAside = keptAside;
  }

  // The stored value, or undefined when the key is absent (a stored null stays null).
  async get(key) {
    const [value, exists] = await invoke('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }

  async set(key, value) {
    await invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  // Writes the file (and its folder) now.
  async save() {
    await invoke('plugin:store|save', { rid: this.rid });
  }

  async close() {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

// Opens the store file named relative to the app data folder; a file that does not exist yet is
// an empty store, and so is a damaged one, which the native side keeps aside.
export async function openStore(path) {
  const rid = await invoke('plugin:store|load', { path });
  return new Store(rid, await invoke('plugin:store|kept_aside', { rid }));
}
