import { numberFromField } from './settings.js';
import { operatorDomain, tokenPageText, tokenPageUrl } from './service.js';

function monitorLabel(monitor) {
  return `${monitor.name} (${monitor.width}x${monitor.height})${monitor.is_primary ? ' - primär' : ''}`;
}

// Controlled fields show exactly what the settings hold; a missing value shows as empty.
const shown = (value) => value ?? '';

// Every change makes one new settings object through `change(key, value)`.
export function renderSettings({ settings, monitors, change, onChooseFolder }) {
  return (
    <section className="settings">
      <label>
        Monitor
        <select
          value={settings.monitorIndex === null || settings.monitorIndex === undefined ? '' : String(settings.monitorIndex)}
          onChange={(e) => change('monitorIndex', e.target.value === '' ? null : Number(e.target.value))}
        >
          <option value="">Primärer Monitor</option>
          {monitors.map((monitor) => (
            <option key={monitor.index} value={String(monitor.index)}>
              {monitorLabel(monitor)}
            </option>
          ))}
        </select>
      </label>
      <label>
        Bitrate (kbps) - niedriger = weniger Leistung/Dateigröße
        <input
          type="number" min="1000" max="50000" step="500"
          value={shown(settings.bitrateKbps)}
          onChange={(e) => change('bitrateKbps', numberFromField(e.target.value))}
        />
      </label>
      <label>
        Replay-Buffer Länge (Sekunden)
        <input
          type="number" min="10" max="300" step="5"
          value={shown(settings.bufferSeconds)}
          onChange={(e) => change('bufferSeconds', numberFromField(e.target.value))}
        />
      </label>
      <label>
        Hotkey zum Clip-Speichern
        <input
          type="text" placeholder="z.B. Alt+C"
          value={shown(settings.hotkey)}
          onChange={(e) => change('hotkey', e.target.value)}
        />
      </label>
      <label>
        Speicherordner
        <div className="dir-row">
          <input type="text" readOnly value={shown(settings.outputDir)} />
          <button onClick={onChooseFolder}>Ändern</button>
        </div>
      </label>
      <label className="checkbox-row">
        <input
          type="checkbox"
          checked={Boolean(settings.autostart)}
          onChange={(e) => change('autostart', e.target.checked)}
        />
        Im Autostart starten (läuft dann im Hintergrund als Tray-Icon)
      </label>
      <hr />
      <h2>MarrowFin-Konto verbinden</h2>
      <p className="hint">
        App-Token auf{' '}
        <a href={tokenPageUrl} target="_blank" rel="noreferrer">
          {tokenPageText}
        </a>{' '}
        erzeugen und hier einfügen.
      </p>
      <label>
        App-Token
        <input
          type="password" placeholder={`Token von ${operatorDomain}`}
          value={shown(settings.apiToken)}
          onChange={(e) => change('apiToken', e.target.value)}
        />
      </label>
    </section>
  );
}
