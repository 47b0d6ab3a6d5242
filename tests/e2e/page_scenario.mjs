// A user's session with the real page: records, saves a replay clip with the hotkey, renames,
// deletes and publishes clips against a loopback service, changes settings, and takes two
// screenshots. Writes each step's outcome as JSON.
//
//   node page_scenario.mjs <program> <report.json> <screenshot folder> <clip folder> <service port>
//
// DISPLAY must name a private X server, HOME a private folder, <clip folder> the page's default
// output folder (not there yet), and a session bus with an unlocked keyring must be running. The
// program starts with its window hidden, so the scenario runs a tray host and opens the window from
// the tray icon, as a user does.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { busyScreen, openFromTray, windowShot, withTraySession } from './desktop_session.mjs';
import { scenarioReport } from './scenario_report.mjs';
import { sleep, until } from './webdriver_session.mjs';

const [program, reportFile, screenshotDir, outputDir, servicePort] = process.argv.slice(2);
const TOKEN = 'e2e-token-5f2c';
const { report, step, save } = scenarioReport(reportFile);

// The clip-sharing service: takes uploads with the bearer token, publishes them by id.
function startService() {
  const seen = [];
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization,
        contentType: request.headers['content-type'], body: body.toString('latin1') });
      if (request.headers.authorization !== `Bearer ${TOKEN}`) {
        response.writeHead(401).end('Unauthorized');
      } else if (request.method === 'POST' && request.url === '/api/clips/upload') {
        response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ clip_id: 731 }));
      } else if (request.method === 'POST' && request.url === '/api/clips/731/publish') {
        response.writeHead(204).end();
      } else {
        response.writeHead(404).end('Not Found');
      }
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(servicePort), '127.0.0.1', () => resolve({ server, seen }));
  });
}

const PAGE_STATE = `
  const status = document.querySelector('.controls .status');
  return {
    status: status ? status.textContent : null,
    cards: [...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent),
  };
`;

// Resolves once the card's preview has its metadata, with what the video element knows. A card
// near view gets its player, the element with the source, a moment after it appears.
const PREVIEW_METADATA = `
  const done = arguments[arguments.length - 1];
  const name = arguments[0];
  const withPlayer = () => {
    const card = [...document.querySelectorAll('.clip-card')]
      .find((c) => c.querySelector('.clip-name').textContent === name);
    const video = card && card.querySelector('video[src]');
    if (!video) return setTimeout(withPlayer, 50);
    const answer = () => done({ duration: video.duration, readyState: video.readyState, preload: video.preload,
      src: video.currentSrc, width: video.videoWidth, error: video.error && video.error.code });
    if (video.readyState >= 1 || video.error) answer();
    else {
      video.addEventListener('loadedmetadata', answer);
      video.addEventListener('error', answer);
    }
  };
  withPlayer();
`;

// Resolves once the card's preview has sought to the given share of its duration, with where it landed.
const PREVIEW_SEEK = `
  const done = arguments[arguments.length - 1];
  const card = [...document.querySelectorAll('.clip-card')]
    .find((c) => c.querySelector('.clip-name').textContent === arguments[0]);
  const video = card.querySelector('video');
  const target = video.duration * arguments[1];
  video.addEventListener('seeked', () => done({ target, currentTime: video.currentTime }), { once: true });
  video.addEventListener('error', () => done({ target, error: video.error && video.error.code }), { once: true });
  video.currentTime = target;
`;

