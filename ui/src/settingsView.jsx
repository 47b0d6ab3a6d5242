import { numberFromField } from './settings.js';
import { operatorDomain, tokenPageText, tokenPageUrl } from './service.js';

function monitorLabel(monitor) {
  return `${monitor.name} (${monitor.width}x${monitor.height})${monitor.is_primary ? ' - primär' : ''}`;
}

// Controlled fields show exactly what the settings hold; a missing value shows as empty.
const shown = (value) => value ?? '';

// Every change makes one new settings object through `change(key, value)`.
export function renderSettings({ settings, monitors, change, onChooseFolder }) {
  // Minimum, maximum and step only steer the spin buttons; the value is taken as typed.
  const numberRow = (text, key, [min, max, step]) => (
    <label>
      {text}
      <input
        type="number" min={min} max={max} step={step}
        value={shown(settings[key])}
        onChange={(e) => change(key, numberFromField(e.target.value))}
      />
    </label>
  );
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
      {numberRow('Bitrate (kbps) - niedriger = weniger Leistung/Dateigröße', 'bitrateKbps', [1000, 50000, 500])}
      {numberRow('Replay-Buffer Länge (Sekunden)', 'bufferSeconds', [10, 300, 5])}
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
