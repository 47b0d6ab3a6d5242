import { useEffect, useState } from 'react';
import { hotkeyAndAutostartRunner } from '../desktop.js';

// Once the settings are loaded, and again with every new settings object, the hotkey is
// registered to `onPressed` and the autostart entry is matched to the setting.
export function useHotkeyAndAutostart(settings, onPressed) {
  const [apply] = useState(hotkeyAndAutostartRunner);
  useEffect(() => {
    if (settings) apply(settings.hotkey, settings.autostart, onPressed);
  }, [settings, onPressed, apply]);
}
