import { useCallback, useState } from 'react';
import { open } from '@shell/dialog.js';
import { loadSettings } from '../settings.js';

// The settings as the page shows them (null until loaded) and the one way to change them.
export function useSettings(setStatusText) {
  const [settings, setSettings] = useState(null);
  const [session, setSession] = useState(null);

  // Resolves with the loaded settings once they are shown.
  const load = useCallback(async () => {
    const opened = await loadSettings(setStatusText);
    setSession(opened);
    setSettings(opened.settings);
    if (opened.keptAside) {
      setStatusText(`Einstellungen waren beschädigt und wurden zurückgesetzt; die alte Datei liegt unter ${opened.keptAside}.`);
    }
    return opened.settings;
  }, [setStatusText]);

  const changeSetting = useCallback(async (key, value) => {
    const { settings: next, written } = session.change(key, value);
    setSettings(next);
    await written;
  }, [session]);

  // Resolves with the folder the user picked and stored, or null when the dialog was cancelled.
  const chooseOutputDir = useCallback(async () => {
    const picked = await open({ directory: true, defaultPath: settings.outputDir });
    if (typeof picked !== 'string') return null;
    await changeSetting('outputDir', picked);
    return picked;
  }, [settings, changeSetting]);

  return { settings, load, changeSetting, chooseOutputDir };
}
