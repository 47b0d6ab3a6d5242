import { StrictMode } from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import App from './App.jsx';
import { serviceUrl } from './service.js';
import { addFolder, renderApp, shell } from './testing/fakeShell.js';

const DEFAULT_DIR = '/home/ana/Videos/MarrowFin Clips';
const defaults = {
  bitrateKbps: 8000,
  bufferSeconds: 60,
  hotkey: 'Alt+C',
  monitorIndex: null,
  apiBaseUrl: serviceUrl,
  apiToken: '',
  autostart: false,
};
const monitors = [
  { index: 0, name: 'DP-1', width: 2560, height: 1440, is_primary: false },
  { index: 1, name: 'HDMI-1', width: 1920, height: 1080, is_primary: true },
];

const field = (label) => screen.getByLabelText(label, { exact: false });
const lastWrite = () => shell.storeWrites.at(-1);
const status = () => document.querySelector('.controls .status')?.textContent;

async function openSettings() {
  await renderApp();
  fireEvent.click(screen.getByRole('button', { name: 'Einstellungen' }));
}

// The settings the page works with, seen through what it writes on the next change.
async function settingsInUse() {
  await openSettings();
  fireEvent.change(field('Hotkey zum Clip-Speichern'), { target: { value: 'Alt+V' } });
  await waitFor(() => expect(shell.storeFile).not.toBeNull());
  return { ...lastWrite(), hotkey: undefined };
}

describe('start-up', () => {
  test('shows only the loading text until the settings are in place, then the full view', async () => {
    let releaseStore;
    shell.storeOpening = new Promise((done) => { releaseStore = done; });
    const { container } = render(<StrictMode><App /></StrictMode>);
    expect(container.innerHTML).toBe('<div class="app-loading">Lade...</div>');
    releaseStore();
    expect(await screen.findByRole('heading', { level: 1, name: '🎬 MarrowFin Reelkeeper' })).toBeTruthy();
  });

  test('without a store file: the defaults, the Videos folder, no file written, one of each start-up call', async () => {
    shell.commands.list_monitors = () => monitors;
    addFolder(DEFAULT_DIR, ['MarrowFin-Clip_1.mp4']);
    await renderApp();
    expect(shell.storePath).toBe('settings.json');
    await screen.findByText('MarrowFin-Clip_1.mp4');
    expect(screen.getByRole('button', { name: '💾 Letzte 60s speichern (Alt+C)' })).toBeTruthy();
    expect(shell.calls.filter(([cmd]) => cmd === 'list_monitors')).toEqual([['list_monitors', {}]]);
    expect(shell.permissionRequests).toBe(1);
    expect(shell.storeFile).toBeNull();
    expect(shell.storeWrites).toEqual([]);
  });

  test.each([
    ['missing keys are filled by the defaults', { bufferSeconds: 30 }, { ...defaults, bufferSeconds: 30, outputDir: DEFAULT_DIR }],
    ['unknown keys travel along', { theme: 'dark', nested: { a: 1 } }, { ...defaults, theme: 'dark', nested: { a: 1 }, outputDir: DEFAULT_DIR }],
    ['a null key stays null, a null folder is the default folder', { bitrateKbps: null, outputDir: null }, { ...defaults, bitrateKbps: null, outputDir: DEFAULT_DIR }],
    ['an empty folder text stays', { outputDir: '' }, { ...defaults, outputDir: '' }],
    ['a chosen folder stays', { outputDir: '/data/clips' }, { ...defaults, outputDir: '/data/clips' }],
    ['a null value contributes nothing', null, { ...defaults, outputDir: DEFAULT_DIR }],
    ['a number contributes nothing', 42, { ...defaults, outputDir: DEFAULT_DIR }],
    ['a boolean contributes nothing', true, { ...defaults, outputDir: DEFAULT_DIR }],
  ])('stored settings: %s', async (_, stored, expected) => {
    shell.storeFile = { settings: stored };
    const { apiToken, ...withoutToken } = expected;
    expect(apiToken).toBe('');
    expect(await settingsInUse()).toEqual({ ...withoutToken, hotkey: undefined });
  });

  test('a damaged settings file kept aside: the defaults and one line that tells where it went', async () => {
    shell.storeKeptAside = '/data/settings.json.defekt-20261216-231500';
    await openSettings();
    expect(screen.getByText(
      'Einstellungen waren beschädigt und wurden zurückgesetzt; die alte Datei liegt unter /data/settings.json.defekt-20261216-231500.',
    )).toBeTruthy();
    expect(field('Hotkey zum Clip-Speichern').value).toBe('Alt+C');
  });

  test('a failed monitor listing goes to the console and the start-up goes on', async () => {
    shell.commands.list_monitors = () => { throw 'Monitorliste nicht verfügbar'; };
    addFolder(DEFAULT_DIR, ['a.mp4']);
    await openSettings();
    expect(console.error).toHaveBeenCalledWith('Monitorliste nicht verfügbar');
    expect([...field('Monitor').options].map((o) => o.text)).toEqual(['Primärer Monitor']);
    fireEvent.click(screen.getByRole('button', { name: 'Clips' }));
    expect(await screen.findByText('a.mp4')).toBeTruthy();
  });
});

