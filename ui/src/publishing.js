import { readFile } from '@shell/fs.js';
import { fetch } from '@shell/http.js';
import { withoutMp4 } from './paths.js';

const isSuccess = (response) => response.status >= 200 && response.status <= 299;

// Asks for the title once the file has been read; a cancelled prompt keeps the full file name.
function askTitle(entry) {
  const answer = window.prompt('Titel für den Clip:', withoutMp4(entry.name));
  return answer === null ? entry.name : answer;
}

/**
 * Uploads one clip with its title, publishes it and answers its public address. Rejects with an
 * Error for a refused upload or publish, and with the platform's own text for a failed command.
 */
export async function uploadAndPublish(entry, { apiBaseUrl, apiToken }) {
  // Only the Blob is kept, so the bytes read can go before the upload runs.
  const video = new Blob([await readFile(entry.path)], { type: 'video/mp4' });
  const title = askTitle(entry);
  const authorization = { Authorization: `Bearer ${apiToken}` };

  const form = new FormData();
  form.append('video', video, entry.name);
  form.append('title', title);
  const upload = await fetch(`${apiBaseUrl}/api/clips/upload`, { method: 'POST', headers: authorization, body: form });
  if (!isSuccess(upload)) {
    throw new Error(`Upload fehlgeschlagen (${upload.status}): ${await upload.text()}`);
  }
  const { clip_id: clipId } = await upload.json();
  // Without an id there is nothing to publish; the address would name no clip.
  if (clipId === undefined || clipId === null) throw new Error('Upload-Antwort ohne clip_id');

  const publish = await fetch(`${apiBaseUrl}/api/clips/${clipId}/publish`, { method: 'POST', headers: authorization });
  if (!isSuccess(publish)) throw new Error(`Veröffentlichen fehlgeschlagen (${publish.status})`);
  return `${apiBaseUrl}/c/${clipId}`;
}
