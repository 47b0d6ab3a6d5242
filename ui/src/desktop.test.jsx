import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { pressHotkey, renderApp, shell } from './testing/fakeShell.js';

const saves = () => shell.calls.filter(([cmd]) => cmd === 'save_replay_clip');
const registered = () => [...shell.shortcuts.keys()];

async function openSettings() {
  await renderApp();
  fireEvent.click(screen.getByRole('button', { name: 'Einstellungen' }));
}

function type(label, texts) {
  for (const text of texts) fireEvent.change(screen.getByLabelText(label, { exact: false }), { target: { value: text } });
}

describe('the hotkey', () => {
  test('the default is registered once the settings are loaded; only "Pressed" saves a clip', async () => {
    shell.commands.save_replay_clip = () => { throw 'Replay-Buffer läuft nicht.'; };
    await renderApp();
    await waitFor(() => expect(registered()).toEqual(['Alt+C']));
    await act(async () => pressHotkey('Alt+C', 'Released'));
    expect(saves()).toEqual([]);
    await act(async () => pressHotkey('Alt+C', 'Pressed'));
    await waitFor(() => expect(document.querySelector('.status').textContent).toBe('Fehler: Replay-Buffer läuft nicht.'));
    expect(saves()).toEqual([['save_replay_clip', { outputDir: '/home/ana/Videos/MarrowFin Clips' }]]);
  });

  test('overlapping runs end with exactly the last hotkey, bound to the current settings', async () => {
    // Earlier registrations answer later, so unordered runs would finish out of order.
    shell.shortcutDelay = (text) => 40 - text.length * 5;
    shell.refusedShortcut = () => false;
    shell.commands.save_replay_clip = (args) => ({ output_path: `${args.outputDir}/MarrowFin-Replay_1.mp4` });
    await openSettings();
    type('Hotkey zum Clip-Speichern', ['C', 'Ct', 'Ctrl', 'Ctrl+', 'Ctrl+R']);
    await waitFor(() => expect(registered()).toEqual(['Ctrl+R']), { timeout: 2000 });
    await new Promise((done) => setTimeout(done, 100));
    expect(registered()).toEqual(['Ctrl+R']);
    expect(console.error).not.toHaveBeenCalled();
    await act(async () => pressHotkey('Ctrl+R'));
    await waitFor(() => expect(saves()).toHaveLength(1));
  });

  test('refused intermediate texts go to the console; an emptied field leaves no hotkey', async () => {
    await openSettings();
    await waitFor(() => expect(registered()).toEqual(['Alt+C']));
    type('Hotkey zum Clip-Speichern', ['']);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Hotkey-Registrierung fehlgeschlagen:', "Couldn't parse shortcut "));
    expect(registered()).toEqual([]);
    type('Hotkey zum Clip-Speichern', ['S', 'Shift+', 'Shift+F']);
    await waitFor(() => expect(registered()).toEqual(['Shift+F']));
    expect(console.error).toHaveBeenCalledWith('Hotkey-Registrierung fehlgeschlagen:', "Couldn't parse shortcut Shift+");
  });

  test('any change of the settings registers the same hotkey again', async () => {
    await openSettings();
    await waitFor(() => expect(registered()).toEqual(['Alt+C']));
    const queries = shell.autostartQueries;
    type('Bitrate (kbps)', ['6000']);
    await waitFor(() => expect(shell.autostartQueries).toBe(queries + 1));
    expect(registered()).toEqual(['Alt+C']);
  });
});

describe('autostart', () => {
  test.each([
    ['an entry left on is switched off at start', false, true, ['disable'], false],
    ['an entry that matches is left alone', false, false, [], false],
    ['the setting on switches the entry on', true, false, ['enable'], true],
  ])('%s', async (_, setting, entry, calls, after) => {
    shell.storeFile = { settings: { autostart: setting } };
    shell.autostart = entry;
    await renderApp();
    await waitFor(() => expect(shell.autostartQueries).toBeGreaterThan(0));
    await waitFor(() => expect(shell.autostart).toBe(after));
    await act(async () => {});
    expect(shell.autostartCalls).toEqual(calls);
  });

  test('ticking and unticking the box switches the entry; a failed switch goes to the console', async () => {
    await openSettings();
    fireEvent.click(screen.getByLabelText('Im Autostart starten', { exact: false }));
    await waitFor(() => expect(shell.autostart).toBe(true));
    fireEvent.click(screen.getByLabelText('Im Autostart starten', { exact: false }));
    await waitFor(() => expect(shell.autostart).toBe(false));
    shell.autostartRefusal = 'Permission denied (os error 13)';
    fireEvent.click(screen.getByLabelText('Im Autostart starten', { exact: false }));
    await waitFor(() => expect(console.error)
      .toHaveBeenCalledWith('Autostart-Umschaltung fehlgeschlagen:', 'Permission denied (os error 13)'));
    expect(screen.getByLabelText('Im Autostart starten', { exact: false }).checked).toBe(true);
  });
});
