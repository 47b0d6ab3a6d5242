import { exists, readDir } from '@shell/fs.js';
import { joinPath, withoutMp4 } from './paths.js';

/**
 * One clip file of the output folder.
 * @typedef {object} ClipEntry
 * @property {string} name  as the listing gives it
 * @property {string} path  the folder as given, the separator and the name
 * @property {number} size  always 0
 * @property {number} mtimeMs  always 0
 */

// Descending by the user's locale: case and accents weigh less than the letters.
const byName = new Intl.Collator();

/** @returns {Promise<ClipEntry[]>} the folder's MP4 files, newest name first; sub-folders are not entered. */
export async function listClips(folder) {
  const entries = await readDir(folder);
  return entries
    .filter((entry) => entry.isFile && entry.name.toLowerCase().endsWith('.mp4'))
    .map((entry) => ({ name: entry.name, path: joinPath(folder, entry.name), size: 0, mtimeMs: 0 }))
    .sort((a, b) => byName.compare(b.name, a.name));
}

export function renamePromptDefault(entry) {
  return withoutMp4(entry.name);
}

// A name that would leave the output folder: it holds a separator of either kind, or is one of
// the folder references.
function leavesFolder(answer) {
  return answer.includes('/') || answer.includes('\\') || answer === '.' || answer === '..';
}

/**
 * Where a rename answer leads. The new name always gets ".mp4"; an answer that would move the
 * clip out of the folder or onto another file is refused with the reason for the status line.
 * @returns {Promise<{newPath: string} | {refused: string} | null>} null when nothing is to be done
 */
export async function renameTarget(entry, answer, outputDir) {
  if (answer === null || answer === undefined || answer === '') return null;
  if (leavesFolder(answer)) {
    return { refused: 'Umbenennen abgelehnt: Der Name darf kein "/" oder "\\" enthalten und nicht "." oder ".." sein.' };
  }
  const newName = `${answer}.mp4`;
  const newPath = joinPath(outputDir, newName);
  if (newPath === entry.path) return null;
  if (await exists(newPath)) {
    return { refused: `Umbenennen abgelehnt: "${newName}" gibt es im Speicherordner schon.` };
  }
  return { newPath };
}
