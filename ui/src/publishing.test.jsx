import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { serviceUrl, tokenHint } from './service.js';
import { addFolder, renderApp, shell } from './testing/fakeShell.js';

const DIR = '/home/ana/Videos/MarrowFin Clips';
const BASE = 'http://127.0.0.1:47800';
const status = () => document.querySelector('.controls .status')?.textContent;
const publishButton = (name) => [...document.querySelectorAll('.clip-card')]
  .find((card) => card.querySelector('.clip-name').textContent === name)
  .querySelector('button.accent');

// A service that answers the upload with `upload` and the publish with `publish`.
function service({ upload = () => Response.json({ clip_id: 42 }), publish = () => new Response(null, { status: 204 }) } = {}) {
  shell.http = (url, init) => (url.endsWith('/upload') ? upload(init) : publish(init));
}

async function showClip(name, settings = { apiToken: 'tok-1', apiBaseUrl: BASE }) {
  shell.storeFile = { settings };
  addFolder(DIR, [name]);
  await renderApp();
  await screen.findByText(name);
}

async function publish(name, promptAnswer = 'Mein Tor') {
  const prompt = vi.spyOn(window, 'prompt').mockReturnValue(promptAnswer);
  fireEvent.click(publishButton(name));
  await waitFor(() => expect(status()).toBeDefined());
  expect(publishButton(name).textContent).toBe('Veröffentlichen');
  return prompt;
}

describe('publishing', () => {
  test('a successful run: upload with file and title, publish by id, the public address', async () => {
    service();
    await showClip('MarrowFin-Replay_1.mp4');
    const prompt = await publish('MarrowFin-Replay_1.mp4', 'Mein Tor');
    expect(status()).toBe(`Veröffentlicht: ${BASE}/c/42`);
    expect(prompt).toHaveBeenCalledWith('Titel für den Clip:', 'MarrowFin-Replay_1');
    const [upload, published] = shell.requests;
    expect(upload.url).toBe(`${BASE}/api/clips/upload`);
    expect(upload.init.method).toBe('POST');
    expect(upload.init.headers).toEqual({ Authorization: 'Bearer tok-1' });
    expect([...upload.init.body.keys()]).toEqual(['video', 'title']);
    const video = upload.init.body.get('video');
    expect([video.name, video.type]).toEqual(['MarrowFin-Replay_1.mp4', 'video/mp4']);
    expect(new TextDecoder().decode(await video.arrayBuffer())).toBe('video MarrowFin-Replay_1.mp4');
    expect(upload.init.body.get('title')).toBe('Mein Tor');
    expect(published.url).toBe(`${BASE}/api/clips/42/publish`);
    expect(published.init).toEqual({ method: 'POST', headers: { Authorization: 'Bearer tok-1' } });
  });

  test('without a token: the hint, the settings view, no file read and no request', async () => {
    await showClip('a.mp4', {});
    fireEvent.click(publishButton('a.mp4'));
    expect(status()).toBe(tokenHint);
    expect(tokenHint).toBe(
      `Bitte zuerst den App-Token in den Einstellungen eintragen (${new URL(serviceUrl).host} -> Profil -> App-Token).`);
    expect(document.querySelector('.settings')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Einstellungen' }).className).toBe('active');
    expect(shell.filesRead ?? 0).toBe(0);
    expect(shell.requests).toEqual([]);
  });

  test.each([
    ['a cancelled prompt titles the clip with its file name', 'X.MP4', null, 'X.MP4'],
    ['an empty answer is an empty title', 'clip.mp4', '', ''],
  ])('%s', async (_, name, answer, title) => {
    service();
    await showClip(name);
    const prompt = await publish(name, answer);
    expect(prompt).toHaveBeenCalledWith('Titel für den Clip:', name === 'X.MP4' ? 'X.MP4' : 'clip');
    expect(shell.requests[0].init.body.get('title')).toBe(title);
    expect(status()).toBe(`Veröffentlicht: ${BASE}/c/42`);
  });

  test.each([
    ['an upload refused with 401', { upload: () => new Response('Unauthorized', { status: 401 }) },
      'Fehler beim Veröffentlichen: Error: Upload fehlgeschlagen (401): Unauthorized', 1],
    ['a publish answered with 500', { publish: () => new Response('boom', { status: 500 }) },
      'Fehler beim Veröffentlichen: Error: Veröffentlichen fehlgeschlagen (500)', 2],
    ['an upload answer without an id', { upload: () => Response.json({ ok: true }) },
      'Fehler beim Veröffentlichen: Error: Upload-Antwort ohne clip_id', 1],
    ['an address outside the scope', { upload: () => { throw `url not allowed on the configured scope: ${BASE}/api/clips/upload`; } },
      `Fehler beim Veröffentlichen: url not allowed on the configured scope: ${BASE}/api/clips/upload`, 1],
  ])('%s', async (_, answers, text, requests) => {
    service(answers);
    await showClip('a.mp4');
    await publish('a.mp4');
    expect(status()).toBe(text);
    expect(shell.requests).toHaveLength(requests);
    expect(publishButton('a.mp4').disabled).toBe(false);
  });

  test('an upload answer that is no JSON shows the parse error', async () => {
    service({ upload: () => new Response('<html>', { status: 200 }) });
    await showClip('a.mp4');
    await publish('a.mp4');
    expect(status()).toMatch(/^Fehler beim Veröffentlichen: SyntaxError: /);
  });

  test('a file that cannot be read shows the file-system error and sends nothing', async () => {
    service();
    await showClip('a.mp4');
    shell.files.clear();
    await publish('a.mp4');
    expect(status()).toBe('Fehler beim Veröffentlichen: No such file or directory (os error 2)');
    expect(shell.requests).toEqual([]);
  });

  test('the busy mark: "..." and disabled while the requests run, the list unchanged afterwards', async () => {
    let answerUpload;
    service({ upload: () => new Promise((done) => { answerUpload = () => done(Response.json({ clip_id: 'abc' })); }) });
    await showClip('a.mp4', { apiToken: '   ', apiBaseUrl: `${BASE}/` });
    vi.spyOn(window, 'prompt').mockReturnValue('t');
    const listings = shell.readDirCalls;
    fireEvent.click(publishButton('a.mp4'));
    await waitFor(() => expect(answerUpload).toBeDefined());
    expect([publishButton('a.mp4').textContent, publishButton('a.mp4').disabled]).toEqual(['...', true]);
    answerUpload();
    await waitFor(() => expect(status()).toBe(`Veröffentlicht: ${BASE}//c/abc`));
    expect(shell.requests.map((r) => r.url)).toEqual([`${BASE}//api/clips/upload`, `${BASE}//api/clips/abc/publish`]);
    expect(shell.requests[0].init.headers).toEqual({ Authorization: 'Bearer    ' });
    expect([publishButton('a.mp4').textContent, publishButton('a.mp4').disabled]).toEqual(['Veröffentlichen', false]);
    expect(shell.readDirCalls).toBe(listings);
  });
});