describe('the settings view', () => {
  test('every control with its text, in order', async () => {
    shell.commands.list_monitors = () => monitors;
    await openSettings();
    const section = document.querySelector('section.settings');
    expect([...section.children].map((el) => el.tagName + (el.className ? `.${el.className}` : ''))).toEqual(
      ['LABEL', 'LABEL', 'LABEL', 'LABEL', 'LABEL', 'LABEL.checkbox-row', 'HR', 'H2', 'P.hint', 'LABEL']);
    expect([...section.querySelectorAll(':scope > label')].map((label) => label.textContent)).toEqual([
      'MonitorPrimärer MonitorDP-1 (2560x1440)HDMI-1 (1920x1080) - primär',
      'Bitrate (kbps) - niedriger = weniger Leistung/Dateigröße',
      'Replay-Buffer Länge (Sekunden)',
      'Hotkey zum Clip-Speichern',
      'SpeicherordnerÄndern',
      'Im Autostart starten (läuft dann im Hintergrund als Tray-Icon)',
      'App-Token',
    ]);
    expect(section.querySelector('h2').textContent).toBe('MarrowFin-Konto verbinden');
    const domain = new URL(serviceUrl).host;
    const link = section.querySelector('.hint a');
    expect(section.querySelector('.hint').textContent).toBe(`App-Token auf ${domain}/account/clip-token erzeugen und hier einfügen.`);
    expect([link.href, link.target, link.rel]).toEqual([`${serviceUrl}/account/clip-token`, '_blank', 'noreferrer']);
    expect(field('App-Token').type).toBe('password');
    expect(field('App-Token').placeholder).toBe(`Token von ${domain}`);
    expect(field('Hotkey zum Clip-Speichern').placeholder).toBe('z.B. Alt+C');
    const bitrate = field('Bitrate (kbps)');
    expect([bitrate.min, bitrate.max, bitrate.step]).toEqual(['1000', '50000', '500']);
    const buffer = field('Replay-Buffer Länge');
    expect([buffer.min, buffer.max, buffer.step]).toEqual(['10', '300', '5']);
    const folder = section.querySelector('.dir-row input');
    expect([folder.value, folder.readOnly]).toEqual([DEFAULT_DIR, true]);
  });

  test.each([
    ['Bitrate (kbps)', 'bitrateKbps', '', 0, '0'],
    ['Bitrate (kbps)', 'bitrateKbps', '99999', 99999, '99999'],
    ['Bitrate (kbps)', 'bitrateKbps', '1500.5', 1500.5, '1500.5'],
    ['Bitrate (kbps)', 'bitrateKbps', '-20', -20, '-20'],
    ['Replay-Buffer Länge', 'bufferSeconds', '', 0, '0'],
    ['Replay-Buffer Länge', 'bufferSeconds', '7', 7, '7'],
    ['Hotkey zum Clip-Speichern', 'hotkey', ' Ctrl+X ', ' Ctrl+X ', ' Ctrl+X '],
    ['App-Token', 'apiToken', 'secret', undefined, 'secret'],
  ])('%s (%s): typing %j stores %j and shows %j', async (label, key, typed, stored, shown) => {
    await openSettings();
    fireEvent.change(field(label), { target: { value: typed } });
    await waitFor(() => expect(shell.storeFile?.settings).toEqual(lastWrite()));
    expect(lastWrite()[key]).toBe(stored);
    expect(field(label).value).toBe(shown);
  });

  test('the monitor select stores the index as a number and null for the primary monitor', async () => {
    shell.commands.list_monitors = () => monitors;
    shell.storeFile = { settings: { monitorIndex: 9 } };
    await openSettings();
    const select = field('Monitor');
    expect(select.value).toBe('');
    fireEvent.change(select, { target: { value: '1' } });
    await waitFor(() => expect(lastWrite().monitorIndex).toBe(1));
    expect(select.selectedOptions[0].text).toBe('HDMI-1 (1920x1080) - primär');
    fireEvent.change(select, { target: { value: '' } });
    await waitFor(() => expect(lastWrite().monitorIndex).toBeNull());
  });

  test('the autostart box stores whether it is ticked', async () => {
    await openSettings();
    const box = field('Im Autostart starten');
    fireEvent.click(box);
    await waitFor(() => expect(lastWrite().autostart).toBe(true));
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(() => expect(lastWrite().autostart).toBe(false));
  });

  test('the folder button: a cancel changes nothing; a chosen folder is stored, then listed', async () => {
    addFolder('/data/new', ['x.mp4']);
    await openSettings();
    fireEvent.click(screen.getByRole('button', { name: 'Ändern' }));
    await waitFor(() => expect(shell.dialogCalls).toEqual([{ directory: true, defaultPath: DEFAULT_DIR }]));
    expect(shell.storeWrites).toEqual([]);

    shell.dialogAnswer = '/data/new';
    fireEvent.click(screen.getByRole('button', { name: 'Ändern' }));
    await waitFor(() => expect(shell.storeFile?.settings.outputDir).toBe('/data/new'));
    expect(document.querySelector('.dir-row input').value).toBe('/data/new');
    fireEvent.click(screen.getByRole('button', { name: 'Clips' }));
    expect(await screen.findByText('x.mp4')).toBeTruthy();
  });

  test('quick changes: one set and save each, and the file ends with the last change', async () => {
    await openSettings();
    const hotkey = field('Hotkey zum Clip-Speichern');
    for (const text of ['C', 'Ct', 'Ctr', 'Ctrl', 'Ctrl+', 'Ctrl+R']) fireEvent.change(hotkey, { target: { value: text } });
    await waitFor(() => expect(shell.storeFile?.settings.hotkey).toBe('Ctrl+R'));
    expect(shell.storeWrites.map((written) => written.hotkey)).toEqual(['C', 'Ct', 'Ctr', 'Ctrl', 'Ctrl+', 'Ctrl+R']);
  });
});

