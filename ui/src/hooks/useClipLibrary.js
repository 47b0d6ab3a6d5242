import { useCallback, useEffect, useState } from 'react';
import { listen } from '@shell/core.js';
import { remove, rename } from '@shell/fs.js';
import { listClips, renamePromptDefault, renameTarget } from '../clips.js';
import { uploadAndPublish } from '../publishing.js';
import { tokenHint } from '../service.js';

// The clips of the output folder and what the user does with one: rename, delete, publish.
// `showSettings` opens the settings view, where a missing token is entered.
export function useClipLibrary({ settings, setStatusText, showSettings }) {
  const [clipList, setClipList] = useState([]);
  const [publishingPath, setPublishingPath] = useState(null);

  const reloadClips = useCallback(async (folder) => {
    try {
      setClipList(await listClips(folder));
    } catch {
      setClipList([]);
    }
  }, []);

  // clipSavedListener: renewed with every settings object; the old subscription ends once the
  // new one has been requested.
  useEffect(() => {
    const unlisten = listen('replay-clip-saved', () => {
      if (settings) reloadClips(settings.outputDir);
    });
    return () => {
      unlisten();
    };
  }, [settings, reloadClips]);

  const renameClip = useCallback(async (entry) => {
    const { outputDir } = settings;
    const answer = window.prompt('Neuer Name:', renamePromptDefault(entry));
    const target = await renameTarget(entry, answer, outputDir);
    if (!target) return;
    if (target.refused) {
      setStatusText(target.refused);
      return;
    }
    await rename(entry.path, target.newPath);
    await reloadClips(outputDir);
  }, [settings, setStatusText, reloadClips]);

  const deleteClip = useCallback(async (entry) => {
    await remove(entry.path);
    await reloadClips(settings.outputDir);
  }, [settings, reloadClips]);

  const publishClip = useCallback(async (entry) => {
    if (!settings) return;
    if (!settings.apiToken) {
      setStatusText(tokenHint);
      showSettings();
      return;
    }
    setPublishingPath(entry.path);
    try {
      setStatusText(`Veröffentlicht: ${await uploadAndPublish(entry, settings)}`);
    } catch (error) {
      setStatusText(`Fehler beim Veröffentlichen: ${String(error)}`);
    } finally {
      setPublishingPath(null);
    }
  }, [settings, setStatusText, showSettings]);

  return { clipList, publishingPath, reloadClips, renameClip, deleteClip, publishClip };
}
