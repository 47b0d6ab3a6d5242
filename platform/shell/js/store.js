// Key-value stores kept by the native side in JSON files of the app data folder.
import { invoke } from './core.js';

export class Store {
  // `rid`: the number under which the native side holds the open store.
  constructor(rid) {
    this.rid = rid;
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
// an empty store.
export async function openStore(path) {
  return new Store(await invoke('plugin:store|load', { path }));
}
