import { pathSeparator } from '@shell/core.js';

// Folder and name joined as text, with no normalisation: a folder that already ends with the
// separator gives a doubled one.
export function joinPath(folder, name) {
  return folder + pathSeparator() + name;
}

// The part after the last separator; the whole text when it holds none.
export function fileNameOf(path) {
  return path.slice(path.lastIndexOf(pathSeparator()) + 1);
}

// Only the exact lower-case ending counts: "X.MP4" stays as it is.
export function withoutMp4(name) {
  return name.endsWith('.mp4') ? name.slice(0, -'.mp4'.length) : name;
}
