import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { addFolder, emitEvent, pressHotkey, renderApp, shell } from './testing/fakeShell.js';

const DIR = '/home/ana/Videos/MarrowFin Clips';
const button = (name) => screen.getByRole('button', { name });
const status = () => document.querySelector('.controls .status')?.textContent;
const callsOf = (name) => shell.calls.filter(([cmd]) => cmd === name).map(([, args]) => args);

// The native side's capture commands, answering as a running program would; `native.recording`
// is what `recording_active` answers, `native.replaying` what `replay_buffer_active` answers.
const native = { recording: false, replaying: false };
function nativeCaptures() {
  native.recording = false;
  native.replaying = false;
  Object.assign(shell.commands, {
    start_recording: () => {
      native.recording = true;
      return `${DIR}/MarrowFin-Clip_1.mp4`;
    },
    stop_recording: () => {
      native.recording = false;
      shell.files.set(`${DIR}/MarrowFin-Clip_1.mp4`, new Uint8Array(1));
      return null;
    },
    recording_active: () => native.recording,
    start_replay_buffer: () => {
      native.replaying = true;
      return null;
    },
    stop_replay_buffer: () => {
      native.replaying = false;
      return null;
    },
    replay_buffer_active: () => native.replaying,
    save_replay_clip: ({ outputDir }) => {
      const output_path = `${outputDir}/MarrowFin-Replay_1765880000.mp4`;
      shell.files.set(output_path, new Uint8Array(1));
      emitEvent('replay-clip-saved', { output_path });
      return { output_path };
    },
  });
}

function controlsState() {
  return [...document.querySelectorAll('.controls button')].map((b) => [b.textContent, b.className, b.disabled]);
}

describe('the controls bar in its three states', () => {
  test('idle, recording and replay: texts, classes and disabling', async () => {
    nativeCaptures();
    addFolder(DIR);
    await renderApp();
    expect(controlsState()).toEqual([
      ['⏺ Aufnahme starten', 'primary', false],
      ['🔁 Replay-Buffer starten', 'secondary', false],
      ['💾 Letzte 60s speichern (Alt+C)', 'accent', true],
    ]);
    expect(status()).toBeUndefined();

    fireEvent.click(button('⏺ Aufnahme starten'));
    await waitFor(() => expect(status()).toBe('Aufnahme läuft...'));
    expect(controlsState()).toEqual([
      ['⏹ Aufnahme stoppen', 'danger', false],
      ['🔁 Replay-Buffer starten', 'secondary', true],
      ['💾 Letzte 60s speichern (Alt+C)', 'accent', true],
    ]);
    fireEvent.click(button('⏹ Aufnahme stoppen'));
    await waitFor(() => expect(status()).toBe('Aufnahme gestoppt.'));

    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(status()).toBe('Replay-Buffer läuft (Alt+C zum Speichern).'));
    expect(controlsState()).toEqual([
      ['⏺ Aufnahme starten', 'primary', true],
      ['⏹ Replay-Buffer stoppen', 'danger', false],
      ['💾 Letzte 60s speichern (Alt+C)', 'accent', false],
    ]);
    fireEvent.click(button('⏹ Replay-Buffer stoppen'));
    await waitFor(() => expect(status()).toBe('Replay-Buffer gestoppt.'));
    expect(controlsState()[0]).toEqual(['⏺ Aufnahme starten', 'primary', false]);
  });

  test('the arguments come from the settings at the moment of the click', async () => {
    nativeCaptures();
    shell.storeFile = { settings: { monitorIndex: 2, bitrateKbps: 1500.5, bufferSeconds: 0, outputDir: '/clips/' } };
    await renderApp();
    expect(button('💾 Letzte 0s speichern (Alt+C)')).toBeTruthy();
    fireEvent.click(button('⏺ Aufnahme starten'));
    await waitFor(() => expect(status()).toBe('Aufnahme läuft...'));
    fireEvent.click(button('⏹ Aufnahme stoppen'));
    await waitFor(() => expect(status()).toBe('Aufnahme gestoppt.'));
    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(status()).toMatch(/^Replay-Buffer läuft/));
    expect(callsOf('start_recording')).toEqual([{ monitorIndex: 2, bitrateKbps: 1500.5, outputDir: '/clips/' }]);
    expect(callsOf('stop_recording')).toEqual([{}]);
    expect(callsOf('start_replay_buffer')).toEqual([
      { monitorIndex: 2, bitrateKbps: 1500.5, bufferSeconds: 0, segmentDir: '/clips//_buffer' },
    ]);
  });
});

