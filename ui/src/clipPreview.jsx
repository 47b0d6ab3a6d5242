import { useEffect, useRef } from 'react';
import { assetUrl } from '@shell/asset.js';

// How far beyond the grid's visible part a preview keeps its source. Each source costs the web view
// tens of megabytes, so only a small band around the visible part gets one.
const NEAR_VIEW = '10% 0px';

// The web view holds a decoder for every preview that has a source, so a preview gets its source
// only while its card is near the visible part of the grid and gives it back when it leaves or
// goes away. Dropping the attribute alone keeps the decoder; the reload with no source frees it.
function release(video) {
  if (!video.hasAttribute('src')) return;
  video.removeAttribute('src');
  video.load();
}

// Previews ask only for each file's metadata until the user plays them.
export function ClipPreview({ path }) {
  const videoRef = useRef(null);

  useEffect(() => {
    const video = videoRef.current;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.at(-1).isIntersecting) release(video);
        else if (!video.hasAttribute('src')) video.src = assetUrl(path);
      },
      { root: video.closest('.clip-grid'), rootMargin: NEAR_VIEW },
    );
    observer.observe(video);
    return () => {
      observer.disconnect();
      release(video);
    };
  }, [path]);

  return <video ref={videoRef} controls preload="metadata" />;
}
