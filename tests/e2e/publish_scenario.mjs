// Publishes one large clip through the real page against a loopback service and writes what the
// service received and how the page and the program fared meanwhile, as JSON.
//
//   node publish_scenario.mjs <program> <report.json> <clip> <service port> [--bench]
//
// <clip> lies in the page's default output folder. The service holds the upload half-way while
// the page's bridge and timers are watched, and lets it go on once the page has answered a few
// bridge calls and run a few timer turns (or after a minute). With --bench nothing is held, and the
// same service then also takes the clip from curl, for comparison. DISPLAY must name a private X
// server, HOME a private folder, and a session bus with an unlocked keyring must be running.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { until, withSession } from './webdriver_session.mjs';

const [program, reportFile, clip, servicePort, ...options] = process.argv.slice(2);
const TOKEN = 'e2e-publish-token';
const TITLE = 'Großer Clip';
const bench = options.includes('--bench');
const report = { uploads: [], requests: [] };

// The parts of a multipart/form-data body by name: their head and their bytes.
function formParts(body, contentType) {
  const boundary = /boundary=(.+)$/.exec(contentType ?? '')?.[1];
  if (!boundary) return {};
  const parts = {};
  const delimiter = Buffer.from(`--${boundary}`);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString('utf8');
    const name = /name="([^"]*)"/.exec(head)?.[1];
    parts[name] = { head, bytes: part.subarray(split + 4) };
    at = next;
  }
  return parts;
}

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A 1 GB answer, written as fast as the client takes it; `huge.sent` counts what went out.
const huge = { sent: 0, size: 1024 * 1024 * 1024 };
function sendHuge(response) {
  response.writeHead(200, { 'content-length': huge.size });
  const piece = Buffer.alloc(1024 * 1024, 7);
  const more = () => {
    while (huge.sent < huge.size) {
      huge.sent += piece.length;
      if (!response.write(piece)) return response.once('drain', more);
    }
    return response.end();
  };
  response.on('close', () => { huge.closed = true; });
  more();
}

// The service: holds a page's upload half-way until `hold.release` is called.
const hold = {};
let answeredAt = null;
hold.reached = new Promise((resolve) => { hold.onReached = resolve; });
hold.released = new Promise((resolve) => { hold.release = resolve; });
const server = http.createServer((request, response) => {
  const chunks = [];
  let received = 0;
  const started = Date.now();
  const fromPage = request.headers['user-agent'] === undefined || !request.headers['user-agent'].startsWith('curl');
  let firstByteAt = null;
  request.on('data', (chunk) => {
    if (firstByteAt === null) firstByteAt = Date.now();
    chunks.push(chunk);
    received += chunk.length;
    if (!bench && fromPage && request.url === '/api/clips/upload' && received >= 30 * 1024 * 1024 && !hold.held) {
      hold.held = true;
      request.pause();
      hold.onReached(Date.now());
      hold.released.then(() => request.resume());
    }
  });
  request.on('end', () => {
    if (request.url === '/api/clips/huge') return sendHuge(response);
    const body = Buffer.concat(chunks);
    report.requests.push({ method: request.method, url: request.url, authorization: request.headers.authorization });
    if (request.url === '/api/clips/upload') {
      const parts = formParts(body, request.headers['content-type']);
      report.uploads.push({
        from: fromPage ? 'page' : 'curl', ms: Date.now() - started, size: body.length,
        firstByteAfterAnswerMs: fromPage ? firstByteAt - answeredAt : undefined, receiveMs: Date.now() - firstByteAt,
        videoHead: parts.video?.head, videoSize: parts.video?.bytes.length,
        videoSha256: parts.video && digest(parts.video.bytes), title: parts.title?.bytes.toString('utf8'),
      });
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ clip_id: 9 }));
    } else {
      response.writeHead(request.url === '/api/clips/9/publish' ? 204 : 404).end();
    }
  });
});
await new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(Number(servicePort), '127.0.0.1', resolve);
});

