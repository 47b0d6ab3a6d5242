// What the end-to-end clients share: a WebKitWebDriver session of the real program on the display
// named by DISPLAY, and the program's process and X windows.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

export const driverBinary = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, limitMs, probe) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last.done) return last.value;
    } catch (error) {
      last = { error: String(error) };
    }
    await sleep(100);
  }
  throw new Error(`${what} within ${limitMs} ms; last seen: ${JSON.stringify(last)}`);
}

export class Driver {
  constructor(base) {
    this.base = base;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  session(path) {
    return `/session/${this.sessionId}${path}`;
  }

  script(body, args = []) {
    return this.request('POST', this.session('/execute/sync'), { script: body, args });
  }

  asyncScript(body, args = []) {
    return this.request('POST', this.session('/execute/async'), { script: body, args });
  }
}

export function isProgram(program, pid) {
  try {
    return fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(program);
  } catch {
    return false;
  }
}

// The program is a child of the driver; found by its executable.
export function programPid(program, parent) {
  const queue = [parent];
  while (queue.length) {
    const pid = queue.shift();
    let children = [];
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        children = children.concat(
          fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
      } catch { /* the task ended meanwhile */ }
    }
    for (const child of children) {
      if (isProgram(program, child)) return child;
      queue.push(child);
    }
  }
  return null;
}

export function windowsOf(pid, onlyVisible) {
  const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--pid', String(pid)];
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch (error) {
    if (error.status === 1) return [];  // no window matched
    throw error;
  }
}

export { spawn, execFileSync };
