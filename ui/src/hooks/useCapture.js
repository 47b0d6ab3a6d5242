import { useCallback, useState } from 'react';
import { invoke } from '@shell/core.js';
import { sendNotification } from '@shell/notification.js';
import { useCaptureControls } from '../captureControls.js';
import { failureText } from '../controls.jsx';
import { fileNameOf } from '../paths.js';

// The monitors to record, the recording and the replay buffer, and the saving of a clip from
// the buffer. A saved clip or a finished recording reloads the clip list through `reloadClips`.
export function useCapture({ settings, setStatusText, reloadClips }) {
  const [monitors, setMonitors] = useState([]);

  // A failed listing leaves only the primary monitor to choose.
  const loadMonitors = useCallback(async () => {
    try {
      setMonitors(await invoke('list_monitors', {}));
    } catch (error) {
      console.error(error);
    }
  }, []);

  const controls = useCaptureControls({ settings, setStatusText, reloadClips });

  const saveClip = useCallback(async () => {
    if (!settings) return;
    setStatusText('Speichere Clip...');
    let saved;
    try {
      saved = await invoke('save_replay_clip', { outputDir: settings.outputDir });
    } catch (error) {
      setStatusText(failureText(error));
      return;
    }
    setStatusText(`Clip gespeichert: ${fileNameOf(saved.output_path)}`);
    // Nobody waits for the notification, and its failure never reaches this sequence.
    Promise.resolve().then(() => sendNotification({ title: 'MarrowFin Reelkeeper', body: 'Clip gespeichert!' }));
    await reloadClips(settings.outputDir);
  }, [settings, setStatusText, reloadClips]);

  return { monitors, loadMonitors, saveClip, ...controls };
}
