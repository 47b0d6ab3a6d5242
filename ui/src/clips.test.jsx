import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { addFolder, fileNamesIn, renderApp, shell } from './testing/fakeShell.js';
import { setNearView } from './testing/fakeViewport.js';

const DIR = '/home/ana/Videos/MarrowFin Clips';
const cardNames = () => [...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent);
const status = () => document.querySelector('.controls .status')?.textContent;

async function showClips(names) {
  addFolder(DIR, names);
  await renderApp();
  const clips = names.filter((name) => /\.mp4$/i.test(name));
  if (clips.length) await waitFor(() => expect(cardNames()).toHaveLength(clips.length));
  else await screen.findByText(`Noch keine Clips in ${DIR}`);
}

function cardOf(name) {
  return [...document.querySelectorAll('.clip-card')].find((card) => card.querySelector('.clip-name').textContent === name);
}

const clickOn = (name, label) => fireEvent.click([...cardOf(name).querySelectorAll('button')].find((b) => b.textContent === label));

describe('the clip list', () => {
  test('keeps the folder\'s own MP4 files, by name descending in the user\'s locale', async () => {
    await showClips(['A.MP4', 'notes.txt', 'b.mp4', '_buffer/', 'MarrowFin-Clip_1765880000.mp4',
      'MarrowFin-Replay_1765880000.mp4', 'MarrowFin-Replay_1765880100.mp4', 'c.Mp4', 'folder.mp4/']);
    expect(cardNames()).toEqual(['MarrowFin-Replay_1765880100.mp4', 'MarrowFin-Replay_1765880000.mp4',
      'MarrowFin-Clip_1765880000.mp4', 'c.Mp4', 'b.mp4', 'A.MP4']);
  });

  test('b.mp4 comes before A.MP4', async () => {
    await showClips(['A.MP4', 'notes.txt', 'b.mp4', '_buffer/']);
    expect(cardNames()).toEqual(['b.mp4', 'A.MP4']);
  });

  test('an empty folder shows the folder text alone', async () => {
    await showClips([]);
    expect(document.querySelector('.clip-grid').innerHTML).toBe(`<p class="empty">Noch keine Clips in ${DIR}</p>`);
  });

  test('a folder that cannot be listed empties the list', async () => {
    shell.storeFile = { settings: { outputDir: '/gone' } };
    await renderApp();
    expect(await screen.findByText('Noch keine Clips in /gone')).toBeTruthy();
    expect(status()).toBeUndefined();
  });

  test('each card: a preview through the asset address that loads metadata only, the name, three buttons', async () => {
    await showClips(['b.mp4']);
    const card = cardOf('b.mp4');
    const video = card.querySelector('video');
    await waitFor(() => expect(video.getAttribute('src')).toBe(`http://127.0.0.1:9/token/${encodeURIComponent(`${DIR}/b.mp4`)}`));
    expect([video.getAttribute('preload'), video.controls, video.autoplay, video.muted]).toEqual(['metadata', true, false, false]);
    expect([...card.children].map((el) => el.tagName + (el.className ? `.${el.className}` : '')))
      .toEqual(['VIDEO', 'DIV.clip-name', 'DIV.clip-actions']);
    expect([...card.querySelectorAll('.clip-actions button')].map((b) => [b.textContent, b.className]))
      .toEqual([['✏️', ''], ['🗑️', ''], ['Veröffentlichen', 'accent']]);
  });

  test('200 clips at start-up: 200 previews, no file read', async () => {
    await showClips(Array.from({ length: 200 }, (_, i) => `MarrowFin-Clip_${1765880000 + i}.mp4`));
    const videos = document.querySelectorAll('.clip-card video');
    expect(videos).toHaveLength(200);
    expect([...videos].every((v) => v.getAttribute('preload') === 'metadata')).toBe(true);
    expect(shell.filesRead ?? 0).toBe(0);
  });
});

describe('previews hold a source only near view', () => {
  const sources = () => Object.fromEntries([...document.querySelectorAll('.clip-card')]
    .map((card) => [card.querySelector('.clip-name').textContent, card.querySelector('video').hasAttribute('src')]));

  test('a card that leaves gives its decoder back, and gets its source again when it returns', async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    await showClips(['a.mp4', 'b.mp4', 'c.mp4']);
    await waitFor(() => expect(sources()).toEqual({ 'c.mp4': true, 'b.mp4': true, 'a.mp4': true }));
    const farCard = cardOf('a.mp4');
    const far = farCard.querySelector('video');
    act(() => setNearView((card) => card !== farCard));
    expect(sources()).toEqual({ 'c.mp4': true, 'b.mp4': true, 'a.mp4': false });
    expect(load.mock.contexts).toEqual([far]);
    expect(far.isConnected).toBe(false);
    act(() => setNearView(() => true));
    const back = farCard.querySelector('video');
    expect([back.getAttribute('src'), back.controls])
      .toEqual([`http://127.0.0.1:9/token/${encodeURIComponent(`${DIR}/a.mp4`)}`, true]);
    expect([...document.querySelectorAll('.clip-card video')].every((v) => v.getAttribute('preload') === 'metadata')).toBe(true);
  });

  // The web view never gives back the controls of an element, so the grid reuses its players.
  test('a player that leaves serves the next card that comes near, with its sound reset', async () => {
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    setNearView((card) => card.querySelector('.clip-name').textContent === 'b.mp4');
    await showClips(['a.mp4', 'b.mp4']);
    await waitFor(() => expect(sources()).toEqual({ 'b.mp4': true, 'a.mp4': false }));
    const player = cardOf('b.mp4').querySelector('video');
    player.muted = true;
    player.volume = 0.2;
    act(() => setNearView(() => false));
    expect([...document.querySelectorAll('.clip-card video')].map((v) => [v.controls, v.hasAttribute('src')]))
      .toEqual([[false, false], [false, false]]);
    act(() => setNearView((card) => card === cardOf('a.mp4')));
    expect(cardOf('a.mp4').querySelector('video')).toBe(player);
    expect([player.getAttribute('src'), player.muted, player.volume])
      .toEqual([`http://127.0.0.1:9/token/${encodeURIComponent(`${DIR}/a.mp4`)}`, false, 1]);
  });

  test('leaving the clips view frees every preview', async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    await showClips(['a.mp4', 'b.mp4']);
    await waitFor(() => expect(Object.values(sources())).toEqual([true, true]));
    const videos = [...document.querySelectorAll('.clip-card video')];
    fireEvent.click(screen.getByRole('button', { name: 'Einstellungen' }));
    expect(videos.map((v) => v.hasAttribute('src'))).toEqual([false, false]);
    expect(new Set(load.mock.contexts)).toEqual(new Set(videos));
  });
});

