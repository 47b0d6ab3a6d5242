// The video elements that play previews, shared by every card of the grid. The web view's playback
// controls cost megabytes per element and stay with it for its whole life, and the web view is
// slow to collect elements that are gone, so a card near view borrows an element from this pool
// and gives it back when it leaves: the grid makes no more elements than were ever near view at once.
const idle = [];

// An element with the web view's controls that asks only for the file's metadata until played.
function newPlayer() {
  const video = document.createElement('video');
  video.controls = true;
  video.preload = 'metadata';
  return video;
}

export function borrowPlayer(source) {
  const video = idle.pop() ?? newPlayer();
  video.src = source;
  return video;
}

// Dropping the attribute alone keeps the decoder; the reload with no source frees it. A reload
// resets the playback rate but not the sound, which the user may have changed on the controls.
export function returnPlayer(video) {
  video.removeAttribute('src');
  video.load();
  video.muted = false;
  video.volume = 1;
  idle.push(video);
}
