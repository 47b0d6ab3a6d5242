// The page-side interface against a fake bridge object: what it sends and how it settles.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const sent = [];
const callbacks = new Map();
let nextCallback = 1;
globalThis.window = {
  __REELKEEPER__: {
    invoke(cmd, payload) {
      return new Promise((resolve, reject) => sent.push({ cmd, payload, resolve, reject }));
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); },
    pathSeparator: '/',
  },
};

const { invoke, listen, pathSeparator } = await import('../../platform/shell/js/core.js');
const tick = () => new Promise((r) => setTimeout(r, 0));

test('invoke sends the name with an empty object by default and passes rejections through', async () => {
  sent.length = 0;
  const answer = invoke('recording_active');
  assert.deepEqual(sent[0].payload, {});
  sent[0].reject('Command recording_active not found');
  await assert.rejects(answer, (e) => e === 'Command recording_active not found');
});

test('listen subscribes at once and awaiting it gives a working unlisten function', async () => {
  sent.length = 0;
  const handler = () => {};
  const pending = listen('replay-clip-saved', handler);
  assert.equal(sent[0].cmd, 'plugin:event|listen');
  assert.deepEqual(sent[0].payload.target, { kind: 'Any' });
  assert.equal(callbacks.get(sent[0].payload.handler), handler);
  sent[0].resolve(7);
  const unlisten = await pending;
  assert.equal(typeof unlisten, 'function');
  unlisten();
  await tick();
  assert.equal(sent[1].cmd, 'plugin:event|unlisten');
  assert.deepEqual(sent[1].payload, { event: 'replay-clip-saved', eventId: 7 });
  assert.equal(callbacks.size, 0);
});

test('unlisten before the confirmation ends the subscription once it is confirmed', async () => {
  sent.length = 0;
  const unlisten = listen('replay-clip-saved', () => {});
  unlisten();
  unlisten();
  await tick();
  assert.equal(sent.length, 1, 'nothing to end before the native side answered');
  sent[0].resolve(9);
  await tick();
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[1].payload, { event: 'replay-clip-saved', eventId: 9 });
});

test('a refused subscription rejects when awaited and leaves no callback behind', async () => {
  sent.length = 0;
  callbacks.clear();
  const pending = listen('x', () => {});
  sent[0].reject('Command plugin:event|listen not allowed by ACL');
  await assert.rejects(Promise.resolve(pending), (e) => e === 'Command plugin:event|listen not allowed by ACL');
  assert.equal(callbacks.size, 0);
});

test('the separator comes from the shell', () => {
  assert.equal(pathSeparator(), '/');
});
