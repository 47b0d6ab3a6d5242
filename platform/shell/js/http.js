// HTTP requests sent by the native side, so the web view's cross-origin rules do not apply and
// the native URL scope does. Bodies never cross the bridge as text: a request body is posted to
// the page's own origin beforehand, and response pieces come back as raw bytes.
import { invoke, postBody } from './core.js';

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function textOf(error) {
  return typeof error === 'string' ? error : String(error && error.message !== undefined ? error.message : error);
}

function releaseBody(rid) {
  return invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => undefined);
}

// A body the page never reads is let go of once its stream is collected (while a read runs, the
// stream is held by it).
const unreadBodies = typeof FinalizationRegistry === 'function' ? new FinalizationRegistry(releaseBody) : null;

// The web view cannot read back a Request whose FormData holds a file ("Unable to read form data
// blob"), so forms are encoded here, as the web view would encode them.
async function encodeForm(form) {
  const boundary = `----ReelkeeperForm${[...crypto.getRandomValues(new Uint8Array(12))]
    .map((b) => b.toString(16).padStart(2, '0')).join('')}`;
  const quoted = (text) => text.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
  // A Blob of the parts refers to a file's bytes instead of copying them.
  const parts = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
    if (typeof value === 'string') {
      parts.push(`${head}\r\n\r\n${value.replace(/\r\n|\r|\n/g, '\r\n')}\r\n`);
    } else {
      head += `; filename="${quoted(value.name ?? 'blob')}"\r\nContent-Type: ${value.type || 'application/octet-stream'}`;
      parts.push(`${head}\r\n\r\n`, value, '\r\n');
    }
  }
  parts.push(`--${boundary}--\r\n`);
  return { body: new Blob(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

// A body that is being read is held here until its end: the web view does not keep the stream of
// a Response alive while the Response's own reader runs, and a collected stream releases its body.
const beingRead = new Set();

// Pulled only when read (no read-ahead), so a body nobody reads is never held here.
function bodyStream(rid, onEnd) {
  let ended = false;
  let stream = null;
  const end = () => {
    ended = true;
    beingRead.delete(stream);
    onEnd();
  };
  stream = new ReadableStream({
    async pull(controller) {
      beingRead.add(stream);
      let piece;
      try {
        piece = await invoke('plugin:http|fetch_read_body', { rid });
      } catch (error) {
        end();
        await releaseBody(rid);
        controller.error(textOf(error));
        return;
      }
      if (piece === null) {
        end();
        controller.close();
      } else {
        controller.enqueue(new Uint8Array(piece));
      }
    },
    cancel() {
      if (ended) return undefined;
      end();
      return releaseBody(rid);
    },
  }, { highWaterMark: 0 });
  return stream;
}

// Like the web view's own fetch: `init` takes method, headers, body (text, bytes, Blob, FormData,
// URLSearchParams) and signal. A FormData becomes multipart/form-data with its boundary in the
// content-type. Rejects with the plain error text.
export async function fetch(input, init = {}) {
  let request;
  let body = null;
  try {
    let blob = null;
    if (typeof FormData === 'function' && init.body instanceof FormData) {
      const form = await encodeForm(init.body);
      const headers = new Headers(init.headers);
      if (!headers.has('content-type')) headers.set('content-type', form.contentType);
      init = { ...init, headers, body: form.body };
      blob = form.body;
    }
    request = new Request(input, init);
    // A Blob goes as it is, without being read here; anything else as the standard encoder makes it.
    if (blob === null && init.body !== undefined && init.body !== null) {
      blob = init.body instanceof Blob ? init.body : await request.blob();
    }
    if (blob !== null && blob.size > 0) body = await postBody(blob);
  } catch (error) {
    throw textOf(error);
  }
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : request.url;
  const headers = [...request.headers];
  const signal = init.signal;
  if (signal && signal.aborted) throw 'Request cancelled';

  const rid = await invoke('plugin:http|fetch', { method: request.method, url, headers, body });
  const cancel = () => invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  if (signal) signal.addEventListener('abort', cancel, { once: true });

  let head;
  try {
    head = await invoke('plugin:http|fetch_send', { rid });
  } finally {
    if (signal) signal.removeEventListener('abort', cancel);
  }

  const options = { status: head.status, statusText: head.statusText, headers: head.headers };
  let response;
  if (NULL_BODY_STATUSES.has(head.status)) {
    await releaseBody(head.rid);
    response = new Response(null, options);
  } else {
    const token = {};
    const stream = bodyStream(head.rid, () => unreadBodies && unreadBodies.unregister(token));
    if (unreadBodies) unreadBodies.register(stream, head.rid, token);
    response = new Response(stream, options);
  }
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
