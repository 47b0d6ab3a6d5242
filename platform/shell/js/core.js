// The page's side of the command bridge. The native side puts its bridge object on every page
// before the page's own scripts run; these functions are the page's only way to it.

function bridge() {
  const found = typeof window !== 'undefined' ? window.__REELKEEPER__ : undefined;
  if (!found) throw new Error('the command bridge is not available');
  return found;
}

// Calls a command by name with a JSON argument object (or raw bytes: an ArrayBuffer or a typed
// array). Resolves with the command's JSON value; rejects with its error text, a plain string.
export function invoke(cmd, args = {}) {
  let target;
  try {
    target = bridge();
  } catch (e) {
    return Promise.reject(e.message);
  }
  return target.invoke(cmd, args);
}

// Hands bytes (a Blob) to the native side outside the bridge, for a call that follows and names
// them. Resolves with { name, size }, which that call passes on.
export function postBody(blob) {
  let target;
  try {
    target = bridge();
  } catch (e) {
    return Promise.reject(e.message);
  }
  return target.postBody(blob);
}

// Registers a function the native side may call by number (event handlers, channels).
export function registerCallback(callback, once = false) {
  return bridge().registerCallback(callback, once);
}

export function unregisterCallback(id) {
  bridge().unregisterCallback(id);
}

// Messages from the native side to the page, handed to onmessage in the order they were sent.
// Passed in a call's arguments, a channel travels as its callback number.
export class Channel {
  #next = 0;
  #early = new Map();

  constructor(onmessage = () => {}) {
    this.onmessage = onmessage;
    this.id = registerCallback(({ index, message }) => this.#receive(index, message));
  }

  // The native side numbers its messages; one that arrives ahead of its turn waits for the rest.
  #receive(index, message) {
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next);
      this.#early.delete(this.#next);
      this.#next += 1;
      this.onmessage(next);
    }
  }

  toJSON() {
    return this.id;
  }
}

// Subscribes to an event sent to the web views. The handler receives { event, id, payload }.
// Answers the unlisten function at once. The answer is also a promise-like: awaiting it waits for
// the native side's confirmation (and rejects with its error text), then gives the unlisten
// function. Unlistening before the confirmation ends the subscription as soon as it arrives.
export function listen(event, handler) {
  const callbackId = registerCallback(handler);
  const subscribed = invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId });
  let ended = false;
  subscribed.catch(() => unregisterCallback(callbackId));
  function unlisten() {
    if (ended) return Promise.resolve();
    ended = true;
    unregisterCallback(callbackId);
    return subscribed.then(
      (eventId) => invoke('plugin:event|unlisten', { event, eventId }),
      () => undefined,
    );
  }
  // A plain function as the settled value, so that awaiting does not unwrap it again.
  unlisten.then = (onConfirmed, onFailed) => subscribed.then(() => () => unlisten()).then(onConfirmed, onFailed);
  return unlisten;
}

// Sends an event to every web view's subscribers, the page's own included.
export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload });
}

// The separator of native paths on this system.
export function pathSeparator() {
  return bridge().pathSeparator;
}
