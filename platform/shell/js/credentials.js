// Secrets kept by the native side in the system's protected storage, never in a file of ours.
import { invoke } from './core.js';

// The secret's text, or null when none is stored under the key.
export function getSecret(key) {
  return invoke('plugin:credentials|get', { key });
}

export async function setSecret(key, value) {
  await invoke('plugin:credentials|set', { key, value });
}

export async function deleteSecret(key) {
  await invoke('plugin:credentials|delete', { key });
}

// Whether a call failed because the session has no Secret Service at all.
export function isNoSecretService(error) {
  return String(error).startsWith('credential store: no Secret Service');
}
