import { assetUrl } from '@shell/asset.js';

// Previews ask only for each file's metadata until the user plays them, so a full folder does not
// load every clip at start.
function renderCard(entry, publishingPath, { onRename, onDelete, onPublish }) {
  const publishing = entry.path === publishingPath;
  return (
    <div className="clip-card" key={entry.path}>
      <video src={assetUrl(entry.path)} controls preload="metadata" />
      <div className="clip-name">{entry.name}</div>
      <div className="clip-actions">
        <button onClick={() => onRename(entry)}>✏️</button>
        <button onClick={() => onDelete(entry)}>🗑️</button>
        <button className="accent" disabled={publishing} onClick={() => onPublish(entry)}>
          {publishing ? '...' : 'Veröffentlichen'}
        </button>
      </div>
    </div>
  );
}

export function renderClipGrid({ clipList, outputDir, publishingPath, actions }) {
  return (
    <section className="clip-grid">
      {clipList.length === 0 ? (
        <p className="empty">Noch keine Clips in {outputDir}</p>
      ) : (
        clipList.map((entry) => renderCard(entry, publishingPath, actions))
      )}
    </section>
  );
}
