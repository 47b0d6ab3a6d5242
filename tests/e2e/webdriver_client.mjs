// Drives the real program through WebKitWebDriver for one session and writes what it saw as JSON.
//
//   node webdriver_client.mjs <program> <calls.json> <report.json>
//
// <calls.json> is a list of {"cmd": ..., "payload": ...} run one after another through the page's
// own bridge (or {"script": ...}, the body of an async function run in the page with `invoke`);
// the report holds the page's state at start, the program's X windows and each call's outcome
// ({"resolved": value} or {"rejected": value}). DISPLAY must name a private X server.
import fs from 'node:fs';
import { windowsOf, withSession } from './webdriver_session.mjs';

const [program, callsFile, reportFile] = process.argv.slice(2);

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

const report = {};
const calls = JSON.parse(fs.readFileSync(callsFile, 'utf8'));
const { error, driverLog } = await withSession(program, async (client, { page, pid }) => {
  report.page = page;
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
});
if (error) report.error = error;
report.driverLog = driverLog;
fs.writeFileSync(reportFile, JSON.stringify(report, null, 2));
