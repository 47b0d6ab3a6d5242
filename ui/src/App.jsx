import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '@shell/core.js';
import { open } from '@shell/dialog.js';
import { remove, rename } from '@shell/fs.js';
import { requestPermission, sendNotification } from '@shell/notification.js';
import { useCaptureControls } from './captureControls.js';
import { listClips, renamePromptDefault, renameTarget } from './clips.js';
import { renderClipGrid } from './clipGrid.jsx';
import { failureText, renderControls } from './controls.jsx';
import { hotkeyAndAutostartRunner } from './desktop.js';
import { fileNameOf } from './paths.js';
import { uploadAndPublish } from './publishing.js';
import { tokenHint } from './service.js';
import { loadSettings } from './settings.js';
import { renderSettings } from './settingsView.jsx';

export default function App() {
  const [settings, setSettings] = useState(null);
  const [monitors, setMonitors] = useState([]);
  const [clipList, setClipList] = useState([]);
  const [statusText, setStatusText] = useState('');
  const [publishingPath, setPublishingPath] = useState(null);
  const [activeTab, setActiveTab] = useState('clips');
  const [applyHotkeyAndAutostart] = useState(hotkeyAndAutostartRunner);

  // The settings of the moment for handlers that outlive a render (events, the folder dialog).
  const settingsRef = useRef(null);
  const writeSettingsRef = useRef(null);
  const startedRef = useRef(false);

  const reloadClips = useCallback(async (folder) => {
    try {
      setClipList(await listClips(folder));
    } catch {
      setClipList([]);
    }
  }, []);

  const updateSettings = useCallback(async (next) => {
    settingsRef.current = next;
    setSettings(next);
    await writeSettingsRef.current(next);
  }, []);

  const changeSetting = useCallback(
    (key, value) => updateSettings({ ...settingsRef.current, [key]: value }),
    [updateSettings],
  );

  // Start-up: runs once per page, also under the double mount of development builds.
  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    (async () => {
      const { settings: loaded, write, keptAside } = await loadSettings(setStatusText);
      writeSettingsRef.current = write;
      settingsRef.current = loaded;
      setSettings(loaded);
      if (keptAside) {
        setStatusText(`Einstellungen waren beschädigt und wurden zurückgesetzt; die alte Datei liegt unter ${keptAside}.`);
      }
      try {
        setMonitors(await invoke('list_monitors', {}));
      } catch (error) {
        console.error(error);
      }
      await requestPermission();
      await reloadClips(loaded.outputDir);
    })();
  }, [reloadClips]);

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
  }, [settings, reloadClips]);

  const loaded = settings !== null;
  const hotkey = settings?.hotkey;
  const autostart = settings?.autostart;
  useEffect(() => {
    if (loaded) applyHotkeyAndAutostart(hotkey, autostart, saveClip);
  }, [loaded, hotkey, autostart, saveClip, applyHotkeyAndAutostart]);

  // clipSavedListener: renewed with every settings object; the old subscription ends once the
  // new one has been requested.
  useEffect(() => {
    const unlisten = listen('replay-clip-saved', () => {
      if (settingsRef.current) reloadClips(settingsRef.current.outputDir);
    });
    return () => {
      unlisten();
    };
  }, [settings, reloadClips]);

  const { isRecording, isReplayRunning, toggleRecording, toggleReplayBuffer } =
    useCaptureControls({ settings, setStatusText, reloadClips });

  const chooseOutputDir = useCallback(async () => {
    const picked = await open({ directory: true, defaultPath: settingsRef.current.outputDir });
    if (typeof picked !== 'string') return;
    await changeSetting('outputDir', picked);
    await reloadClips(picked);
  }, [changeSetting, reloadClips]);

  const renameClip = useCallback(async (entry) => {
    const outputDir = settingsRef.current.outputDir;
    const answer = window.prompt('Neuer Name:', renamePromptDefault(entry));
    const target = await renameTarget(entry, answer, outputDir);
    if (!target) return;
    if (target.refused) {
      setStatusText(target.refused);
      return;
    }
    await rename(entry.path, target.newPath);
    await reloadClips(outputDir);
  }, [reloadClips]);

  const deleteClip = useCallback(async (entry) => {
    await remove(entry.path);
    await reloadClips(settingsRef.current.outputDir);
  }, [reloadClips]);

  const publishClip = useCallback(async (entry) => {
    const current = settingsRef.current;
    if (!current) return;
    if (!current.apiToken) {
      setStatusText(tokenHint);
      setActiveTab('settings');
      return;
    }
    setPublishingPath(entry.path);
    try {
      setStatusText(`Veröffentlicht: ${await uploadAndPublish(entry, current)}`);
    } catch (error) {
      setStatusText(`Fehler beim Veröffentlichen: ${String(error)}`);
    } finally {
      setPublishingPath(null);
    }
  }, []);

  if (!settings) {
    return <div className="app-loading">Lade...</div>;
  }

  return (
    <div className="app">
      <header className="app-header">
        <h1>🎬 MarrowFin Reelkeeper</h1>
        <nav>
          <button className={activeTab === 'clips' ? 'active' : ''} onClick={() => setActiveTab('clips')}>
            Clips
          </button>
          <button className={activeTab === 'settings' ? 'active' : ''} onClick={() => setActiveTab('settings')}>
            Einstellungen
          </button>
        </nav>
      </header>
      {renderControls({
        settings, isRecording, isReplayRunning, statusText,
        onRecord: toggleRecording, onReplay: toggleReplayBuffer, onSave: saveClip,
      })}
      {activeTab === 'clips' &&
        renderClipGrid({
          clipList, outputDir: settings.outputDir, publishingPath,
          actions: { onRename: renameClip, onDelete: deleteClip, onPublish: publishClip },
        })}
      {activeTab === 'settings' &&
        renderSettings({ settings, monitors, change: changeSetting, onChooseFolder: chooseOutputDir })}
    </div>
  );
}
