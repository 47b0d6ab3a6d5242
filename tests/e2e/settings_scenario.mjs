// The token and the output folder with the real page, across a restart of the program. Writes each
// step's outcome as JSON.
//
//   node settings_scenario.mjs <program> <report.json> <settings file> <folder to pick>
//
// DISPLAY must name a private X server and HOME a private folder whose settings file holds a
// clear-text token; the session bus offers no Secret Service. Inputs are changed by the page's own
// events, since the window stays hidden; the folder dialog is worked with the keyboard.
import fs from 'node:fs';
import { scenarioReport } from './scenario_report.mjs';
import { execFileSync, until, windowsOf, withSession } from './webdriver_session.mjs';

const [program, reportFile, settingsFile, folder] = process.argv.slice(2);
const { step, save } = scenarioReport(reportFile);

// Each action answers whether it found its element, so a step can wait for the page to render it.
const SHOW_TAB = `
  const tab = [...document.querySelectorAll('.app-header button')].find((b) => b.textContent === arguments[0]);
  if (tab) tab.click();
  return Boolean(tab);
`;
// Changes a settings field as typing does: the value, then the input event React listens to.
const TYPE_INTO = `
  const label = [...document.querySelectorAll('.settings label')].find((l) => l.textContent.startsWith(arguments[0]));
  const input = label && label.querySelector('input');
  if (!input) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
`;
const CLICK_BUTTON = `
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
  if (button) button.click();
  return Boolean(button);
`;
const PAGE_STATE = `
  const status = document.querySelector('.controls .status');
  const dir = document.querySelector('.settings .dir-row input');
  return {
    status: status ? status.textContent : null,
    outputDir: dir ? dir.value : null,
    cards: [...document.querySelectorAll('.clip-card .clip-name')].map((n) => n.textContent),
    text: document.body.innerText.slice(0, 400),
  };
`;
// Runs the action once its element is there.
const act = (client, what, action, args) =>
  until(what, 20000, async () => ({ done: await client.script(action, args) }));
const fileText = () => (fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile, 'utf8') : '');

const first = await withSession(program, async (client, { pid }) => {
  await step('token without a Secret Service', async () => {
    await act(client, 'the settings tab', SHOW_TAB, ['Einstellungen']);
    await act(client, 'the bit rate field', TYPE_INTO, ['Bitrate', '5000']);
    const status = await until('a status line', 20000, async () => {
      const seen = await client.script(PAGE_STATE);
      return { done: Boolean(seen.status), value: seen.status };
    });
    // The write waits for the token store's answer, which a loaded machine can hold for long.
    const file = await until('the change in the settings file', 90000, async () => {
      const text = fileText();
      return { done: text.includes('5000'), value: text };
    });
    return { status, file: JSON.parse(file) };
  });

  await step('pick a folder', async () => {
    const before = new Set(windowsOf(pid, true));
    await act(client, 'the folder button', CLICK_BUTTON, ['Ändern']);
    const dialog = await until('the folder dialog', 20000, async () => {
      const shown = windowsOf(pid, true).filter((w) => !before.has(w));
      return { done: shown.length > 0, value: shown[0] };
    });
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    execFileSync('xdotool', ['type', '--delay', '20', folder]);
    execFileSync('xdotool', ['key', 'Return']);
    return until('the picked folder in the settings', 20000, async () => {
      const seen = await client.script(PAGE_STATE);
      return { done: seen.outputDir === folder && fileText().includes(folder), value: seen };
    });
  });
});

const second = await withSession(program, async (client) => {
  await step('after a restart', async () => {
    await act(client, 'the clips tab', SHOW_TAB, ['Clips']);
    return until('the clips of the picked folder', 20000, async () => {
      const seen = await client.script(PAGE_STATE);
      return { done: seen.cards.length > 0, value: seen };
    });
  });
});

save({ error: first.error ?? second.error, driverLog: (first.driverLog ?? '') + (second.driverLog ?? '') });
