import { afterEach, beforeEach, expect, test } from 'vitest';
import { openStore } from '../store.js';
import { deleteSecret, getSecret, setSecret } from '../credentials.js';

let calls;
let answers;

beforeEach(() => {
  calls = [];
  answers = {};
  window.__REELKEEPER__ = {
    invoke: async (cmd, payload) => {
      calls.push({ cmd, payload });
      return answers[cmd];
    },
  };
});
afterEach(() => {
  delete window.__REELKEEPER__;
});

test('a store is opened by path and read, written, saved and closed by its number', async () => {
  answers['plugin:store|load'] = 9;
  answers['plugin:store|kept_aside'] = '/data/settings.json.defekt-20261216-231500';
  const store = await openStore('settings.json');
  expect(store.rid).toBe(9);
  expect(store.keptAside).toBe('/data/settings.json.defekt-20261216-231500');

  answers['plugin:store|get'] = [{ hotkey: 'Alt+C' }, true];
  expect(await store.get('settings')).toEqual({ hotkey: 'Alt+C' });
  answers['plugin:store|get'] = [null, true];
  expect(await store.get('settings')).toBeNull();
  answers['plugin:store|get'] = [null, false];
  expect(await store.get('settings')).toBeUndefined();

  await store.set('settings', { hotkey: 'Alt+D' });
  await store.save();
  await store.close();
  expect(calls).toEqual([
    { cmd: 'plugin:store|load', payload: { path: 'settings.json' } },
    { cmd: 'plugin:store|kept_aside', payload: { rid: 9 } },
    { cmd: 'plugin:store|get', payload: { rid: 9, key: 'settings' } },
    { cmd: 'plugin:store|get', payload: { rid: 9, key: 'settings' } },
    { cmd: 'plugin:store|get', payload: { rid: 9, key: 'settings' } },
    { cmd: 'plugin:store|set', payload: { rid: 9, key: 'settings', value: { hotkey: 'Alt+D' } } },
    { cmd: 'plugin:store|save', payload: { rid: 9 } },
    { cmd: 'plugin:resources|close', payload: { rid: 9 } },
  ]);
});

test('secrets are read, written and deleted by key', async () => {
  answers['plugin:credentials|get'] = null;
  expect(await getSecret('apiToken')).toBeNull();
  await setSecret('apiToken', 'tok');
  await deleteSecret('apiToken');
  expect(calls).toEqual([
    { cmd: 'plugin:credentials|get', payload: { key: 'apiToken' } },
    { cmd: 'plugin:credentials|set', payload: { key: 'apiToken', value: 'tok' } },
    { cmd: 'plugin:credentials|delete', payload: { key: 'apiToken' } },
  ]);
});
