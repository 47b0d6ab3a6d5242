import { describe, expect, test } from 'vitest';
import { commandAnswers, eventPayloads } from './programWire.js';

const monitor = { index: 0, name: 'DP-1', width: 2560, height: 1440, is_primary: true };

// The forms the page's fakes may answer with, and near misses a fake must not get away with.
describe('the program\'s wire forms', () => {
  test.each([
    ['save_replay_clip', { output_path: '/v/c.mp4' }, true],
    ['save_replay_clip', { output_path: '/v/c.mp4', segments_used: 3 }, false],
    ['save_replay_clip', {}, false],
    ['save_replay_clip', '/v/c.mp4', false],
    ['list_monitors', [monitor], true],
    ['list_monitors', [], true],
    ['list_monitors', [{ ...monitor, index: -1 }], false],
    ['list_monitors', [{ name: 'DP-1', index: 0, width: 2560, height: 1440, is_primary: true }], false],
    ['list_monitors', [{ ...monitor, is_primary: 1 }], false],
    ['start_recording', '/v/MarrowFin-Clip_1.mp4', true],
    ['start_recording', null, false],
    ['stop_recording', null, true],
    ['stop_recording', undefined, false],
    ['recording_active', false, true],
    ['recording_active', 'false', false],
  ])('%s answering %j passes: %s', (command, answer, passes) => {
    expect(commandAnswers[command](answer)).toBe(passes);
  });

  test.each([
    [{ output_path: '/v/c.mp4' }, true],
    [{ output_path: '/v/c.mp4', duration_seconds: 15 }, false],
    [{}, false],
  ])('"replay-clip-saved" carrying %j passes: %s', (payload, passes) => {
    expect(eventPayloads['replay-clip-saved'](payload)).toBe(passes);
  });
});
