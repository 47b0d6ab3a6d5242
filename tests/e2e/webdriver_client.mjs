// Drives the real program through WebKitWebDriver for one session and writes what it saw as JSON.
//
//   node webdriver_client.mjs <program> <calls.json> <report.json>
//
// <calls.json> is a list of {"cmd": ..., "payload": ...} run one after another through the page's
// own bridge (or {"script": ...}, the body of an async function run in the page with `invoke`); the report holds the page's state at start, the program's X windows and each call's
// outcome ({"resolved": value} or {"rejected": value}). DISPLAY must name a private X server.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

const [program, callsFile, reportFile] = process.argv.slice(2);
const driverBinary = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function until(what, limitMs, probe) {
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

class Driver {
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

function isProgram(pid) {
  try {
    return fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(program);
  } catch {
    return false;
  }
}

// The program is a child of the driver; found by its executable.
function programPid(parent) {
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
      if (isProgram(child)) return child;
      queue.push(child);
    }
  }
  return null;
}

function windowsOf(pid, onlyVisible) {
  const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--pid', String(pid)];
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch (error) {
    if (error.status === 1) return [];  // no window matched
    throw error;
  }
}

const CALL_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [cmd, payload] = arguments;
  window.__REELKEEPER__.invoke(cmd, payload === null ? undefined : payload)
    .then((value) => done({ resolved: value === undefined ? null : value }),
          (reason) => done({ rejected: reason === undefined ? null : reason }));
`;

function scriptCall(body) {
  return `
    const done = arguments[arguments.length - 1];
    const invoke = window.__REELKEEPER__.invoke;
    (async () => { ${body} })().then(
      (value) => done({ resolved: value === undefined ? null : value }),
      (reason) => done({ rejected: reason === undefined ? null : reason }));
  `;
}

const PAGE_SCRIPT = `
  const root = document.getElementById('root');
  return {
    readyState: document.readyState,
    title: document.title,
    rootChildren: root ? root.childElementCount : -1,
    bridge: typeof (window.__REELKEEPER__ && window.__REELKEEPER__.invoke),
  };
`;

async function main() {
  const report = {};
  const calls = JSON.parse(fs.readFileSync(callsFile, 'utf8'));
  const port = await freePort();
  const driverLog = [];
  const driver = spawn(driverBinary, [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout.on('data', (chunk) => driverLog.push(String(chunk)));
  driver.stderr.on('data', (chunk) => driverLog.push(String(chunk)));
  const client = new Driver(`http://127.0.0.1:${port}`);
  let pid = null;
  try {
    await until('WebKitWebDriver ready', 20000, async () => {
      const status = await client.request('GET', '/status');
      return { done: status.ready === true, value: status };
    });
    const created = await client.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program } } },
    });
    client.sessionId = created.sessionId;
    await client.request('POST', client.session('/timeouts'), { script: 20000 });

    report.page = await until('page loaded and rendered', 20000, async () => {
      const page = await client.script(PAGE_SCRIPT);
      return { done: page.readyState === 'complete' && page.rootChildren > 0, value: page };
    });
    pid = programPid(driver.pid);
    report.programFound = pid !== null;
    if (pid !== null) {
      report.windows = windowsOf(pid, false).length;
      report.visibleWindows = windowsOf(pid, true).length;
    }
    report.calls = [];
    for (const { cmd, payload, script } of calls) {
      report.calls.push(script !== undefined ? await client.asyncScript(scriptCall(script))
        : await client.asyncScript(CALL_SCRIPT, [cmd, payload ?? null]));
    }
    // Ending the session asks to close window "main", which the program may refuse; the
    // program is ended below either way.
    await client.request('DELETE', client.session('')).catch((error) => {
      report.sessionEnd = String(error);
    });
  } catch (error) {
    report.error = String(error && error.stack ? error.stack : error);
  } finally {
    driver.kill('SIGTERM');
    await Promise.race([new Promise((done) => driver.once('exit', done)), sleep(5000)]);
    if (pid !== null && isProgram(pid)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    }
    report.driverLog = driverLog.join('').slice(-4000);
    fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
  }
}

await main();
