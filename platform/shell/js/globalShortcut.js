// System-wide shortcuts. The handler receives { shortcut, id, state } for every press ("Pressed")
// and release ("Released") of a registered shortcut, also while the window is hidden.
import { Channel, invoke } from './core.js';

export function register(shortcuts, handler) {
  const channel = new Channel(handler);
  return invoke('plugin:global-shortcut|register', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
    handler: channel,
  });
}

export function unregister(shortcuts) {
  return invoke('plugin:global-shortcut|unregister', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
  });
}

export function unregisterAll() {
  return invoke('plugin:global-shortcut|unregister_all', {});
}

export function isRegistered(shortcut) {
  return invoke('plugin:global-shortcut|is_registered', { shortcut });
}
