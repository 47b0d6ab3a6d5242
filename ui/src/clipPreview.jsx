import { useEffect, useRef } from 'react';
import { assetUrl } from '@shell/asset.js';
import { borrowPlayer, returnPlayer } from './previewPlayers.js';

// How far beyond the grid's visible part a card keeps a player. Each player with a source holds a
// decoder in the web view, so only a small band around the visible part gets one.
const NEAR_VIEW = '10% 0px';

// While its card is near the visible part of the grid, the preview is a shared player with this
// file as its source; elsewhere it is a bare video element that costs next to nothing. The card,
// not the video, is watched, as the element in its place changes.
export function ClipPreview({ path }) {
  const bareRef = useRef(null);

  useEffect(() => {
    const bare = bareRef.current;
    const card = bare.parentElement;
    let player = null;
    const giveBack = () => {
      if (!player) return;
      player.replaceWith(bare);
      returnPlayer(player);
      player = null;
    };
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.at(-1).isIntersecting) giveBack();
        else if (!player) {
          player = borrowPlayer(assetUrl(path));
          bare.replaceWith(player);
        }
      },
      { root: card.closest('.clip-grid'), rootMargin: NEAR_VIEW },
    );
    observer.observe(card);
    return () => {
      observer.disconnect();
      giveBack();
    };
  }, [path]);

  return <video ref={bareRef} preload="metadata" />;
}
