// The desktop's folders, as the native side knows them.
import { invoke } from './core.js';

// The number of the user's Videos folder among the shell's base folders.
const VIDEO_FOLDER = 10;

// The user's Videos folder as a path text.
export function videoDir() {
  return invoke('plugin:path|resolve_directory', { directory: VIDEO_FOLDER });
}
