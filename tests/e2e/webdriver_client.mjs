// Drives the real program through WebKitWebDriver for one session and writes what it saw as JSON.
//
//   node webdriver_client.mjs <program> <calls.json> <report.json>
//
// <calls.json> is a list of {"cmd": ..., "payload": ...} run one after another through the page's
// own bridge; the report holds the page's state at start, the program's X windows and each call's
// outcome ({"resolved": value} or {"rejected": value}). DISPLAY must name a private X server.
import fs from 'node:fs';

import { Driver, driverBinary, freePort, isProgram, programPid, sleep, spawn, until, windowsOf } from './webdriver_session.mjs';

const [program, callsFile, reportFile] = process.argv.slice(2);
const CALL_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [cmd, payload] = arguments;
  window.__REELKEEPER__.invoke(cmd, payload === null ? undefined : payload)
    .then((value) => done({ resolved: value === undefined ? null : value }),
          (reason) => done({ rejected: reason === undefined ? null : reason }));
`;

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
    pid = programPid(program, driver.pid);
    report.programFound = pid !== null;
    if (pid !== null) {
      report.windows = windowsOf(pid, false).length;
      report.visibleWindows = windowsOf(pid, true).length;
    }
    report.calls = [];
    for (const { cmd, payload } of calls) {
      report.calls.push(await client.asyncScript(CALL_SCRIPT, [cmd, payload ?? null]));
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
    if (pid !== null && isProgram(program, pid)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    }
    report.driverLog = driverLog.join('').slice(-4000);
    fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
  }
}

await main();