describe('status texts', () => {
  test.each([
    ['start_recording', '⏺ Aufnahme starten', 'Es läuft bereits eine Aufnahme.'],
    ['start_replay_buffer', '🔁 Replay-Buffer starten', 'Replay-Buffer läuft bereits.'],
    ['start_recording', '⏺ Aufnahme starten',
      'invalid args `bitrateKbps` for command `start_recording`: invalid type: floating point `1500.5`, expected u32'],
  ])('a refused %s shows "Fehler: " and the text, and the state stays idle', async (command, label, refusal) => {
    shell.commands[command] = () => { throw refusal; };
    await renderApp();
    fireEvent.click(button(label));
    await waitFor(() => expect(status()).toBe(`Fehler: ${refusal}`));
    expect(button(label).className).not.toBe('danger');
  });

  // The native stop takes the capture out before it can fail, so a refused stop leaves nothing
  // running: the controls return to idle and a new start is possible.
  test.each([
    ['stop_recording', 'start_recording', '⏺ Aufnahme starten', '⏹ Aufnahme stoppen', '🔁 Replay-Buffer starten',
      `Die Aufnahme-Datei ist nicht mehr vorhanden: ${DIR}/MarrowFin-Clip_1.mp4`],
    ['stop_replay_buffer', 'start_replay_buffer', '🔁 Replay-Buffer starten', '⏹ Replay-Buffer stoppen', '⏺ Aufnahme starten',
      'Windows capture error: Frame handler error: No space left on device (os error 28)'],
  ])('a failed %s shows the failure and the controls show that nothing runs', async (stop, start, startLabel, stopLabel, other, failure) => {
    nativeCaptures();
    shell.commands[stop] = () => {
      native.recording = false;
      throw failure;
    };
    addFolder(DIR);
    await renderApp();
    fireEvent.click(button(startLabel));
    await waitFor(() => expect(button(stopLabel)).toBeTruthy());
    const listings = shell.readDirCalls;
    fireEvent.click(button(stopLabel));
    await waitFor(() => expect(button(startLabel).className).not.toBe('danger'));
    expect(status()).toBe(`Fehler: ${failure}`);
    expect(button(other).disabled).toBe(false);
    expect(shell.readDirCalls).toBe(listings);
    fireEvent.click(button(startLabel));
    await waitFor(() => expect(callsOf(start)).toHaveLength(2));
    await waitFor(() => expect(button(stopLabel)).toBeTruthy());
  });

  test('a refused stop of a recording that still runs keeps offering the stop', async () => {
    nativeCaptures();
    shell.commands.stop_recording = () => { throw 'Failed to post thread message'; };
    await renderApp();
    fireEvent.click(button('⏺ Aufnahme starten'));
    fireEvent.click(await screen.findByRole('button', { name: '⏹ Aufnahme stoppen' }));
    await waitFor(() => expect(status()).toBe('Fehler: Failed to post thread message'));
    await waitFor(() => expect(callsOf('recording_active').length).toBeGreaterThan(0));
    expect(button('⏹ Aufnahme stoppen').className).toBe('danger');
    expect(button('🔁 Replay-Buffer starten').disabled).toBe(true);
  });

  test.each([
    ['with a complete file', () => null, 'Aufnahme beendet.'],
    ['after an encoder failure', () => { throw 'Windows capture error: Frame handler error: disk full'; },
      'Fehler: Windows capture error: Frame handler error: disk full'],
  ])('a recording that ended by itself %s is stopped, reported and shown as ended', async (_, answer, text) => {
    nativeCaptures();
    shell.commands.stop_recording = () => {
      shell.files.set(`${DIR}/MarrowFin-Clip_1.mp4`, new Uint8Array(1));
      return answer();
    };
    addFolder(DIR);
    await renderApp();
    fireEvent.click(button('⏺ Aufnahme starten'));
    await waitFor(() => expect(status()).toBe('Aufnahme läuft...'));
    native.recording = false; // the monitor went away, or a frame could not be encoded
    await waitFor(() => expect(status()).toBe(text));
    expect(controlsState().slice(0, 2)).toEqual([
      ['⏺ Aufnahme starten', 'primary', false],
      ['🔁 Replay-Buffer starten', 'secondary', false],
    ]);
    expect(callsOf('stop_recording')).toEqual([{}]);
  });

  test('a replay buffer that ended by itself shows as ended, keeps its segments and starts again', async () => {
    nativeCaptures();
    addFolder(DIR);
    await renderApp();
    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(status()).toBe('Replay-Buffer läuft (Alt+C zum Speichern).'));
    native.replaying = false; // the monitor went away, the disk filled or the encoder failed
    await waitFor(() => expect(status()).toBe('Replay-Buffer beendet.'), { timeout: 3000 });
    expect(controlsState()).toEqual([
      ['⏺ Aufnahme starten', 'primary', false],
      ['🔁 Replay-Buffer starten', 'secondary', false],
      ['💾 Letzte 60s speichern (Alt+C)', 'accent', true],
    ]);
    // A stop would delete the buffered segments, which the hotkey can still save.
    expect(callsOf('stop_replay_buffer')).toEqual([]);
    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(status()).toBe('Replay-Buffer läuft (Alt+C zum Speichern).'));
    expect(callsOf('start_replay_buffer')).toHaveLength(2);
  });

  test('an answer about the recording that was asked before the user\'s own stop stops nothing more', async () => {
    nativeCaptures();
    let answerCheck;
    let answerStop;
    shell.commands.recording_active = () => new Promise((done) => { answerCheck = done; });
    shell.commands.stop_recording = () => new Promise((done) => { answerStop = done; });
    addFolder(DIR);
    await renderApp();
    fireEvent.click(button('⏺ Aufnahme starten'));
    await waitFor(() => expect(answerCheck).toBeTypeOf('function'));
    fireEvent.click(button('⏹ Aufnahme stoppen'));
    await waitFor(() => expect(answerStop).toBeTypeOf('function'));
    await act(async () => answerCheck(false)); // the stop has taken the recording out meanwhile
    await act(async () => answerStop(null));
    await waitFor(() => expect(status()).toBe('Aufnahme gestoppt.'));
    expect(callsOf('stop_recording')).toHaveLength(1);
  });

  test('a check asked while the user\'s own stop runs stops nothing more', async () => {
    nativeCaptures();
    let answerStop;
    shell.commands.stop_recording = () => {
      native.recording = false; // the native stop takes the capture out before it answers
      return new Promise((done) => { answerStop = done; });
    };
    addFolder(DIR);
    await renderApp();
    fireEvent.click(button('⏺ Aufnahme starten'));
    await waitFor(() => expect(status()).toBe('Aufnahme läuft...'));
    fireEvent.click(button('⏹ Aufnahme stoppen'));
    await waitFor(() => expect(answerStop).toBeTypeOf('function'));
    const checksBefore = callsOf('recording_active').length;
    await waitFor(() => expect(callsOf('recording_active').length).toBeGreaterThan(checksBefore), { timeout: 3000 });
    await act(async () => answerStop(null));
    await waitFor(() => expect(status()).toBe('Aufnahme gestoppt.'));
    expect(callsOf('stop_recording')).toHaveLength(1);
  });

  test('the replay status keeps the hotkey of its start, the save button follows the settings', async () => {
    nativeCaptures();
    await renderApp();
    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(status()).toBe('Replay-Buffer läuft (Alt+C zum Speichern).'));
    fireEvent.click(button('Einstellungen'));
    fireEvent.change(screen.getByLabelText('Hotkey zum Clip-Speichern'), { target: { value: 'Alt+V' } });
    expect(button('💾 Letzte 60s speichern (Alt+V)')).toBeTruthy();
    expect(status()).toBe('Replay-Buffer läuft (Alt+C zum Speichern).');
  });
});