async function run(client, { pid }) {
  await openFromTray(client, pid);
  const state = () => client.script(PAGE_STATE);
  const waitFor = (what, test, ms = 20000) =>
    until(what, ms, async () => {
      const seen = await state();
      return { done: test(seen), value: seen };
    });
  const waitStatus = (pattern, ms) =>
    waitFor(`status ${pattern}`, (s) => (typeof pattern === 'string' ? s.status === pattern : pattern.test(s.status ?? '')), ms);
  const card = (name) => `//div[@class="clip-card"][div[@class="clip-name"][.=${JSON.stringify(name)}]]`;
  const tab = async (name) => client.click(await client.button(name, '//nav'));

  async function record(ms) {
    await client.click(await client.button('⏺ Aufnahme starten'));
    await waitStatus('Aufnahme läuft...');
    await busyScreen(ms);
    const before = (await state()).cards;
    await client.click(await client.button('⏹ Aufnahme stoppen'));
    const after = await waitFor('the new recording\'s card', (s) => s.status === 'Aufnahme gestoppt.' && s.cards.length > before.length);
    return after.cards.find((name) => !before.includes(name));
  }

  await waitFor('the clips view', () => true);
  let recorded;
  await step('record', async () => {
    recorded = await record(10000);
    if (!/^MarrowFin-Clip_\d+\.mp4$/.test(recorded)) throw new Error(`unexpected card ${recorded}`);
    const preview = await client.asyncScript(PREVIEW_METADATA, [recorded]);
    const seek = await client.asyncScript(PREVIEW_SEEK, [recorded, 0.8]);
    const file = path.join(outputDir, recorded);
    const probed = fs.existsSync(file)
      ? Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file],
        { encoding: 'utf8' }))
      : null;
    return { card: recorded, preview, seek, probed, onDisk: fs.existsSync(file) };
  });

  let replay;
  await step('replay hotkey', async () => {
    await client.click(await client.button('🔁 Replay-Buffer starten'));
    await waitStatus('Replay-Buffer läuft (Alt+C zum Speichern).');
    try {
      await busyScreen(6500);
      // On a machine loaded by other tests a press has been seen to go unanswered; a second press
      // is allowed and reported, the saved clip is what this step holds to.
      let presses = 0;
      for (;;) {
        execFileSync('xdotool', ['key', 'alt+c']);
        presses += 1;
        try {
          await waitFor('the save to begin', (s) => s.status !== 'Replay-Buffer läuft (Alt+C zum Speichern).', 10000);
          break;
        } catch (error) {
          if (presses === 2) throw error;
        }
      }
      const saved = await waitStatus(/^Clip gespeichert: /, 30000);
      replay = saved.status.slice('Clip gespeichert: '.length);
      await waitFor('the replay clip\'s card', (s) => s.cards.includes(replay));
      return { status: saved.status, presses, cards: (await state()).cards };
    } finally {
      await client.click(await client.button('⏹ Replay-Buffer stoppen'));
      await waitStatus('Replay-Buffer gestoppt.');
    }
  });

  await step('screenshot clips', async () => {
    const added = [];
    while ((await state()).cards.length < 3) {
      await sleep(1100); // the next recording gets a later time stamp
      added.push(await record(1500));
    }
    const { cards } = await state();
    for (const name of cards) await client.asyncScript(PREVIEW_METADATA, [name]);
    windowShot(pid, path.join(screenshotDir, 'clips-view.png'));
    return { cards, added };
  });

  await step('rename', async () => {
    await client.click(await client.button('✏️', card(recorded)));
    const asked = await until('the rename prompt', 5000, async () => ({ done: true, value: await client.alertText() }));
    await client.answerPrompt('Erster Clip');
    const after = await waitFor('the renamed card', (s) => s.cards.includes('Erster Clip.mp4'));
    return { asked, cards: after.cards, onDisk: fs.readdirSync(outputDir).sort() };
  });

  await step('delete', async () => {
    await client.click(await client.button('🗑️', card('Erster Clip.mp4')));
    const after = await waitFor('the card to go', (s) => !s.cards.includes('Erster Clip.mp4'));
    return { cards: after.cards, onDisk: fs.readdirSync(outputDir).sort() };
  });

  await step('publish', async () => {
    await tab('Einstellungen');
    await client.type(await client.find('css selector', '.settings input[type="password"]'), TOKEN);
    await tab('Clips');
    await client.click(await client.button('Veröffentlichen', card(replay ?? (await state()).cards[0])));
    const asked = await until('the title prompt', 10000, async () => ({ done: true, value: await client.alertText() }));
    await client.answerPrompt('Mein Replay');
    const published = await waitStatus(/^(Veröffentlicht|Fehler beim Veröffentlichen): /, 20000);
    return { asked, status: published.status };
  });

  await step('settings', async () => {
    await tab('Einstellungen');
    const bitrate = await client.find('css selector', '.settings input[type="number"]');
    await client.clear(bitrate);
    await client.type(bitrate, '6000');
    const hotkey = await client.find('css selector', '.settings input[placeholder="z.B. Alt+C"]');
    await client.clear(hotkey);
    await client.type(hotkey, 'Alt+V');
    await until('the fields showing the change', 10000, async () => {
      const shown = await client.script(`return [...document.querySelectorAll('.settings input')].map((i) => i.value);`);
      return { done: shown.includes('6000') && shown.includes('Alt+V'), value: shown };
    });
    // The screenshot shows the last painted frame; two frames on, the change is painted.
    await client.asyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
    windowShot(pid, path.join(screenshotDir, 'settings-view.png'));
    const file = await until('settings.json with the change', 10000, async () => {
      const found = findFile(process.env.HOME, 'settings.json');
      const text = found ? fs.readFileSync(found, 'utf8') : '';
      return { done: text.includes('"Alt+V"'), value: { file: found, text } };
    });
    return file;
  });
}

function findFile(folder, name) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory() && !entry.isSymbolicLink()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

const service = await startService();
const session = await withTraySession(program, run);
service.server.close();
report.service = service.seen.map((request) => ({ ...request, body: request.body.length > 2000
  ? `${request.body.slice(0, 600)}…${request.body.slice(-400)}` : request.body }));
save(session);
