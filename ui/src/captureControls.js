import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '@shell/core.js';
import { failureText } from './controls.jsx';
import { joinPath } from './paths.js';

// How often the page asks whether the capture it shows still runs.
const CAPTURE_CHECK_MS = 1000;

async function stillRunning(question) {
  try {
    return await invoke(question, {});
  } catch {
    return true; // no answer: the button keeps offering the stop
  }
}

const stillRecording = () => stillRunning('recording_active');

// While `running`, asks `question` every second. Once the native side says the capture no longer
// runs, and no start or stop of the user's came between (`turn` moved) or runs (`stopping`), the
// capture ended by itself: `ended` takes it from there.
function useEndCheck(running, question, turn, stopping, ended) {
  useEffect(() => {
    if (!running) return undefined;
    let timer;
    let gone = false;
    const check = async () => {
      const asked = turn.current;
      const still = await stillRunning(question);
      if (gone) return;
      if (still || asked !== turn.current || stopping.current) {
        timer = setTimeout(check, CAPTURE_CHECK_MS);
        return;
      }
      turn.current += 1;
      await ended();
    };
    timer = setTimeout(check, CAPTURE_CHECK_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [running, question, turn, stopping, ended]);
}

// The two running flags and the start and stop of both captures. The flags follow what runs on
// the native side: a stop takes the capture out there also when it fails, and either capture can
// end by itself (its monitor went away, its encoder failed, the disk filled), which the page
// learns by asking.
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
        // Asked first, so the failure and the controls it leaves show in one render.
        const still = await stillRecording();
        setStatusText(failureText(error));
        if (!still) setIsRecording(false);
      } finally {
        userStopping.current = false;
        recordingTurn.current += 1; // a check asked during the stop is answered about the stop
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
  const recordingEnded = useCallback(async () => {
    try {
      await invoke('stop_recording', {});
      setStatusText('Aufnahme beendet.');
      if (settingsRef.current) await reloadClips(settingsRef.current.outputDir);
    } catch (error) {
      setStatusText(failureText(error));
    } finally {
      setIsRecording(false);
    }
  }, [setStatusText, reloadClips]);
  useEndCheck(isRecording, 'recording_active', recordingTurn, userStopping, recordingEnded);

  // A replay buffer that ended by itself is shown as ended but not stopped: until the next start
  // its segments can still be saved.
  const replayTurn = useRef(0);
  const replayStopping = useRef(false);
  const replayEnded = useCallback(() => {
    setIsReplayRunning(false);
    setStatusText('Replay-Buffer beendet.');
  }, [setStatusText]);
  useEndCheck(isReplayRunning, 'replay_buffer_active', replayTurn, replayStopping, replayEnded);

  const toggleReplayBuffer = useCallback(async () => {
    if (!settings) return;
    replayTurn.current += 1;
    if (isReplayRunning) {
      replayStopping.current = true;
      try {
        await invoke('stop_replay_buffer', {});
        setStatusText('Replay-Buffer gestoppt.');
      } catch (error) {
        setStatusText(failureText(error));
      } finally {
        replayStopping.current = false;
        replayTurn.current += 1; // a check asked during the stop is answered about the stop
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