describe('saving a clip', () => {
  test('shows the file name alone, notifies once and reloads the list twice', async () => {
    nativeCaptures();
    addFolder(DIR, ['MarrowFin-Clip_1.mp4']);
    await renderApp();
    await screen.findByText('MarrowFin-Clip_1.mp4');
    fireEvent.click(button('🔁 Replay-Buffer starten'));
    await waitFor(() => expect(button('💾 Letzte 60s speichern (Alt+C)').disabled).toBe(false));
    const listings = shell.readDirCalls;
    fireEvent.click(button('💾 Letzte 60s speichern (Alt+C)'));
    expect(status()).toBe('Speichere Clip...');
    await waitFor(() => expect(status()).toBe('Clip gespeichert: MarrowFin-Replay_1765880000.mp4'));
    await waitFor(() => expect(shell.readDirCalls - listings).toBe(2));
    expect(callsOf('save_replay_clip')).toEqual([{ outputDir: DIR }]);
    expect(shell.notifications).toEqual([{ title: 'MarrowFin Reelkeeper', body: 'Clip gespeichert!' }]);
    expect([...document.querySelectorAll('.clip-name')].map((n) => n.textContent))
      .toEqual(['MarrowFin-Replay_1765880000.mp4', 'MarrowFin-Clip_1.mp4']);
  });

  // The hotkey saves in any state; the button is only enabled while the buffer runs.
  test('a refused save shows the refusal, with no notification and no reload', async () => {
    shell.commands.save_replay_clip = () => { throw 'Replay-Buffer läuft nicht.'; };
    addFolder(DIR);
    await renderApp();
    await waitFor(() => expect(shell.shortcuts.has('Alt+C')).toBe(true));
    await waitFor(() => expect(shell.readDirCalls).toBe(1));
    await act(async () => pressHotkey('Alt+C'));
    await waitFor(() => expect(status()).toBe('Fehler: Replay-Buffer läuft nicht.'));
    expect(shell.notifications).toEqual([]);
    expect(shell.readDirCalls).toBe(1);
  });

  test('the event of a clip saved elsewhere reloads the list of the current folder', async () => {
    addFolder(DIR);
    await renderApp();
    await screen.findByText(`Noch keine Clips in ${DIR}`);
    fireEvent.click(button('Einstellungen'));
    fireEvent.change(screen.getByLabelText('Bitrate', { exact: false }), { target: { value: '7000' } });
    fireEvent.click(button('Clips'));
    // Renewed with the settings object: still exactly one subscription.
    expect([...shell.listeners.values()].map((l) => l.event)).toEqual(['replay-clip-saved']);
    shell.files.set(`${DIR}/MarrowFin-Replay_9.mp4`, new Uint8Array(1));
    await act(async () => emitEvent('replay-clip-saved', { output_path: `${DIR}/MarrowFin-Replay_9.mp4` }));
    expect(await screen.findByText('MarrowFin-Replay_9.mp4')).toBeTruthy();
  });
});