describe('the token at rest', () => {
  test('a typed token goes to the token store, never into the settings file', async () => {
    shell.secretDelay = (token) => 20 - token.length * 3; // later tokens are written faster
    await openSettings();
    for (const text of ['a', 'ab', 'abc', 'abcd']) fireEvent.change(field('App-Token'), { target: { value: text } });
    fireEvent.change(field('Bitrate (kbps)'), { target: { value: '6000' } });
    await waitFor(() => expect(shell.secrets.get('apiToken')).toBe('abcd'));
    await waitFor(() => expect(shell.storeFile.settings.bitrateKbps).toBe(6000));
    expect(shell.storeWrites.every((written) => !('apiToken' in written))).toBe(true);
    expect(JSON.stringify(shell.storeFile)).not.toContain('abcd');
  });

  test('the token of the token store is the one in use', async () => {
    shell.secrets.set('apiToken', 'kept');
    await openSettings();
    expect(field('App-Token').value).toBe('kept');
  });

  test('a clear-text token of an older file is still used and moved out by the next change', async () => {
    shell.storeFile = { settings: { apiToken: 'legacy', hotkey: 'Alt+K' } };
    await openSettings();
    expect(field('App-Token').value).toBe('legacy');
    fireEvent.change(field('Bitrate (kbps)'), { target: { value: '5000' } });
    await waitFor(() => expect(shell.secrets.get('apiToken')).toBe('legacy'));
    await waitFor(() => expect(shell.storeFile.settings.bitrateKbps).toBe(5000));
    expect(shell.storeFile.settings).not.toHaveProperty('apiToken');
    expect(shell.storeFile.settings.hotkey).toBe('Alt+K');
  });

  test('a clear-text token of an older file moves into the token store at start, with no change', async () => {
    shell.storeFile = { settings: { apiToken: 'legacy', hotkey: 'Alt+K' } };
    await openSettings();
    expect(field('App-Token').value).toBe('legacy');
    await waitFor(() => expect(shell.storeFile.settings).toEqual({ hotkey: 'Alt+K' }));
    expect(shell.secrets.get('apiToken')).toBe('legacy');
  });

  test('a token store that refuses the write: the status line says so and the old file keeps its token', async () => {
    shell.storeFile = { settings: { apiToken: 'legacy' } };
    shell.secretRefusal = 'credential store: Cannot create an item in a locked collection';
    await openSettings();
    await waitFor(() => expect(status()).toBe(
      'Fehler: App-Token nicht im Schlüsselbund gespeichert: credential store: Cannot create an item in a locked collection'));
    fireEvent.change(field('Bitrate (kbps)'), { target: { value: '5000' } });
    await waitFor(() => expect(shell.storeFile.settings.bitrateKbps).toBe(5000));
    expect(shell.storeFile.settings.apiToken).toBe('legacy');

    shell.secretRefusal = null; // unlocked: the next change moves it
    fireEvent.change(field('Bitrate (kbps)'), { target: { value: '6000' } });
    await waitFor(() => expect(shell.storeFile.settings.bitrateKbps).toBe(6000));
    expect(shell.storeFile.settings).not.toHaveProperty('apiToken');
    expect(shell.secrets.get('apiToken')).toBe('legacy');
  });

  test('without a Secret Service a typed token is not taken as stored, and the status line says why', async () => {
    shell.secretRefusal = 'credential store: no Secret Service on this session';
    await openSettings();
    expect(status()).toBeUndefined();
    fireEvent.change(field('App-Token'), { target: { value: 'typed' } });
    await waitFor(() => expect(status()).toBe(
      'Fehler: Kein Schlüsselbund (Secret Service) in dieser Sitzung, das App-Token wurde nicht gespeichert.'));
    await waitFor(() => expect(shell.storeFile).not.toBeNull());
    expect(JSON.stringify(shell.storeFile)).not.toContain('typed');

    shell.secretRefusal = null; // the service came up: any later change stores the token
    fireEvent.change(field('Bitrate (kbps)'), { target: { value: '7000' } });
    await waitFor(() => expect(shell.secrets.get('apiToken')).toBe('typed'));
  });

  test('clearing the token removes it from the token store', async () => {
    shell.secrets.set('apiToken', 'old');
    await openSettings();
    fireEvent.change(field('App-Token'), { target: { value: '' } });
    await waitFor(() => expect(shell.secrets.has('apiToken')).toBe(false));
  });
});
