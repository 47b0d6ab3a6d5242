import { afterEach, expect, test } from 'vitest';
import { open } from '../dialog.js';
import { exists, readDir, readFile, remove, rename } from '../fs.js';
import { videoDir } from '../path.js';

// A bridge that records each call and answers with what the test gives for its command.
function fakeBridge(answers) {
  const calls = [];
  window.__REELKEEPER__ = {
    invoke(cmd, payload) {
      calls.push({ cmd, payload });
      const answer = answers[cmd];
      return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__REELKEEPER__;
});

test('the module functions send the commands and arguments of the contract', async () => {
  const calls = fakeBridge({ 'plugin:fs|read_dir': [], 'plugin:fs|exists': true, 'plugin:path|resolve_directory': '/v' });
  await readDir('/v/c');
  await rename('/v/a.mp4', '/v/b.mp4');
  await remove('/v/b.mp4');
  expect(await exists('/v')).toBe(true);
  expect(await videoDir()).toBe('/v');
  await open({ directory: true, defaultPath: '/v' });
  expect(calls).toEqual([
    { cmd: 'plugin:fs|read_dir', payload: { path: '/v/c' } },
    { cmd: 'plugin:fs|rename', payload: { oldPath: '/v/a.mp4', newPath: '/v/b.mp4' } },
    { cmd: 'plugin:fs|remove', payload: { path: '/v/b.mp4' } },
    { cmd: 'plugin:fs|exists', payload: { path: '/v' } },
    { cmd: 'plugin:path|resolve_directory', payload: { directory: 10 } },
    { cmd: 'plugin:dialog|open', payload: { options: { directory: true, defaultPath: '/v' } } },
  ]);
});

test('readFile gives the answered bytes as a Uint8Array without copying them', async () => {
  const buffer = new Uint8Array([0, 1, 254, 255]).buffer;
  fakeBridge({ 'plugin:fs|read_file': buffer });
  const bytes = await readFile('/v/a.mp4');
  expect(bytes).toBeInstanceOf(Uint8Array);
  expect(bytes.buffer).toBe(buffer);
  expect([...bytes]).toEqual([0, 1, 254, 255]);
});

test('rejections carry the plain error text', async () => {
  fakeBridge({ 'plugin:fs|rename': new Error('forbidden path: /etc/x') });
  await expect(rename('/v/a.mp4', '/etc/x')).rejects.toBe('forbidden path: /etc/x');
});
