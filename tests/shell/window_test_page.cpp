#include "window_test_page.h"

namespace reelkeeper::test {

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
  await report('not_allowed', await invoke('plugin:fs|read_dir', { path: '/' }).catch(failure));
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
  await report('done', {});
})().catch((e) => report('failed', String(e)));
</script>
</body></html>
)HTML";
}

std::string driven_test_page() {
    return R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Shell Driven Page</title></head>
<body><p id="status">bereit</p></body></html>
)HTML";
}

}  // namespace reelkeeper::test
