// The desktop's file and folder choosers.
import { invoke } from './core.js';

// The chosen path as text, or null when the user cancelled. `{ directory: true, defaultPath }`
// picks a folder, which the file functions may then use until the program ends.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}
