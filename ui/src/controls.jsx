// The controls bar: a manual recording and the replay buffer exclude each other, so while one
// runs the other's button is disabled.
export function renderControls({ settings, isRecording, isReplayRunning, statusText, onRecord, onReplay, onSave }) {
  return (
    <section className="controls">
      <button className={isRecording ? 'danger' : 'primary'} disabled={isReplayRunning} onClick={onRecord}>
        {isRecording ? '⏹ Aufnahme stoppen' : '⏺ Aufnahme starten'}
      </button>
      <button className={isReplayRunning ? 'danger' : 'secondary'} disabled={isRecording} onClick={onReplay}>
        {isReplayRunning ? '⏹ Replay-Buffer stoppen' : '🔁 Replay-Buffer starten'}
      </button>
      <button className="accent" disabled={!isReplayRunning} onClick={onSave}>
        {`💾 Letzte ${settings.bufferSeconds}s speichern (${settings.hotkey})`}
      </button>
      {statusText && <span className="status">{statusText}</span>}
    </section>
  );
}

// A rejection as the status line shows it: the command's own error text, or a thrown error's text form.
export function failureText(reason) {
  return `Fehler: ${String(reason)}`;
}
