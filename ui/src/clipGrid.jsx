import { ClipPreview } from './clipPreview.jsx';

function renderCard(entry, publishingPath, { onRename, onDelete, onPublish }) {
  const publishing = entry.path === publishingPath;
  return (
    <div className="clip-card" key={entry.path}>
      <ClipPreview path={entry.path} />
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
