// Drives the real program through WebKitWebDriver and the desktop (xdotool, signals, the test
// X client) along a list of steps, and writes what each step saw as JSON.
//
//   node desktop_client.mjs <binary> <program> <steps.json> <report.json>
//
// <binary> is what the driver starts (a wrapper that notes the exit code), <program> the real
// executable inside it. Steps: {"invoke": cmd, "payload": ...}, {"script": body} (async script:
// call done(value)), {"sleep": ms}, {"tray": "open" | "quit"}, {"signal": "SIGTERM"}, {"drop": uri},
// {"keys": "alt+c"}, {"windows": true}, {"ended": ms} (waits for the program to end by itself and
// answers how long it took), {"dialog": ms} (waits for a window named with the product besides
// window main, answers its title and the window it stands over, and asks it to close).
import fs from 'node:fs';

import {
  CALL_SCRIPT, execFileSync, isProgram, launchDriver, openSession, programPid, sleep, stopDriver, until,
} from '../e2e/webdriver_session.mjs';

const [binary, program, stepsFile, reportFile] = process.argv.slice(2);
const testClient = process.env.REELKEEPER_X_TEST_CLIENT;

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8' });
  } catch (error) {
    if (error.status === 1) return '';
    throw error;
  }
}

function geometry(id) {
  const text = xdotool('getwindowgeometry', id);
  const match = /Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+)/.exec(text);
  return match ? { id, x: +match[1], y: +match[2], width: +match[3], height: +match[4] } : null;
}

function topWindows() {
  return xdotool('search', '--onlyvisible', '--maxdepth', '1', '--name', '').split('\n').filter(Boolean);
}

function programWindows() {
  return xdotool('search', '--onlyvisible', '--name', '^MarrowFin Reelkeeper$')
    .split('\n').filter(Boolean).map(geometry).filter(Boolean);
}

// "open" is a left click on the icon; "quit" is the menu's second entry.
async function useTray(what) {
  const icon = programWindows().find((w) => w.width <= 48);
  if (!icon) throw new Error('no tray icon');
  xdotool('mousemove', String(icon.x + icon.width / 2), String(icon.y + icon.height / 2));
  if (what === 'open') {
    xdotool('click', '1');
    await until('window main shown', 5000, async () => ({ done: programWindows().some((w) => w.width >= 900) }));
    return;
  }
  const before = new Set(topWindows());
  xdotool('click', '3');
  await until('tray menu shown', 20000, async () => ({ done: topWindows().some((id) => !before.has(id)) }));
  xdotool('key', 'Down', 'Down', 'Return');
}

async function dialog(limitMs) {
  const main = programWindows().find((w) => w.width >= 900);
  if (!main) throw new Error('window main is not shown');
  const id = await until('dialog shown', limitMs, async () => {
    const found = xdotool('search', '--onlyvisible', '--maxdepth', '1', '--name', ' – MarrowFin Reelkeeper$')
      .split('\n').filter(Boolean);
    return { done: found.length > 0, value: found[0] };
  });
  const title = xdotool('getwindowname', id).trim();
  const transient = execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' });
  const owner = /window id # (0x[0-9a-f]+)/.exec(transient);
  execFileSync(testClient, ['close', id]);
  await until('dialog closed', limitMs, async () => ({
    done: !xdotool('search', '--onlyvisible', '--maxdepth', '1', '--name', ' – MarrowFin Reelkeeper$').includes(id),
  }));
  return { title, owner: owner ? parseInt(owner[1], 16) : null, main: Number(main.id) };
}

async function runStep(client, step, pid) {
  if ('invoke' in step) return client.asyncScript(CALL_SCRIPT, [step.invoke, step.payload ?? null]);
  if ('script' in step) return client.asyncScript(step.script, step.args ?? []);
  if ('sleep' in step) return sleep(step.sleep);
  if ('keys' in step) return xdotool('key', ...step.keys.split(' '));
  if ('windows' in step) return programWindows();
  if ('dialog' in step) return dialog(step.dialog);
  if ('tray' in step) return useTray(step.tray);
  if ('signal' in step) return process.kill(pid, step.signal);
  if ('ended' in step) {
    // Ending the driver's session would close the program from outside, so a step that lets the
    // program end by itself waits here until it has.
    const begin = Date.now();
    await until('program ended', step.ended, async () => ({ done: !isProgram(program, pid) }));
    return (Date.now() - begin) / 1000;
  }
  if ('drop' in step) {
    const main = programWindows().find((w) => w.width >= 900);
    if (!main) throw new Error('window main is not shown');
    return execFileSync(testClient, ['drop', String(main.id), step.drop], { encoding: 'utf8' }).trim();
  }
  throw new Error(`unknown step ${JSON.stringify(step)}`);
}

async function main() {
  const report = { steps: [] };
  const steps = JSON.parse(fs.readFileSync(stepsFile, 'utf8'));
  const session = await launchDriver();
  const { client } = session;
  let pid = null;
  try {
    await openSession(client, binary);
    await until('page loaded', 20000, async () => {
      const state = await client.script('return document.readyState');
      return { done: state === 'complete', value: state };
    });
    pid = await until('program found', 5000, async () => {
      const found = programPid(program, session.driver.pid);
      return { done: found !== null, value: found };
    });
    for (const step of steps) {
      const value = await runStep(client, step, pid);
      report.steps.push(value === undefined ? null : value);
    }
  } catch (error) {
    report.error = String(error && error.stack ? error.stack : error);
  } finally {
    // The program may have ended already; the driver's session goes with the driver.
    await Promise.race([client.request('DELETE', client.session('')).catch(() => undefined), sleep(5000)]);
    report.driverLog = await stopDriver(session, program, pid);
    fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
  }
}

await main();
