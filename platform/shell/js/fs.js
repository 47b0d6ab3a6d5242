// Files and folders inside the granted scope. Every function rejects with the plain error text
// ("forbidden path: …" outside the scope, the system's message with " (os error N)" otherwise).
import { invoke } from './core.js';

// The folder's own entries: [{ name, isFile, isDirectory, isSymlink }], in no particular order.
export function readDir(path) {
  return invoke('plugin:fs|read_dir', { path });
}

// Renames without replacing: a file already at `newPath` makes the call fail.
export async function rename(oldPath, newPath) {
  await invoke('plugin:fs|rename', { oldPath, newPath });
}

export async function remove(path) {
  await invoke('plugin:fs|remove', { path });
}

export function exists(path) {
  return invoke('plugin:fs|exists', { path });
}

// The whole file as bytes. They cross the bridge as one ArrayBuffer, never as a list of numbers.
export async function readFile(path) {
  const bytes = await invoke('plugin:fs|read_file', { path });
  return new Uint8Array(bytes);
}
