// The page-side interface against a fake bridge object: what it sends and how it settles.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { Channel, invoke, listen, pathSeparator, registerCallback } from '../core.js';

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

let sent;
let callbacks;

beforeEach(() => {
  sent = [];
  callbacks = new Map();
  let nextCallback = 1;
  window.__REELKEEPER__ = {
    invoke(cmd, payload) {
      return new Promise((resolve, reject) => sent.push({ cmd, payload, resolve, reject }));
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    pathSeparator: '/',
  };
});

afterEach(() => {
  delete window.__REELKEEPER__;
});

describe('invoke', () => {
  test('sends the name with an empty object by default and rejects with the plain error text', async () => {
    const answer = invoke('recording_active');
    expect(sent[0]).toMatchObject({ cmd: 'recording_active', payload: {} });
    sent[0].reject('Command plugin:fs|copy_file not allowed by ACL');
    await expect(answer).rejects.toBe('Command plugin:fs|copy_file not allowed by ACL');
  });

  test('without a bridge it rejects with a plain text', async () => {
    delete window.__REELKEEPER__;
    await expect(invoke('greet')).rejects.toBe('the command bridge is not available');
  });
});

describe('Channel', () => {
  test('hands messages to onmessage in their order however they arrive', () => {
    const heard = [];
    const channel = new Channel((message) => heard.push(message));
    const deliver = callbacks.get(channel.id);
    deliver({ index: 1, message: 'b' });
    expect(heard).toEqual([]);
    deliver({ index: 0, message: 'a' });
    deliver({ index: 3, message: 'd' });
    deliver({ index: 2, message: 'c' });
    expect(heard).toEqual(['a', 'b', 'c', 'd']);
  });

  test('travels in call arguments as its callback number', () => {
    const channel = new Channel();
    invoke('plugin:global-shortcut|register', { shortcuts: ['F9'], handler: channel });
    expect(JSON.parse(JSON.stringify(sent[0].payload))).toEqual({ shortcuts: ['F9'], handler: channel.id });
    expect(channel.id).toBe(registerCallback(() => {}) - 1);
  });

  test('onmessage may be set after the channel was made', () => {
    const channel = new Channel();
    const heard = [];
    channel.onmessage = (message) => heard.push(message);
    callbacks.get(channel.id)({ index: 0, message: { state: 'Pressed' } });
    expect(heard).toEqual([{ state: 'Pressed' }]);
  });
});

describe('listen', () => {
  test('subscribes at once and awaiting it gives a working unlisten function', async () => {
    const handler = () => {};
    const pending = listen('replay-clip-saved', handler);
    expect(sent[0].cmd).toBe('plugin:event|listen');
    expect(sent[0].payload.target).toEqual({ kind: 'Any' });
    expect(callbacks.get(sent[0].payload.handler)).toBe(handler);
    sent[0].resolve(7);
    const unlisten = await pending;
    expect(typeof unlisten).toBe('function');
    unlisten();
    await tick();
    expect(sent[1]).toMatchObject({ cmd: 'plugin:event|unlisten', payload: { event: 'replay-clip-saved', eventId: 7 } });
    expect(callbacks.size).toBe(0);
  });

  test('unlisten before the confirmation ends the subscription once it is confirmed', async () => {
    const unlisten = listen('replay-clip-saved', () => {});
    unlisten();
    unlisten();
    await tick();
    expect(sent).toHaveLength(1);
    sent[0].resolve(9);
    await tick();
    expect(sent).toHaveLength(2);
    expect(sent[1].payload).toEqual({ event: 'replay-clip-saved', eventId: 9 });
  });

  test('a refused subscription rejects when awaited and leaves no callback behind', async () => {
    const pending = listen('x', () => {});
    sent[0].reject('Command plugin:event|listen not allowed by ACL');
    await expect(Promise.resolve(pending)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(callbacks.size).toBe(0);
  });
});

test('the path separator comes from the shell', () => {
  expect(pathSeparator()).toBe('/');
});
