// The clip library and the controls through the real window: a grid of many clips that scrolls
// with every card whole, the web view's memory with 100 clips, and the controls after stops that
// fail and a recording that ends by itself. Writes each step's outcome as JSON.
//
//   node library_scenario.mjs <program> <report.json> <clip folder> [memory]
//
// DISPLAY must name a private X server with a monitor LEFT that holds 0,0, HOME a private
// folder, <clip folder> the page's default output folder (not there yet), and a session
// bus with an unlocked keyring must be running. With "memory" only the memory step runs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openFromTray, startTrayHost, windowPart } from './desktop_session.mjs';
import { sleep, until, withSession } from './webdriver_session.mjs';

const [program, reportFile, outputDir, mode] = process.argv.slice(2);
const memoryOnly = mode === 'memory';
const report = { steps: [] };

// One tiny real clip, copied under the program's own naming; the newest name comes first.
function fillFolder(count) {
  const sample = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'library-clip-')), 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=30:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', sample]);
  fs.mkdirSync(outputDir, { recursive: true });
  const names = fs.readdirSync(outputDir);
  for (let i = names.length; i < count; i += 1) {
    fs.copyFileSync(sample, path.join(outputDir, `MarrowFin-Clip_${1765880000 + i}.mp4`));
  }
  fs.rmSync(path.dirname(sample), { recursive: true });
}

// Resident memory of the web view's processes below the program, in MiB.
function webMemoryMiB(pid) {
  let kib = 0;
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    try {
      const status = fs.readFileSync(`/proc/${next}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      if (/^WebKit(WebProces|NetworkPr)/.test(name)) kib += Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      for (const task of fs.readdirSync(`/proc/${next}/task`)) {
        try {
          queue.push(...fs.readFileSync(`/proc/${next}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
        } catch { /* the thread ended meanwhile */ }
      }
    } catch { /* the process ended meanwhile */ }
  }
  return Math.round(kib / 1024);
}

// The grid's scroll position, the controls bar's place and what the cards in view show.
const GRID_STATE = `
  const grid = document.querySelector('.clip-grid');
  const view = grid.getBoundingClientRect();
  // Cards whose preview shows in the grid's visible part.
  const inView = [...grid.querySelectorAll('.clip-card')].filter((card) => {
    const r = card.querySelector('video').getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  });
  return {
    cards: grid.querySelectorAll('.clip-card').length,
    scrollTop: grid.scrollTop, scrollHeight: grid.scrollHeight, clientHeight: grid.clientHeight,
    controlsTop: document.querySelector('.controls').getBoundingClientRect().top,
    inView: inView.map((card) => {
      const video = card.querySelector('video');
      return { name: card.querySelector('.clip-name').textContent, readyState: video.readyState,
        width: video.videoWidth, error: video.error && video.error.code, controls: video.controls };
    }),
    withSource: grid.querySelectorAll('video[src]').length,
    // Cards within half a grid height of the visible part: at most these may hold a source.
    nearView: [...grid.querySelectorAll('.clip-card')].filter((card) => {
      const r = card.getBoundingClientRect();
      return r.bottom > view.top - view.height / 2 && r.top < view.bottom + view.height / 2;
    }).length,
  };
`;

// Scrolls the grid, as a user does, to bring each card's name and buttons into view in turn;
// answers those that are not the element at their own centre, so hidden or squeezed ones show.
// (Scrolling an element into view would also scroll the card that clips it, which no user can.)
const EVERY_PART_REACHABLE = `
  const grid = document.querySelector('.clip-grid');
  const missed = [];
  const controlsTop = [];
  for (const card of grid.querySelectorAll('.clip-card')) {
    for (const part of [card.querySelector('.clip-name'), ...card.querySelectorAll('.clip-actions button')]) {
      const view = grid.getBoundingClientRect();
      const at = part.getBoundingClientRect();
      grid.scrollTop += at.top - view.top - (view.height - at.height) / 2;
      const r = part.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (r.height < 1 || !(hit === part || part.contains(hit))) {
        missed.push({ card: card.querySelector('.clip-name').textContent, part: part.textContent, height: r.height });
      }
      controlsTop.push(document.querySelector('.controls').getBoundingClientRect().top);
    }
  }
  return { missed, controlsTops: [...new Set(controlsTop)], maxScrollTop: grid.scrollTop };
`;

