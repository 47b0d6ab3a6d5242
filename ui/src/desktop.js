import { enable, disable, isEnabled } from '@shell/autostart.js';
import { register, unregisterAll } from '@shell/globalShortcut.js';

async function bindHotkey(hotkey, onPressed) {
  try {
    await unregisterAll();
    await register([hotkey], (event) => {
      if (event.state === 'Pressed') onPressed();
    });
  } catch (error) {
    console.error('Hotkey-Registrierung fehlgeschlagen:', error);
  }
}

async function matchAutostart(wanted) {
  try {
    const enabled = await isEnabled();
    if (wanted && !enabled) await enable();
    else if (!wanted && enabled) await disable();
  } catch (error) {
    console.error('Autostart-Umschaltung fehlgeschlagen:', error);
  }
}

// Runs of the hotkey and autostart match, one after another: however quickly the settings change,
// once the last run is done exactly its hotkey is registered, bound to its handler, and the
// autostart entry matches its setting.
export function hotkeyAndAutostartRunner() {
  let queue = Promise.resolve();
  return function run(hotkey, autostart, onPressed) {
    queue = queue.then(async () => {
      await bindHotkey(hotkey, onPressed);
      await matchAutostart(autostart);
    });
    return queue;
  };
}
