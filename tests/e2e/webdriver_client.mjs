// Drives the real program through WebKitWebDriver for one session and writes what it saw as JSON.
//
//   node webdriver_client.mjs <program> <calls.json> <report.json>
//
// <calls.json> is a list of {"cmd": ..., "payload": ...} run one after another through the page's
// own bridge; the report holds the page's state at start, the program's X windows and each call's
// outcome ({"resolved": value} or {"rejected": value}). DISPLAY must name a private X server.
import fs from 'node:fs';

import { CALL_SCRIPT, launchDriver, openSession, programPid, stopDriver, until, windowsOf } from './webdriver_session.mjs';

const [program, callsFile, reportFile] = process.argv.slice(2);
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
  const session = await launchDriver();
  const { client } = session;
  let pid = null;
  try {
    await openSession(client, program);

    report.page = await until('page loaded and rendered', 20000, async () => {
      const page = await client.script(PAGE_SCRIPT);
      return { done: page.readyState === 'complete' && page.rootChildren > 0, value: page };
    });
    pid = programPid(program, session.driver.pid);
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
    report.driverLog = await stopDriver(session, program, pid);
    fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
  }
}

await main();