async function step(name, body) {
  try {
    report.steps.push({ name, ok: true, detail: (await body()) ?? null });
  } catch (error) {
    report.steps.push({ name, ok: false, detail: String(error && error.stack ? error.stack : error) });
  }
}

// Moves the pointer while a capture runs, so the screen has changes to record.
async function busyScreen(ms) {
  const end = Date.now() + ms;
  for (let i = 0; Date.now() < end; i += 1) {
    execFileSync('xdotool', ['mousemove', String(100 + (i % 40) * 10), String(100 + (i % 17) * 10)]);
    await sleep(50);
  }
}

async function run(client, { pid }) {
  await openFromTray(client, pid);
  const grid = () => client.script(GRID_STATE);
  const status = () => client.script(`return document.querySelector('.controls .status')?.textContent ?? null;`);
  const buttons = () => client.script(`return [...document.querySelectorAll('.controls button')]
    .map((b) => [b.textContent, b.disabled]);`);
  const waitGrid = (what, test, ms = 60000) =>
    until(what, ms, async () => {
      const seen = await grid();
      return { done: test(seen), value: seen };
    });
  // Every card in view has its first frame (or its error, which the caller reports).
  const pictured = (seen) => seen.inView.length > 0 && seen.inView.every((c) => (c.readyState >= 2 && c.width > 0) || c.error);
  const scrollTo = (top) => client.script('document.querySelector(".clip-grid").scrollTop = arguments[0];', [top]);
  // Plays the first preview in view until its time moves on, then pauses it again.
  const PLAY_FIRST_IN_VIEW = `
    const done = arguments[arguments.length - 1];
    const grid = document.querySelector('.clip-grid');
    const video = grid.querySelector('.clip-card video');
    const answer = () => { video.pause(); done({ currentTime: video.currentTime, error: video.error && video.error.code }); };
    video.addEventListener('timeupdate', () => { if (video.currentTime > 0) answer(); });
    video.addEventListener('error', answer);
    video.play().catch((error) => done({ rejected: String(error) }));
  `;

  // The first preview as the window shows it, where the clip's counter ticks and no control
  // overlaps: still before it plays, another picture while it plays, so the web view paints the
  // clip's pictures and not only decodes them.
  const paintedWhilePlaying = async () => {
    const rect = await client.script(`
      const r = document.querySelector('.clip-grid .clip-card video').getBoundingClientRect();
      return { x: r.left + r.width * 0.7, y: r.top + r.height * 0.35, width: r.width * 0.22, height: r.height * 0.35 };`);
    let still = windowPart(pid, rect);
    await until('a still picture of the paused preview', 15000, async () => {
      const next = windowPart(pid, rect);
      const done = next.equals(still);
      still = next;
      return { done };
    });
    await client.script('const video = document.querySelector(".clip-grid .clip-card video"); video.loop = true; video.play();');
    try {
      await until('another picture of the playing preview', 15000, async () => ({ done: !windowPart(pid, rect).equals(still) }));
      return { shades: new Set(still).size, changed: true };
    } catch {
      return { shades: new Set(still).size, changed: false };
    } finally {
      await client.script('document.querySelector(".clip-grid .clip-card video").pause();');
    }
  };

  if (!memoryOnly) {
    await step('nine clips', async () => {
      await waitGrid('nine cards', (s) => s.cards === 9);
      const before = await grid();
      const size = await client.script('return [innerWidth, innerHeight];');
      const reach = await client.script(EVERY_PART_REACHABLE);
      return { size, before, ...reach };
    });
  }

  await step('memory', async () => {
    if (!memoryOnly) {
      // A deleted card reloads the list, which then holds the folder's 100 clips.
      fillFolder(101);
      await waitGrid('the cards of the clips view', (s) => s.cards > 0);
      await client.click(await client.find('xpath', '(//div[@class="clip-card"])[1]//button[normalize-space(.)="🗑️"]'));
    }
    const atTop = await waitGrid('100 cards, those in view with a picture', (s) => s.cards === 100 && pictured(s), 120000);
    const start = webMemoryMiB(pid);
    const passes = [];
    for (let top = 0; ; top += atTop.clientHeight) {
      await scrollTo(top);
      const seen = await waitGrid(`pictures at ${top}`, (s) => s.scrollTop >= Math.min(top, s.scrollHeight - s.clientHeight) - 1 && pictured(s), 60000);
      passes.push({ top: seen.scrollTop, mib: webMemoryMiB(pid), withSource: seen.withSource, nearView: seen.nearView });
      if (seen.scrollTop + seen.clientHeight >= seen.scrollHeight - 1) break;
    }
    await scrollTo(0);
    const back = await waitGrid('the top again with pictures', (s) => s.scrollTop === 0 && pictured(s), 60000);
    const end = webMemoryMiB(pid);
    // The web view's own floor: the settings view holds no preview at all.
    await client.click(await client.button('Einstellungen', '//nav'));
    await until('the settings view', 20000, async () => ({ done: await client.script('return !document.querySelector(".clip-grid");') }));
    const withoutPreviews = webMemoryMiB(pid);
    await client.click(await client.button('Clips', '//nav'));
    await waitGrid('the clips view again with pictures', (s) => s.cards === 100 && pictured(s));
    const played = await client.asyncScript(PLAY_FIRST_IN_VIEW);
    const painted = await paintedWhilePlaying();
    return { atTop, start, peak: Math.max(...passes.map((p) => p.mib)), passes, back, end, withoutPreviews, played,
      painted };
  });

  if (memoryOnly) return;

  await step('recording into a deleted folder', async () => {
    await client.click(await client.button('⏺ Aufnahme starten'));
    await until('the recording', 20000, async () => ({ done: (await status()) === 'Aufnahme läuft...' }));
    await busyScreen(1000);
    fs.rmSync(outputDir, { recursive: true, force: true });
    await client.click(await client.button('⏹ Aufnahme stoppen'));
    return until('the stop\'s answer', 20000, async () => {
      const seen = { status: await status(), buttons: await buttons() };
      return { done: seen.status !== 'Aufnahme läuft...', value: seen };
    });
  });

  await step('replay buffer whose folder goes', async () => {
    await client.click(await client.button('🔁 Replay-Buffer starten'));
    await until('the replay buffer', 20000, async () => ({ done: /^Replay-Buffer läuft/.test((await status()) ?? '') }));
    await busyScreen(1500);
    fs.rmSync(path.join(outputDir, '_buffer'), { recursive: true, force: true });
    // The next segment cannot be opened, which ends the capture; the page shows that by itself.
    await busyScreen(7000);
    return until('the end shown', 30000, async () => {
      const seen = { status: await status(), buttons: await buttons() };
      return { done: !/^Replay-Buffer läuft/.test(seen.status ?? ''), value: seen };
    });
  });

  await step('recording whose monitor goes', async () => {
    await client.click(await client.button('⏺ Aufnahme starten'));
    await until('the recording', 20000, async () => ({ done: (await status()) === 'Aufnahme läuft...' }));
    await busyScreen(1000);
    execFileSync('xrandr', ['--delmonitor', 'LEFT']);
    const shown = await until('the end shown', 30000, async () => {
      const seen = { status: await status(), buttons: await buttons() };
      return { done: seen.status !== 'Aufnahme läuft...', value: seen };
    });
    return { ...shown, onDisk: fs.readdirSync(outputDir).filter((name) => name.endsWith('.mp4')) };
  });
}

const trayer = await startTrayHost();
fillFolder(memoryOnly ? 100 : 9);
const { error, driverLog } = await withSession(program, run);
trayer.kill('SIGTERM');
if (error) report.error = error;
report.driverLog = driverLog;
fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
