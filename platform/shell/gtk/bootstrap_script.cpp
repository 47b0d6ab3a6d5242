/*
 * Builds the first script that runs in each page's top frame. A few constants are written ahead of
 * the fixed script body, all inside one function that is called at once, so the bridge object is
 * the only global it adds. The body's invoke turns a command and payload into one JSON text with
 * the load's secret, posts it through the message handler and settles on the native answer; when
 * the answer begins with "bytes:" it fetches the bytes by name instead. postBody sends a Blob
 * ahead under a random name, and the callback table lets native code reach page functions by
 * number. The object is frozen and defined neither writable nor configurable, so the page cannot
 * swap its functions.
 */
#include "bootstrap_script.h"

#include "detail/answer_bytes.h"
#include "detail/page_global.h"
#include "shell/request_bodies.h"

namespace shell::gtk {
namespace {

// Calls go out as one JSON text through the message handler with reply; the answer comes back as
// {"value": ...} or {"error": "..."} and settles the promise with exactly that value or text.
// Every call carries this load's secret, which lives in this closure only: inner frames see the
// message handler too, but cannot read it, so their calls are refused natively. The post function
// is taken now, before any script of the page could replace it to read the secret.
constexpr const char* script_body = R"JS(
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[HANDLER];
  var post = handler ? handler.postMessage.bind(handler) : null;
  var callbacks = new Map();
  var nextCallback = 1;
  function registerCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }
  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  // Taken before the page's own scripts run, so the page cannot stand in for it.
  var fetchOwn = window.fetch.bind(window);
  function fetchBytes(name) {
    // From the asset server when it runs: the local origin's own scheme is far slower for large bodies.
    var base = ASSET_BASE ? ASSET_BASE.slice(0, -1) : '';
    return fetchOwn(base + BYTES_PATH + name, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw 'the answer bytes are gone';
      return response.arrayBuffer();
    });
  }
  // Bytes for a later call are posted under a fresh name, so they never become text on the way:
  // as the Blob itself to the asset server, which the network process streams without the page
  // reading it; else to the page's own origin as one buffer (the web view's process ends when a
  // Blob is posted to its own scheme).
  function postBody(blob) {
    var random = crypto.getRandomValues(new Uint8Array(16));
    var name = Array.prototype.map.call(random, function (b) { return (b + 256).toString(16).slice(1); }).join('');
    var posted = ASSET_BASE
      ? fetchOwn(ASSET_BASE.slice(0, -1) + BODY_PATH + name, { method: 'POST', body: blob, cache: 'no-store' })
      : blob.arrayBuffer().then(function (bytes) {
          return fetchOwn(BODY_PATH + name, { method: 'POST', body: bytes, cache: 'no-store' });
        });
    return posted.then(function (response) {
      if (!response.ok) throw 'the request body was not taken';
      return { name: name, size: blob.size };
    });
  }
  function messageFor(cmd, payload) {
    if (payload instanceof ArrayBuffer) payload = new Uint8Array(payload);
    if (ArrayBuffer.isView(payload)) {
      var bytes = new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
      return JSON.stringify({ cmd: cmd, bytes: toBase64(bytes), secret: SECRET });
    }
    return JSON.stringify({ cmd: cmd, payload: payload === undefined ? {} : payload, secret: SECRET });
  }
  function textOf(e) { return String(e && e.message !== undefined ? e.message : e); }
  function invoke(cmd, payload) {
    if (!post) return Promise.reject('the command bridge is not available');
    var message;
    try { message = messageFor(String(cmd), payload); } catch (e) { return Promise.reject(textOf(e)); }
    return post(message).then(function (answer) {
      // A call whose answer was dropped natively comes back without one.
      if (typeof answer !== 'string') throw 'the call ended without an answer';
      if (answer.startsWith('bytes:')) return fetchBytes(answer.substring(6));
      var parsed = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(parsed, 'error')) throw parsed.error;
      return parsed.value;
    }, function (e) { throw textOf(e); });
  }
  Object.defineProperty(window, GLOBAL, {
    value: Object.freeze({
      invoke: invoke,
      postBody: postBody,
      registerCallback: registerCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
      pathSeparator: '/',
      assetBase: ASSET_BASE
    }),
    writable: false,
    configurable: false
  });
)JS";

}  // namespace

// Each value is spliced into JavaScript source. The secret, handler name, global name and both
// paths go inside single quotes with nothing escaped, so none may hold a quote, backslash or line
// break. Only asset_base goes through Json(...).dump(), which quotes and escapes it; an empty one
// becomes "", which the script treats as false, so bytes and bodies then go to the page's own
// origin.
std::string bootstrap_script(std::string_view secret, const std::string& asset_base) {
    // Copied once because it is used twice: as the guard's property name and as GLOBAL.
    const std::string global = shell::detail::page_global;
    // The guard returns early when the global already exists, so a second run in the same page
    // leaves the first bridge and its secret in place. ASSET_BASE.slice(0, -1) in the body drops
    // asset_base's last character before BYTES_PATH or BODY_PATH is appended.
    return std::string("(function () {\n'use strict';\nif (window['") + global + "']) return;\nvar HANDLER = '" +
           message_handler_name + "';\nvar GLOBAL = '" + global + "';\nvar SECRET = '" + std::string(secret) +
           "';\nvar BYTES_PATH = '" + std::string(detail::answer_bytes_path) + "';\nvar BODY_PATH = '" +
           std::string(request_body_path) + "';\nvar ASSET_BASE = " + Json(asset_base).dump() + ";\n" + script_body +
           "})();\n";
}

}  // namespace shell::gtk
