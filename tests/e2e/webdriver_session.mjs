// What the end-to-end clients share: a WebKitWebDriver session of the real program on the display
// named by DISPLAY, and the program's process and X windows.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

export const driverBinary = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
// The key under which a W3C WebDriver answer names an element.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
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

  async find(using, value) {
    const found = await this.request('POST', this.session('/element'), { using, value });
    return found[ELEMENT];
  }

  // The button whose whole text is `text`, inside `scope` (an XPath) when given.
  button(text, scope = '') {
    return this.find('xpath', `${scope}//button[normalize-space(.)=${JSON.stringify(text)}]`);
  }

  async click(element) {
    await this.request('POST', this.session(`/element/${element}/click`), {});
  }

  async type(element, text) {
    await this.request('POST', this.session(`/element/${element}/value`), { text });
  }

  async clear(element) {
    await this.request('POST', this.session(`/element/${element}/clear`), {});
  }

  alertText() {
    return this.request('GET', this.session('/alert/text'));
  }

  async answerPrompt(text) {
    await this.request('POST', this.session('/alert/text'), { text });
    await this.request('POST', this.session('/alert/accept'), {});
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

// A call through the page's own bridge, as an async script: answers {resolved} or {rejected}.
export const CALL_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [cmd, payload] = arguments;
  window.__REELKEEPER__.invoke(cmd, payload === null ? undefined : payload)
    .then((value) => done({ resolved: value === undefined ? null : value }),
          (reason) => done({ rejected: reason === undefined ? null : reason }));
`;

// Starts WebKitWebDriver on a free port; its output is kept in `log`.
export async function launchDriver() {
  const port = await freePort();
  const log = [];
  const driver = spawn(driverBinary, [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout.on('data', (chunk) => log.push(String(chunk)));
  driver.stderr.on('data', (chunk) => log.push(String(chunk)));
  return { driver, log, client: new Driver(`http://127.0.0.1:${port}`) };
}

// Opens the session whose browser is `binary` (the driver starts it).
export async function openSession(client, binary) {
  await until('WebKitWebDriver ready', 20000, async () => {
    const status = await client.request('GET', '/status');
    return { done: status.ready === true, value: status };
  });
  const created = await client.request('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary } } },
  });
  client.sessionId = created.sessionId;
  await client.request('POST', client.session('/timeouts'), { script: 20000 });
}

// Ends the driver and whatever is left of the program; answers the end of the driver's output.
export async function stopDriver({ driver, log }, program, pid) {
  driver.kill('SIGTERM');
  await Promise.race([new Promise((done) => driver.once('exit', done)), sleep(5000)]);
  if (pid !== null && isProgram(program, pid)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
  return log.join('').slice(-4000);
}

export { execFileSync };

const PAGE_SCRIPT = `
  const root = document.getElementById('root');
  return {
    readyState: document.readyState,
    title: document.title,
    rootChildren: root ? root.childElementCount : -1,
    bridge: typeof (window.__REELKEEPER__ && window.__REELKEEPER__.invoke),
  };
`;

// Runs `body(client, {page, pid})` in a session of `program` (DISPLAY must name a private X server)
// and ends the driver and the program afterwards. Answers the error, if any, and the driver's log.
export async function withSession(program, body) {
  const launched = await launchDriver();
  const { driver, client } = launched;
  let pid = null;
  let failure;
  try {
    await openSession(client, program);
    const page = await until('page loaded and rendered', 20000, async () => {
      const seen = await client.script(PAGE_SCRIPT);
      return { done: seen.readyState === 'complete' && seen.rootChildren > 0, value: seen };
    });
    pid = programPid(program, driver.pid);
    await body(client, { page, pid });
    // Ending the session asks to close window "main", which the program may refuse; the
    // program is ended below either way.
    await client.request('DELETE', client.session('')).catch(() => {});
  } catch (error) {
    failure = String(error && error.stack ? error.stack : error);
  }
  const driverLog = await stopDriver(launched, program, pid);
  return { error: failure, driverLog };
}