describe('renaming', () => {
  test.each([
    ['clip.mp4', 'clip'],
    ['A.MP4', 'A.MP4'],
    ['x.mp4.mp4', 'x.mp4'],
  ])('%s is offered as %j', async (name, offered) => {
    await showClips([name]);
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(null);
    clickOn(name, '✏️');
    expect(prompt).toHaveBeenCalledWith('Neuer Name:', offered);
  });

  test.each([
    ['A.MP4', 'A.MP4', 'A.MP4.mp4'],
    ['clip.mp4', 'clip.mp4', 'clip.mp4.mp4'],
    ['clip.mp4', '   ', '   .mp4'],
    ['clip.mp4', 'Tor!', 'Tor!.mp4'],
  ])('%s answered with %j becomes %s, and the list follows', async (name, answer, renamed) => {
    await showClips([name]);
    vi.spyOn(window, 'prompt').mockReturnValue(answer);
    clickOn(name, '✏️');
    await waitFor(() => expect(cardNames()).toEqual([renamed]));
    expect(fileNamesIn(DIR)).toEqual([renamed]);
  });

  test.each([
    ['a cancel', null],
    ['an empty answer', ''],
    ['the unchanged name', 'clip'],
  ])('%s changes nothing', async (_, answer) => {
    await showClips(['clip.mp4']);
    vi.spyOn(window, 'prompt').mockReturnValue(answer);
    const listings = shell.readDirCalls;
    clickOn('clip.mp4', '✏️');
    await act(async () => {});
    expect(fileNamesIn(DIR)).toEqual(['clip.mp4']);
    expect(shell.readDirCalls).toBe(listings);
    expect(status()).toBeUndefined();
  });

  test('a name that another clip has is refused, and both files stay', async () => {
    await showClips(['clip.mp4', 'goal.mp4']);
    vi.spyOn(window, 'prompt').mockReturnValue('goal');
    clickOn('clip.mp4', '✏️');
    await waitFor(() => expect(status()).toBe('Umbenennen abgelehnt: "goal.mp4" gibt es im Speicherordner schon.'));
    expect(fileNamesIn(DIR)).toEqual(['clip.mp4', 'goal.mp4']);
    expect([...shell.files.get(`${DIR}/goal.mp4`)]).toEqual([...new TextEncoder().encode('video goal.mp4')]);
  });

  test.each(['../x', 'sub/x', '..\\x', '/tmp/x', '.', '..'])('the answer %j is refused and no file moves', async (answer) => {
    await showClips(['clip.mp4']);
    const before = [...shell.files.keys()];
    vi.spyOn(window, 'prompt').mockReturnValue(answer);
    clickOn('clip.mp4', '✏️');
    await waitFor(() => expect(status())
      .toBe('Umbenennen abgelehnt: Der Name darf kein "/" oder "\\" enthalten und nicht "." oder ".." sein.'));
    expect([...shell.files.keys()]).toEqual(before);
  });
});

describe('deleting', () => {
  test('removes the file at once, asking nothing, and the card goes', async () => {
    await showClips(['a.mp4', 'b.mp4']);
    const prompt = vi.spyOn(window, 'prompt');
    const confirm = vi.spyOn(window, 'confirm');
    clickOn('a.mp4', '🗑️');
    await waitFor(() => expect(cardNames()).toEqual(['b.mp4']));
    expect(fileNamesIn(DIR)).toEqual(['b.mp4']);
    expect(prompt).not.toHaveBeenCalled();
    expect(confirm).not.toHaveBeenCalled();
  });
});

describe('views', () => {
  test('the tabs switch between the grid and the settings, and the list lives on meanwhile', async () => {
    await showClips(['a.mp4']);
    const tabs = () => [...document.querySelectorAll('.app-header nav button')].map((b) => [b.textContent, b.className]);
    expect(tabs()).toEqual([['Clips', 'active'], ['Einstellungen', '']]);
    fireEvent.click(screen.getByRole('button', { name: 'Einstellungen' }));
    expect(tabs()).toEqual([['Clips', ''], ['Einstellungen', 'active']]);
    expect(document.querySelector('.clip-grid')).toBeNull();
    expect([...document.querySelector('.app').children].map((el) => el.className))
      .toEqual(['app-header', 'controls', 'settings']);
    fireEvent.click(screen.getByRole('button', { name: 'Clips' }));
    expect(document.querySelector('.settings')).toBeNull();
    expect(cardNames()).toEqual(['a.mp4']);
  });
});
