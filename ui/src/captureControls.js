import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '@shell/core.js';
import { failureText } from './controls.jsx';
import { joinPath } from './paths.js';

// How often the page asks whether the recording it shows still runs.
const RECORDING_CHECK_MS = 1000;

async function stillRecording() {
  try {
    return await invoke('recording_active', {});
  } catch {
    return true; // no answer: the button keeps offering the stop
  }
}

// The two running flags and the start and stop of both captures. The flags follow what runs on
// the native side: a stop takes the capture out there also when it fails, and a recording can
// end by itself (its monitor went away, its encoder failed), which the page learns by asking.
export function useCaptureControls({ settings, setStatusText, reloadClips }) {
  const [isRecording, setIsRecording] = useState(false);
  const [isReplayRunning, setIsReplayRunning] = useState(false);
  // Moves on with every start and stop of a recording, so an answer to a question asked before
  // one of them is not taken for the recording of now.
  const recordingTurn = useRef(0);
  // While the user's own stop runs, the native side already answers that nothing records: the
  // check must not take that for a recording that ended by itself.
  const userStopping = useRef(false);
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  }, [settings]);

  const toggleRecording = useCallback(async () => {
    if (!settings) return;
    recordingTurn.current += 1;
    if (isRecording) {
      userStopping.current = true;
      try {
        await invoke('stop_recording', {});
        setIsRecording(false);
        setStatusText('Aufnahme gestoppt.');
        await reloadClips(settings.outputDir);
      } catch (error) {
        setStatusText(failureText(error));
        if (!(await stillRecording())) setIsRecording(false);
      } finally {
        userStopping.current = false;
      }
      return;
    }
    try {
      const { monitorIndex, bitrateKbps, outputDir } = settings;
      await invoke('start_recording', { monitorIndex, bitrateKbps, outputDir });
      setIsRecording(true);
      setStatusText('Aufnahme läuft...');
    } catch (error) {
      setStatusText(failureText(error));
    }
  }, [settings, isRecording, setStatusText, reloadClips]);

  // A recording that ended by itself still holds its slot and, after an encoder failure, its
  // unfinished file: the stop releases both and tells why it ended.
  useEffect(() => {
    if (!isRecording) return undefined;
    let timer;
    let gone = false;
    const check = async () => {
      const turn = recordingTurn.current;
      const running = await stillRecording();
      if (gone) return;
      if (running || turn !== recordingTurn.current || userStopping.current) {
        timer = setTimeout(check, RECORDING_CHECK_MS);
        return;
      }
      recordingTurn.current += 1;
      try {
        await invoke('stop_recording', {});
        setStatusText('Aufnahme beendet.');
        if (settingsRef.current) await reloadClips(settingsRef.current.outputDir);
      } catch (error) {
        setStatusText(failureText(error));
      } finally {
        setIsRecording(false);
      }
    };
    timer = setTimeout(check, RECORDING_CHECK_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [isRecording, setStatusText, reloadClips]);

  const toggleReplayBuffer = useCallback(async () => {
    if (!settings) return;
    if (isReplayRunning) {
      try {
        await invoke('stop_replay_buffer', {});
        setStatusText('Replay-Buffer gestoppt.');
      } catch (error) {
        setStatusText(failureText(error));
      }
      // Answered or refused, the stop has taken the replay capture out: nothing runs any more.
      setIsReplayRunning(false);
      return;
    }
    try {
      const { monitorIndex, bitrateKbps, bufferSeconds, outputDir } = settings;
      await invoke('start_replay_buffer', {
        monitorIndex, bitrateKbps, bufferSeconds, segmentDir: joinPath(outputDir, '_buffer'),
      });
      setIsReplayRunning(true);
      setStatusText(`Replay-Buffer läuft (${settings.hotkey} zum Speichern).`);
    } catch (error) {
      setStatusText(failureText(error));
    }
  }, [settings, isReplayRunning, setStatusText]);

  return { isRecording, isReplayRunning, toggleRecording, toggleReplayBuffer };
}
