// @vitest-environment node
// Node's own Request, Response and FormData: the same standard encoders the web view has.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { fetch } from '../http.js';

let calls;
let answers;
let posted;

// A bridge that records each call and answers from the table `answers` (a value, or a function
// of the arguments; a thrown text is the rejection).
beforeEach(() => {
  calls = [];
  answers = {};
  posted = new Map();
  globalThis.window = {
    __REELKEEPER__: {
      postBody: async (blob) => {
        const name = `body-${posted.size + 1}`;
        posted.set(name, blob);
        return { name, size: blob.size };
      },
      invoke: async (cmd, payload) => {
        calls.push({ cmd, payload });
        const answer = answers[cmd];
        return typeof answer === 'function' ? answer(payload) : answer;
      },
    },
  };
});
afterEach(() => {
  delete globalThis.window;
});

// Response pieces come as raw bytes (ArrayBuffer), as the bridge resolves them.
function bodyPieces(...texts) {
  const pieces = texts.map((t) => new Uint8Array(Buffer.from(t)).buffer);
  return () => (pieces.length > 0 ? pieces.shift() : null);
}

// The bytes posted for the request's body, as the native side reads them.
async function sentBody() {
  const { body } = sentRequest();
  const blob = posted.get(body.name);
  expect(blob.size).toBe(body.size);
  return Buffer.from(await blob.arrayBuffer());
}

function sentRequest() {
  return calls.find((c) => c.cmd === 'plugin:http|fetch').payload;
}

test('a FormData body goes out as the multipart body of the standard encoder', async () => {
  answers['plugin:http|fetch'] = 7;
  answers['plugin:http|fetch_send'] = { status: 200, statusText: 'OK', headers: [], url: 'u', rid: 8 };
  answers['plugin:http|fetch_read_body'] = bodyPieces('{"clip_id": 42}');
  const form = new FormData();
  const clip = new Uint8Array([0, 1, 2, 250, 255]);
  form.append('video', new Blob([clip], { type: 'video/mp4' }), 'Clip 1.mp4');
  form.append('title', 'Mein Clip ü');

  const response = await fetch('https://svc.example/api/clips/upload', {
    method: 'POST',
    headers: { Authorization: 'Bearer tok' },
    body: form,
  });
  expect(await response.json()).toEqual({ clip_id: 42 });

  const sent = sentRequest();
  expect(sent.method).toBe('POST');
  expect(sent.url).toBe('https://svc.example/api/clips/upload');
  const headers = Object.fromEntries(sent.headers);
  expect(headers.authorization).toBe('Bearer tok');
  const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(headers['content-type'])[1];
  expect(boundary).toBeTruthy();

  const body = await sentBody();
  const expected = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="video"; filename="Clip 1.mp4"\r\n` +
      'Content-Type: video/mp4\r\n\r\n'),
    Buffer.from(clip),
    Buffer.from(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="title"\r\n\r\nMein Clip ü\r\n--${boundary}--\r\n`),
  ]);
  expect(body.equals(expected)).toBe(true);
});

test('a POST without a body sends none and no content type', async () => {
  answers['plugin:http|fetch'] = 1;
  answers['plugin:http|fetch_send'] = { status: 204, statusText: 'No Content', headers: [], url: 'u', rid: 2 };
  const response = await fetch('https://svc.example/api/clips/42/publish', { method: 'POST' });
  expect(response.status).toBe(204);
  expect(sentRequest().body).toBeNull();
  expect(sentRequest().headers).toEqual([]);
  expect(calls.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel_body');
});

test('the response has the status, headers, address and the body from its pieces', async () => {
  answers['plugin:http|fetch'] = 3;
  answers['plugin:http|fetch_send'] = {
    status: 401, statusText: 'Unauthorized', headers: [['X-Trace', 'a'], ['Content-Type', 'text/plain']],
    url: 'https://svc.example/api/clips/upload', rid: 4,
  };
  answers['plugin:http|fetch_read_body'] = bodyPieces('Unauth', 'orized');
  const response = await fetch('https://svc.example/api/clips/upload', { method: 'POST', body: 'x' });
  expect(response.status).toBe(401);
  expect(response.ok).toBe(false);
  expect(response.headers.get('x-trace')).toBe('a');
  expect(response.url).toBe('https://svc.example/api/clips/upload');
  expect(await response.text()).toBe('Unauthorized');
  expect((await sentBody()).toString()).toBe('x');
  expect(calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body')).toHaveLength(3);
});

test('rejections carry the plain error text', async () => {
  const refused = 'url not allowed on the configured scope: https://elsewhere.example/api/clips/upload';
  answers['plugin:http|fetch'] = () => {
    throw refused;
  };
  await expect(fetch('https://elsewhere.example/api/clips/upload', { method: 'POST' })).rejects.toBe(refused);

  answers['plugin:http|fetch'] = 5;
  answers['plugin:http|fetch_send'] = () => {
    throw 'Failed to connect to svc.example port 443: Connection refused';
  };
  await expect(fetch('https://svc.example/api/clips/upload')).rejects.toBe(
    'Failed to connect to svc.example port 443: Connection refused');

  await expect(fetch('https://svc.example/x', { method: 'GET', body: 'not allowed' })).rejects.toEqual(
    expect.any(String));
});

test('a failed body read rejects with its text and releases the body', async () => {
  answers['plugin:http|fetch'] = 5;
  answers['plugin:http|fetch_send'] = { status: 200, statusText: 'OK', headers: [], url: 'u', rid: 6 };
  answers['plugin:http|fetch_read_body'] = () => {
    throw 'Recv failure: Connection reset by peer';
  };
  const response = await fetch('https://svc.example/api/clips/upload');
  await expect(response.text()).rejects.toBe('Recv failure: Connection reset by peer');
  expect(calls.at(-1)).toEqual({ cmd: 'plugin:http|fetch_cancel_body', payload: { rid: 6 } });
});
