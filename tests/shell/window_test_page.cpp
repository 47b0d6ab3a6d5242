/*
 * Builds the HTML pages the test application serves: the main page that walks through every bridge
 * step, the origin page with its port filled in, the frame page the loopback server returns, and a
 * bare page for WebDriver sessions. Each scripted page reports every step through the report
 * command, whose final step ends the application. Any thrown error is reported as a failed step.
 */
#include "window_test_page.h"

namespace reelkeeper::test {

// Steps run one after another, each awaited, so the output order follows the script. The channel
// step resolves only once all 100 messages have arrived.
std::string window_test_page() {
    return R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell Test Page</title></head>
<body>
<p id="status">läuft</p>
<script type="module">
import { Channel, invoke, listen } from './core.js';

const report = (step, detail) => invoke('report', { step, detail });
const failure = (e) => ({ rejected: e, type: typeof e });

(async () => {
  await report('loaded', { visibility: document.visibilityState, origin: location.origin + location.pathname });
  await report('greet', await invoke('greet', { name: 'Ana' }));
  const served = async (path) => {
    const r = await fetch(path);
    const text = await r.text();
    return { status: r.status, type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy'),
             startPage: text.includes('Shell Test Page') };
  };
  await report('served', { root: await served('/'), script: await served('./core.js'),
                           missing: await served('./nothing-here.js') });
  await report('unknown', await invoke('Greet', {}).catch(failure));
  await report('not_allowed', {
    copy: await invoke('plugin:fs|copy_file', { fromPath: '/a', toPath: '/b' }).catch(failure),
    open: await invoke('plugin:shell|open', { path: 'https://example.org' }).catch(failure),
  });
  await report('granted', await invoke('plugin:fs|read_dir', { path: '/' }));
  await report('bytes', await invoke('byte_count', new Uint8Array([1, 2, 3, 250])));
  await report('async', await invoke('echo_from_worker', { value: 'über' }));
  await report('async_error', await invoke('fail_from_worker', {}).catch(failure));

  const heard = new Promise((resolve) => {
    const unlisten = listen('ping', (event) => { unlisten(); resolve(event); });
  });
  const confirmed = await listen('confirm', () => {});
  await report('listening', typeof confirmed);
  await invoke('emit_from_worker', { payload: { n: 1, text: 'Grüße' } });
  const event = await heard;
  await report('event', { event: event.event, payload: event.payload });
  const burst = await new Promise((resolve) => {
    const heard = [];
    const channel = new Channel((message) => {
      heard.push(message.n);
      if (heard.length === 100) resolve(heard);
    });
    invoke('channel_burst', { onMessage: channel });
  });
  await report('channel', { count: burst.length, workerInOrder: burst.filter((n) => n >= 0).every((n, i) => n === 2 * i) });
  await report('shown', await invoke('show_main', {}));
  await report('window_queries', {
    title: await invoke('plugin:window|title', {}),
    innerSize: await invoke('plugin:window|inner_size', { label: 'main' }),
    scaleFactor: await invoke('plugin:window|scale_factor', {}),
    visible: await invoke('plugin:window|is_visible', {}),
    windows: await invoke('plugin:window|get_all_windows', {}),
    monitors: (await invoke('plugin:window|available_monitors', {})).length,
    maximize: await invoke('plugin:window|internal_toggle_maximize', {}).catch(failure),
  });
  await report('done', {});
})().catch((e) => report('failed', String(e)));
</script>
</body></html>
)HTML";
}

// The inline frame is sandboxed with only scripts allowed, giving it an origin of its own, and
// both remote URLs point at the loopback server's port. The top frame waits 1.5 seconds after
// trying to load a data: page before making its own write_marker call. The inline answer races a
// 20-second timeout, so the run always reaches origin_done.
std::string origin_test_page(int port) {
    std::string page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell Origin Page</title></head>
<body>
<script type="module">
import { invoke } from './core.js';

const report = (step, detail) => invoke('report', { step, detail });
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const heard = [];
let inlineAnswered;
const inlineAnswer = new Promise((resolve) => { inlineAnswered = resolve; });
window.addEventListener('message', (e) => {
  heard.push(e.data);
  if (e.data && e.data.inline !== undefined) inlineAnswered(e.data.inline);
});

(async () => {
  // A frame of a web server: it would post to the handler and tell this page it ran.
  const remote = document.createElement('iframe');
  remote.src = 'http://127.0.0.1:PORT/frame.html';
  document.body.appendChild(remote);
  // A frame in a sandbox of an origin of its own: it reaches the handler, but not the secret.
  const inline = document.createElement('iframe');
  inline.sandbox = 'allow-scripts';
  inline.srcdoc = `<script>
    window.webkit.messageHandlers.reelkeeper
      .postMessage(JSON.stringify({ cmd: 'write_marker', payload: { who: 'inline frame' } }))
      .then((a) => parent.postMessage({ inline: a }, '*'), (e) => parent.postMessage({ inline: 'threw ' + e }, '*'));
  <\/script>`;
  document.body.appendChild(inline);
  const opened = window.open('http://127.0.0.1:PORT/popup.html');
  await report('inline', await Promise.race([inlineAnswer, wait(20000).then(() => 'no answer')]));

  // The top frame to a page of its own that would call at once.
  const call = "window.webkit.messageHandlers.reelkeeper.postMessage(JSON.stringify({cmd:'write_marker',payload:{who:'data page'}}))";
  try { location.href = 'data:text/html,<script>' + encodeURIComponent(call) + '<\/script>'; } catch (e) {}
  await wait(1500);
  await invoke('write_marker', { who: 'top frame' });
  await report('origin_done', { href: location.href, heard, opened: opened !== null && opened !== undefined });
})().catch((e) => report('origin_failed', String(e)));
</script>
</body></html>
)HTML";
    for (std::size_t at; (at = page.find("PORT")) != std::string::npos;) page.replace(at, 4, std::to_string(port));
    return page;
}

// Served for every loopback request: it tells its parent it ran and, if the bridge exists there,
// calls write_marker as the remote frame; the origin test expects neither to happen.
std::string origin_frame_page() {
    return R"HTML(<!doctype html><html><body><script>
  parent.postMessage({ remote: 'ran' }, '*');
  if (window.webkit) window.webkit.messageHandlers.reelkeeper
    .postMessage(JSON.stringify({ cmd: 'write_marker', payload: { who: 'remote frame' } }));
</script></body></html>
)HTML";
}

// The page has no script, so a WebDriver session drives the application only through the scripts
// it sends.
std::string driven_test_page() {
    return R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell Driven Page</title></head>
<body><p id="status">bereit</p></body></html>
)HTML";
}

}  // namespace reelkeeper::test
