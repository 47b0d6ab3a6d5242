// The desktop around a session of the real program: a tray host, the window opened from the
// program's tray icon as a user does, and a pointer that keeps the screen changing.
import { execFileSync, spawn } from 'node:child_process';
import { sleep, until, windowsOf, withSession } from './webdriver_session.mjs';

function visibleNamed(pattern) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch (error) {
    if (error.status === 1) return [];  // no window matched
    throw error;
  }
}

function geometry(id) {
  const text = execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' });
  const match = /Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+)/.exec(text);
  return match ? { x: +match[1], y: +match[2], width: +match[3], height: +match[4] } : null;
}

// An XEmbed tray host in the top left corner; answers once its panel shows.
export async function startTrayHost() {
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'pixel', '--width', '48',
    '--heighttype', 'pixel', '--height', '48', '--SetDockType', 'false', '--SetPartialStrut', 'false',
    '--expand', 'false'], { stdio: 'ignore' });
  await until('the tray host\'s panel', 20000, async () => ({ done: visibleNamed('^panel$').length > 0 }));
  return trayer;
}

// A session of the program (see withSession) beside a tray host that ends with it.
export async function withTraySession(program, body) {
  const trayer = await startTrayHost();
  try {
    return await withSession(program, body);
  } finally {
    trayer.kill('SIGTERM');
  }
}

// A left click on the program's tray icon, then waits until the page itself is shown.
export async function openFromTray(client, pid) {
  const icon = await until('the tray icon', 20000, async () => {
    const found = windowsOf(pid, true).map(geometry).find((w) => w && w.width <= 48);
    return { done: found !== undefined, value: found };
  });
  execFileSync('xdotool', ['mousemove', String(icon.x + icon.width / 2), String(icon.y + icon.height / 2)]);
  execFileSync('xdotool', ['click', '1']);
  await until('the page shown', 20000, async () => {
    const seen = await client.script('return { visibility: document.visibilityState, width: innerWidth };');
    return { done: seen.visibility === 'visible' && seen.width > 0, value: seen };
  });
}

function programWindow(pid) {
  const window = windowsOf(pid, true).find((id) => geometry(id)?.width > 48);
  if (window === undefined) throw new Error('no window of the program to capture');
  return window;
}

// What the program's window shows on the X server, as a PNG: the picture its user sees. (The
// driver's own screenshot never answers while a web view that draws in software has previews
// with a picture in view, though the window itself keeps painting and playing them.)
export function windowShot(pid, file) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'x11grab', '-draw_mouse', '0', '-window_id', programWindow(pid),
    '-i', process.env.DISPLAY, '-frames:v', '1', file]);
}

// One part of the window as the X server shows it, grey bytes row by row; `rect` in window pixels.
export function windowPart(pid, { x, y, width, height }) {
  const crop = `crop=${Math.floor(width)}:${Math.floor(height)}:${Math.ceil(x)}:${Math.ceil(y)}`;
  return execFileSync('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-window_id', programWindow(pid),
    '-i', process.env.DISPLAY, '-frames:v', '1', '-vf', crop, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
  { maxBuffer: 1 << 24 });
}

// Moves the pointer while a capture runs, so the screen has changes to record.
export async function busyScreen(ms) {
  const end = Date.now() + ms;
  for (let i = 0; Date.now() < end; i += 1) {
    execFileSync('xdotool', ['mousemove', String(100 + (i % 40) * 10), String(100 + (i % 17) * 10)]);
    await sleep(50);
  }
}