// The resident size of a process and of its children (the web view's own processes), in kB.
function residentKb(pid) {
  const own = (id) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${id}/status`, 'utf8'))?.[1] ?? 0);
  let children = 0;
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      if (fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1] === String(pid)) children += own(entry);
    } catch { /* gone meanwhile */ }
  }
  return { program: own(pid), children };
}

// In the page: a 50 ms timer and a greet call every 50 ms, each noting how late or slow it was.
const START_WATCH = `
  const watch = { ticks: [], greets: [] };
  window.__watch = watch;
  let due = performance.now() + 50;
  watch.timer = setInterval(() => {
    const now = performance.now();
    watch.ticks.push({ at: Date.now(), late: Math.max(0, now - due) });
    due = now + 50;
  }, 50);
  (async () => {
    while (!watch.stop) {
      const sent = performance.now();
      await window.__REELKEEPER__.invoke('greet', { name: 'Ana' });
      watch.greets.push({ at: Date.now(), ms: performance.now() - sent });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
`;

const STATE = `
  const status = document.querySelector('.controls .status');
  const watch = window.__watch;
  return { status: status ? status.textContent : null,
           cards: [...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent),
           watch: watch ? { ticks: watch.ticks, greets: watch.greets } : null };
`;

// Types into a field the page controls, as an input event does.
const TYPE_INTO = `
  const [selector, text] = arguments;
  const input = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
`;
const CLICK = `
  const [text, card] = arguments;
  const scope = card ? [...document.querySelectorAll('.clip-card')]
    .find((c) => c.querySelector('.clip-name').textContent === card) : document;
  [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text).click();
`;

const { error, driverLog } = await withSession(program, async (client, { pid }) => {
  const name = path.basename(clip);
  await until('the clip\'s card', 30000, async () => {
    const seen = await client.script(STATE);
    return { done: seen.cards.includes(name), value: seen };
  });
  await client.script(CLICK, ['Einstellungen', null]);
  await client.script(TYPE_INTO, ['.settings input[type="password"]', TOKEN]);
  await client.script(CLICK, ['Clips', null]);
  await client.script(CLICK, ['Veröffentlichen', name]);
  const rssBefore = residentKb(pid);
  let rssPeak = rssBefore;
  const sample = setInterval(() => {
    try {
      const now = residentKb(pid);
      if (now.program > rssPeak.program) rssPeak = { ...rssPeak, program: now.program };
      if (now.children > rssPeak.children) rssPeak = { ...rssPeak, children: now.children };
    } catch { /* the program ended */ }
  }, 20);
  report.asked = await until('the title prompt', 60000, async () => ({ done: true, value: await client.alertText() }));
  await client.answerPrompt(TITLE);
  const answered = Date.now();
  answeredAt = answered;
  await client.script(START_WATCH);

  // Let the upload go on once the page has shown itself live while it is held, or after 60 s.
  const heldAt = bench ? answered : await hold.reached;
  if (!bench) await until('the page live while the upload is held', 60000, async () => {
    const { watch } = await client.script(STATE);
    const after = (list) => list.filter((e) => e.at > heldAt).length;
    return { done: after(watch.greets) >= 3 && after(watch.ticks) >= 3, value: watch };
  }).catch(() => undefined);
  hold.release();
  const final = await until('the outcome in the status line', 120000, async () => {
    const seen = await client.script(STATE);
    return { done: /^(Veröffentlicht|Fehler beim Veröffentlichen): /.test(seen.status ?? ''), value: seen };
  });
  clearInterval(sample);
  await client.script('window.__watch.stop = true; clearInterval(window.__watch.timer);');
  const during = (list) => list.filter((e) => e.at > heldAt);
  report.status = final.status;
  report.publishMs = Date.now() - answered;
  report.live = { greetsWhileHeld: during(final.watch.greets).length, ticksWhileHeld: during(final.watch.ticks).length };
  report.worst = {
    greetMs: Math.max(0, ...final.watch.greets.map((g) => g.ms)),
    timerLateMs: Math.max(0, ...final.watch.ticks.map((t) => t.late)),
    greets: final.watch.greets.length,
    ticks: final.watch.ticks.length,
  };
  report.rssKb = { before: rssBefore, peak: rssPeak };

  if (bench) {
    // A 1 GB answer the page never reads: the program's growth once the sending has stopped.
    const before = residentKb(pid);
    await client.asyncScript(`
      const done = arguments[arguments.length - 1];
      const invoke = window.__REELKEEPER__.invoke;
      (async () => {
        const rid = await invoke('plugin:http|fetch', { method: 'GET', url: arguments[0] });
        window.__unread = await invoke('plugin:http|fetch_send', { rid });
      })().then(() => done(null), (e) => done(String(e)));
    `, [`http://127.0.0.1:${servicePort}/api/clips/huge`]);
    let last = -1;
    await until('the huge answer to stop moving', 60000, async () => {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const moved = huge.sent !== last;
      last = huge.sent;
      return { done: !moved || huge.sent >= huge.size, value: huge.sent };
    });
    report.unread = { sentBytes: huge.sent, rssKb: { before, after: residentKb(pid) } };
  }
});
if (error) report.error = error;
report.driverLog = driverLog;

report.clipSha256 = digest(fs.readFileSync(clip));
if (bench) {
  const times = [];
  for (let i = 0; i < 3; i += 1) {
    const started = Date.now();
    // Not synchronously: the service answering it runs in this process.
    await promisify(execFile)('curl', ['-s', '-o', '/dev/null', '-H', `Authorization: Bearer ${TOKEN}`, '-F', `video=@${clip};type=video/mp4`,
      '-F', `title=${TITLE}`, `http://127.0.0.1:${servicePort}/api/clips/upload`]);
    times.push(Date.now() - started);
  }
  report.curlMs = times.sort((a, b) => a - b)[1];
}
server.close();
fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
