import { useCallback, useState } from 'react';
import { requestPermission } from '@shell/notification.js';
import { renderClipGrid } from './clipGrid.jsx';
import { renderControls } from './controls.jsx';
import { useCapture } from './hooks/useCapture.js';
import { useClipLibrary } from './hooks/useClipLibrary.js';
import { useHotkeyAndAutostart } from './hooks/useHotkeyAndAutostart.js';
import { useSettings } from './hooks/useSettings.js';
import { useStartup } from './hooks/useStartup.js';
import { renderSettings } from './settingsView.jsx';

export default function App() {
  const [statusText, setStatusText] = useState('');
  const [activeTab, setActiveTab] = useState('clips');
  const showSettings = useCallback(() => setActiveTab('settings'), []);

  const { settings, load, changeSetting, chooseOutputDir } = useSettings(setStatusText);
  const library = useClipLibrary({ settings, setStatusText, showSettings });
  const { reloadClips } = library;
  const capture = useCapture({ settings, setStatusText, reloadClips });
  const { loadMonitors } = capture;
  useHotkeyAndAutostart(settings, capture.saveClip);

  // The settings first; then, in this order, the monitors, the notification permission, the clips.
  const startUp = useCallback(async () => {
    const loaded = await load();
    await loadMonitors();
    await requestPermission();
    await reloadClips(loaded.outputDir);
  }, [load, loadMonitors, reloadClips]);
  useStartup(startUp);

  const chooseFolder = useCallback(async () => {
    const picked = await chooseOutputDir();
    if (picked !== null) await reloadClips(picked);
  }, [chooseOutputDir, reloadClips]);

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
          <button className={activeTab === 'settings' ? 'active' : ''} onClick={showSettings}>
            Einstellungen
          </button>
        </nav>
      </header>
      {renderControls({
        settings, statusText, isRecording: capture.isRecording, isReplayRunning: capture.isReplayRunning,
        onRecord: capture.toggleRecording, onReplay: capture.toggleReplayBuffer, onSave: capture.saveClip,
      })}
      {activeTab === 'clips' &&
        renderClipGrid({
          clipList: library.clipList, outputDir: settings.outputDir, publishingPath: library.publishingPath,
          actions: { onRename: library.renameClip, onDelete: library.deleteClip, onPublish: library.publishClip },
        })}
      {activeTab === 'settings' &&
        renderSettings({ settings, monitors: capture.monitors, change: changeSetting, onChooseFolder: chooseFolder })}
    </div>
  );
}
